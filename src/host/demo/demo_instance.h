// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo/demo_print_api.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

// The instance of the demonstration, inside the program: HTTPS on 127.0.0.1 with a certificate
// made at start (trusted by this process only), one station waiting to be paired by link, a
// few shipping labels queued at start and one more now and then.
class DemoInstance : public QObject {
    Q_OBJECT

public:
    static constexpr int kLabelsAtStart = 3;
    static constexpr int kMostLabels = 40;
    static constexpr std::chrono::seconds kDefaultInterval{45};

    explicit DemoInstance(QObject* parent = nullptr);
    ~DemoInstance() override;

    // Listens on the port (0: any free one), queues `labelsAtStart` labels and then one more
    // at each interval. False when it cannot listen.
    bool start(quint16 port = 0, int labelsAtStart = kLabelsAtStart);

    // The connection link of the station waiting to be paired.
    QString link() const;
    // Whether link() can still pair: its pairing token is used up once the station is paired.
    bool linkAvailable() const;
    // A link that pairs the station (again, after it was taken off a device): link() while it
    // can still pair, otherwise the link of a new pairing token for the same station.
    QString freshLink();
    QSslCertificate certificate() const;
    DemoPrintApi& instance() { return *instance_; }

    // How often a new label is queued (until kMostLabels are queued); zero: never. Set before
    // start().
    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    // Queues the next sample label; returns its job ID.
    QString addLabel();

private:
    DemoPrintApi::Station station() const;

    std::unique_ptr<DemoPrintApi> instance_;
    QString stationToken_;
    QString pairingToken_;
    QTimer timer_;
    std::chrono::milliseconds interval_ = kDefaultInterval;
    int labels_ = 0;
};
