// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/keyed_list_model.h"

#include <QSet>
#include <utility>

// Brings the shown list to a new content through single-row removals, insertions and value
// updates. setRows() drops repeated keys from the input, removes vanished rows, then walks down
// the places, handing rows that stay to changeRow(). Views read the result through data() and
// roleNames(), which both number the roles from Qt::UserRole in constructor order.
KeyedListModel::KeyedListModel(QList<QByteArray> roles, QByteArray key, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)), key_(std::move(key)) {}

QString KeyedListModel::keyOf(const QVariantMap& row) const {
    return row.value(QString::fromUtf8(key_)).toString();
}

void KeyedListModel::setRows(QList<QVariantMap> rows) {
    // The new content, one row per key.
    QSet<QString> wanted;
    // The index moves on only when a row is kept, since removeAt() brings the next row to the same
    // place. Rows without the key share the empty string, so just the first of them survives.
    for (qsizetype i = 0; i < rows.size();) {
        const QString key = keyOf(rows[i]);
        if (wanted.contains(key)) {
            rows.removeAt(i);
        } else {
            wanted.insert(key);
            ++i;
        }
    }
    const int before = count();

    // Rows whose key is gone.
    for (int i = count() - 1; i >= 0; --i) {
        // Going from the end keeps the positions still to be visited valid after a removal.
        if (!wanted.contains(keyOf(rows_[i]))) {
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
        }
    }
    // Then, place by place, the row that belongs there: the same one (changed or not), one
    // from further down (moved: taken out and put in here) or a new one.
    for (int i = 0; i < rows.size(); ++i) {
        // Places before i already match. With A B C shown and C A B wanted, C is taken from place
        // 2 and put at 0, after which A and B match at 1 and 2.
        const QString key = keyOf(rows[i]);
        if (i < count() && keyOf(rows_[i]) == key) {
            changeRow(i, rows[i]);
            continue;
        }
        for (int j = i + 1; j < count(); ++j) {
            if (keyOf(rows_[j]) == key) {
                beginRemoveRows({}, j, j);
                rows_.removeAt(j);
                endRemoveRows();
                break;
            }
        }
        beginInsertRows({}, i, i);
        rows_.insert(i, rows[i]);
        endInsertRows();
    }
    if (count() != before) {
        Q_EMIT countChanged();
    }
}

void KeyedListModel::changeRow(int position, const QVariantMap& row) {
    QVariantMap& shown = rows_[position];
    if (shown == row) {
        return;
    }
    // A difference outside the declared roles leaves this list empty, which Qt defines as every
    // role changed.
    QList<int> changed;
    for (int role = 0; role < roles_.size(); ++role) {
        const QString name = QString::fromUtf8(roles_[role]);
        if (shown.value(name) != row.value(name)) {
            changed.append(Qt::UserRole + role);
        }
    }
    shown = row;
    const QModelIndex at = index(position);
    Q_EMIT dataChanged(at, at, changed);
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    const int column = role - Qt::UserRole;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        column < 0 || column >= roles_.size()) {
        return {};
    }
    return rows_[index.row()].value(QString::fromUtf8(roles_[column]));
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int role = 0; role < roles_.size(); ++role) {
        names.insert(Qt::UserRole + role, roles_[role]);
    }
    return names;
}
