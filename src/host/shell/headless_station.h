#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class RelayState;
class SecureRelayStore;

// What the operator asked for on the command line.
struct HeadlessOptions {
    bool paperReady = false;      // the paper was checked: printing may start
    bool automatic = false;       // switch automatic printing on after the first good cycle
    bool archivePending = false;  // the paper of the pending result was checked: settle it
    std::optional<QString> pairLink;
};

// Runs the relay without a window: loads the saved state, pairs when asked, confirms the paper
// only for a start without a pending result, switches automatic printing on once, and writes
// one French line for each change of the notice, the error, the synchronisation error, the
// printer issue or the pending result. Nothing it does is ever undone by itself: after a doubtful
// outcome the relay stops printing and only a person, by restarting, starts it again.
class HeadlessStation : public QObject {
    Q_OBJECT

public:
    using Output = std::function<void(const QString& line)>;

    HeadlessStation(RelayState& relay, SecureRelayStore& store, HeadlessOptions options,
                    Output output, QObject* parent = nullptr);

    // Starts the station; returns once the relay has loaded and, when asked, paired.
    QCoro::Task<> start();

private:
    void _changed();
    void _report();
    void _apply();
    void _say(const QString& line) const { output_(line); }

    RelayState& relay_;
    SecureRelayStore& store_;
    HeadlessOptions options_;
    Output output_;
    bool started_ = false;
    bool applying_ = false;
    // Confirmations still to be given; each is given once and never again.
    bool confirmPaper_ = false;
    bool switchAutomatic_ = false;

    std::optional<QString> notice_;
    std::optional<QString> error_;
    std::optional<QString> syncError_;
    std::optional<QString> printerIssue_;
    std::optional<nlohmann::ordered_json> pending_;
};
