// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "models/printer.h"
#include "services/printer_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// State of the printer screen: its own printer list, printer choice, prepared label, paper
// confirmation and last receipt. It never touches jobs of the instance. Every change is
// followed by changed(); the screens rebuild on it and call the operations.
class PrintState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool paperConfirmed READ paperConfirmed NOTIFY changed)
    Q_PROPERTY(bool updateLocked READ updateLocked NOTIFY changed)
    Q_PROPERTY(QString paper READ paper NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool canPrint READ canPrint NOTIFY changed)

public:
    explicit PrintState(NativePrinterService service, QObject* parent = nullptr);

    const QList<LocalPrinter>& printers() const { return printers_; }
    const std::optional<QString>& selectedID() const { return selectedID_; }
    const std::optional<PreparedLabel>& prepared() const { return prepared_; }
    const std::optional<PrintReceipt>& receipt() const { return receipt_; }
    bool busy() const { return busy_; }
    bool paperConfirmed() const { return paperConfirmed_; }
    bool updateLocked() const { return updateLocked_; }
    const QString& paper() const { return paper_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }

    // The chosen printer, whether accessible or not.
    std::optional<LocalPrinter> selected() const;
    bool canPrint() const;

    // Runs one operation under busy; refused while busy or locked by an update.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> refresh();
    QCoro::Task<> selectPDF();
    QCoro::Task<> prepareTest();
    QCoro::Task<> print();
    void setPaper(const QString& value);
    void selectPrinter(const QString& id);
    void confirmPaper(bool value);

    // Used by the update flow only; it notifies through notifyListeners().
    void setUpdateLocked(bool locked) { updateLocked_ = locked; }
    void notifyListeners() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    bool idle() const { return !busy_ && !updateLocked_; }

    NativePrinterService service_;
    QList<LocalPrinter> printers_;
    std::optional<QString> selectedID_;
    std::optional<PreparedLabel> prepared_;
    std::optional<PrintReceipt> receipt_;
    bool busy_ = false;
    bool paperConfirmed_ = false;
    bool updateLocked_ = false;
    QString paper_ = QStringLiteral("100x150");
    std::optional<QString> error_;
};
