// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

// A list of rows for a QML view, each row a map of its roles' values and named by the value of
// one of them, its key. setRows() brings the list to a new content in place: rows whose key is
// gone are removed, new keys inserted where they belong, and a row whose key stays but whose
// values differ is reported changed. Rows that did not change are left alone, so their
// delegates, and the keyboard focus inside them, stay. A row that changes places is removed and
// inserted again. The list is never reset.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The lists come from the screens' models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // roles: the names of the roles, in order; key: the one whose value names a row.
    KeyedListModel(QList<QByteArray> roles, QByteArray key, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    const QList<QVariantMap>& rows() const { return rows_; }
    // Rows whose key appears more than once keep only the first.
    void setRows(QList<QVariantMap> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QString keyOf(const QVariantMap& row) const;
    void changeRow(int position, const QVariantMap& row);

    QList<QByteArray> roles_;
    QByteArray key_;
    QList<QVariantMap> rows_;
};
