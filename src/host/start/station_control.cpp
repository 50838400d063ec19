// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/station_control.h"

#include "providers/relay_state.h"
#include "shell/headless_station.h"

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// Carries each control command to the running station and turns the result into a ControlAnswer.
// Each constructor sets one of two pointers, and handle() tests station_ first: commands go to the
// station without a window when it is set, and to the relay state otherwise. Results pass through
// answerOf(), except for Status, which is accepted outright and carries JSON only when the request
// asks for it.
ControlAnswer answerOf(const StationAnswer& answer) {
    return answer.done ? ControlAnswer::accepted(answer.text) : ControlAnswer::refused(answer.text);
}

// The indent of -1 keeps the document on one line. With the replace handler, invalid UTF-8 in a
// string becomes U+FFFD, where the default handler would make dump() throw.
QByteArray jsonOf(const nlohmann::ordered_json& document) {
    return QByteArray::fromStdString(
        document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

// Only the address is kept, so the station must outlive this object and a handle() that is still
// suspended.
StationControl::StationControl(HeadlessStation& station) : station_(&station) {}

StationControl::StationControl(RelayState& relay) : relay_(&relay) {}

// The request comes by value so that the coroutine's frame holds its own copy across a co_await.
QCoro::Task<ControlAnswer> StationControl::handle(ControlRequest request, ControlPeer) {
    if (station_ != nullptr) {
        switch (request.command) {
            case ControlCommand::Status: {
                const StationAnswer status = station_->status();
                co_return ControlAnswer::accepted(
                    status.text, request.json ? jsonOf(station_->statusJson()) : QByteArray());
            }
            case ControlCommand::Checked: {
                auto checking = station_->checked();
                co_return answerOf(co_await checking);
            }
            case ControlCommand::Archive: {
                auto archiving = station_->archive();
                co_return answerOf(co_await archiving);
            }
            case ControlCommand::Pause:
                co_return answerOf(station_->pause());
            case ControlCommand::Resume:
                co_return answerOf(station_->resume());
            case ControlCommand::Retry:
                co_return answerOf(station_->retry());
        }
    }
    RelayState& relay = *relay_;
    switch (request.command) {
        case ControlCommand::Status: {
            const nlohmann::ordered_json status = relay.statusJson();
            // A doubt hides the mode: with doubt() true the line says that printing is stopped,
            // even if automatic() is true as well. With both false it ends in « impression
            // manuelle. »
            const QString line = relay.doubt()
                                     ? QStringLiteral(
                                           "Fenêtre ouverte · impression arrêtée : "
                                           "résultat à vérifier.")
                                     : QStringLiteral("Fenêtre ouverte · impression %1.")
                                           .arg(relay.automatic() ? QStringLiteral("automatique")
                                                                  : QStringLiteral("manuelle"));
            co_return ControlAnswer::accepted(line, request.json ? jsonOf(status) : QByteArray());
        }
        case ControlCommand::Checked: {
            auto checking = relay.checked();
            co_return answerOf(co_await checking);
        }
        case ControlCommand::Archive: {
            auto archiving = relay.archivePending();
            co_return answerOf(co_await archiving);
        }
        case ControlCommand::Pause:
            co_return answerOf(relay.pauseAutomatic());
        case ControlCommand::Resume:
            co_return answerOf(relay.resumeAutomatic());
        case ControlCommand::Retry:
            co_return answerOf(relay.retry());
    }
    co_return ControlAnswer::refused(QStringLiteral("Commande inconnue."));
}

std::optional<uint> controlGroup(bool stateFolder) {
#if defined(Q_OS_UNIX)
    // Both conditions must hold, and an empty variable counts as an unset one: a state folder
    // alone gives no group.
    if (stateFolder && !qEnvironmentVariableIsEmpty("RUNTIME_DIRECTORY")) {
        return static_cast<uint>(::getegid());
    }
#endif
    return std::nullopt;
}
