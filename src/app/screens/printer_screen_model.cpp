// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/printer_screen_model.h"

#include <QVariantMap>

// Turns PrintState into texts and flags for the screen and passes presses on to it. The getters
// read PrintState when called, so one changed signal renews them together. The state kept here
// concerns the receipt: stateChanged() decides whether it is still the latest outcome, and
// receiptText() uses that to let a newer error take its place.
PrinterScreenModel::PrinterScreenModel(PrintState* state, QObject* parent)
    : QObject(parent), state_(state) {
    connect(state, &PrintState::changed, this, &PrinterScreenModel::stateChanged);
}

void PrinterScreenModel::stateChanged() {
    const auto& receipt = state_->receipt();
    // The fields are compared only when both receipts exist: the first test has then settled that
    // seenReceipt_ is set too.
    const bool same = receipt.has_value() == seenReceipt_.has_value() &&
                      (!receipt || (receipt->state == seenReceipt_->state &&
                                    receipt->attemptId == seenReceipt_->attemptId &&
                                    receipt->error == seenReceipt_->error));
    if (!same) {
        seenReceipt_ = receipt;
        receiptCurrent_ = true;
    } else if (state_->busy() && !wasBusy_) {
        // Going from idle to busy with an unchanged receipt means a new operation has started. If
        // that operation fails, the old receipt gives way to its error; a new receipt turns the
        // flag back on.
        receiptCurrent_ = false;
    }
    // Updated after the test above, so further changes during the same operation do not count as
    // another start and cannot outdate a receipt it has just given.
    wasBusy_ = state_->busy();
    Q_EMIT changed();
}

QVariantList PrinterScreenModel::printers() const {
    QVariantList list;
    const auto& chosen = state_->selectedID();
    for (const auto& printer : state_->printers()) {
        QString detail = printer.error;
        if (printer.accessible) {
            detail = printer.issue.isEmpty() ? QStringLiteral("Connexion USB disponible")
                                             : printer.issue;
        }
        list.append(QVariantMap{
            {QStringLiteral("id"), printer.id},
            {QStringLiteral("name"), printer.name},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("selected"), chosen && *chosen == printer.id},
        });
    }
    return list;
}

QString PrinterScreenModel::preparedName() const {
    return hasPrepared() ? state_->prepared()->name : QString();
}

QString PrinterScreenModel::preparedSize() const {
    if (!hasPrepared()) {
        return {};
    }
    const auto& label = *state_->prepared();
    return QString::number(label.widthMM, 'f', 1) + QStringLiteral(" × ") +
           QString::number(label.heightMM, 'f', 1) + QStringLiteral(" mm");
}

QByteArray PrinterScreenModel::preview() const {
    return hasPrepared() ? state_->prepared()->preview : QByteArray();
}

QString PrinterScreenModel::receiptText() const {
    const auto& receipt = state_->receipt();
    // Being outdated is not enough to hide a receipt: after a later operation that left no error
    // it still shows.
    if (!receipt || (!receiptCurrent_ && !state_->errorText().isEmpty())) {
        return {};
    }
    QString sentence;
    switch (receipt->state) {
        case AttemptState::SubmittedToDevice:
            sentence =
                QStringLiteral("Transmis à l’imprimante. Vérifier la sortie de l’étiquette.");
            break;
        case AttemptState::FailedBeforeSend:
            sentence = QStringLiteral("Aucune donnée transmise. Vérifier la connexion USB.");
            break;
        case AttemptState::NeedsReview:
            sentence = QStringLiteral(
                "Résultat à vérifier. Ne pas relancer sans vérifier la sortie papier.");
            break;
    }
    return sentence + QLatin1Char('\n') + receipt->error;
}

void PrinterScreenModel::refresh() {
    state_->refresh();
}

void PrinterScreenModel::selectPrinter(const QString& id) {
    state_->selectPrinter(id);
}

void PrinterScreenModel::setPaper(int index) {
    // paperIndex() is -1 when the current paper is not in the list; that index handed back changes
    // nothing.
    if (index >= 0 && index < paperValues.size()) {
        state_->setPaper(paperValues[index]);
    }
}

void PrinterScreenModel::prepareTest() {
    state_->prepareTest();
}

void PrinterScreenModel::selectPDF() {
    state_->selectPDF();
}

void PrinterScreenModel::confirmPaper(bool value) {
    state_->confirmPaper(value);
}

void PrinterScreenModel::print() {
    state_->print();
}
