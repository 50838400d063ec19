// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "providers/print_state.h"

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

// What the printer screen shows of PrintState: the printer lines, the paper choice, the
// prepared label, the receipt's sentence and the enabled rules; presses go to PrintState.
class PrinterScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The printer screen's state comes from Session.printer")

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantList printers READ printers NOTIFY changed)
    Q_PROPERTY(int paperIndex READ paperIndex NOTIFY changed)
    Q_PROPERTY(bool hasPrepared READ hasPrepared NOTIFY changed)
    Q_PROPERTY(QString preparedName READ preparedName NOTIFY changed)
    Q_PROPERTY(QString preparedSize READ preparedSize NOTIFY changed)
    Q_PROPERTY(QByteArray preview READ preview NOTIFY changed)
    Q_PROPERTY(bool paperConfirmed READ paperConfirmed NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool canPrint READ canPrint NOTIFY changed)
    Q_PROPERTY(QString receiptText READ receiptText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    // The papers of the calibration label, in the order of the drop-down.
    static inline const QStringList paperValues{QStringLiteral("100x150"), QStringLiteral("4x6")};

    explicit PrinterScreenModel(PrintState* state, QObject* parent = nullptr);

    PrintState* state() const { return state_; }

    bool busy() const { return state_->busy(); }
    // One map per printer: id, name, detail, selected.
    QVariantList printers() const;
    int paperIndex() const { return int(paperValues.indexOf(state_->paper())); }
    bool hasPrepared() const { return state_->prepared().has_value(); }
    QString preparedName() const;
    // "101.6 × 152.4 mm".
    QString preparedSize() const;
    QByteArray preview() const;
    bool paperConfirmed() const { return state_->paperConfirmed(); }
    bool confirmEnabled() const { return !busy() && hasPrepared(); }
    bool canPrint() const { return state_->canPrint(); }
    // The sentence of the last receipt's state, a line break and its error; empty without one,
    // and empty when a later operation failed without printing (its error is the latest
    // outcome then).
    QString receiptText() const;
    QString error() const { return state_->errorText(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectPrinter(const QString& id);
    Q_INVOKABLE void setPaper(int index);
    Q_INVOKABLE void prepareTest();
    Q_INVOKABLE void selectPDF();
    Q_INVOKABLE void confirmPaper(bool value);
    Q_INVOKABLE void print();

Q_SIGNALS:
    void changed();

private:
    void stateChanged();

    QPointer<PrintState> state_;
    std::optional<PrintReceipt> seenReceipt_;
    bool wasBusy_ = false;
    // The receipt was given by the latest operation (or no operation has run since).
    bool receiptCurrent_ = true;
};
