// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/demo_instance.h"

#include "demo/demo_print_api.h"
#include "demo/sample_label.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

// Random text of link-token characters.
QString randomToken(int length) {
    // Sets up a print instance with one station to pair through a link, and feeds it sample
    // labels. The station's bearer token is fixed when the object is made, so labels queued before
    // the pairing are already waiting, and a later pairing finds the same queue. start() has to
    // succeed before link() is used, because the link carries the port really taken. From then on
    // a timer calls addLabel() until the count reaches its limit.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString token;
    token.reserve(length);
    for (int i = 0; i < length; ++i) {
        // bounded(64) gives 0 to 63, one index for each character and never the final zero.
        token.append(QChar::fromLatin1(kAlphabet[QRandomGenerator::system()->bounded(64)]));
    }
    return token;
}

const QString kFirm = QStringLiteral("Atelier Brivel (démonstration)");
const QString kDevice = QStringLiteral("Poste de démonstration");

}  // namespace

DemoInstance::DemoInstance(QObject* parent)
    : QObject(parent),
      instance_(std::make_unique<DemoPrintApi>()),
      stationToken_(randomToken(40)),
      pairingToken_(randomToken(43)) {
    // A clerk's instance lists the newest label first; automatic printing takes the oldest.
    instance_->listNewestFirst(true);
    // labels_ also counts the labels queued at start: with 3 of them and the default 45 s, 37
    // ticks reach 40, after about 28 minutes.
    connect(&timer_, &QTimer::timeout, this, [this] {
        addLabel();
        if (labels_ >= kMostLabels) {
            timer_.stop();
        }
    });
}

DemoInstance::~DemoInstance() = default;

bool DemoInstance::start(quint16 port, int labelsAtStart) {
    if (!instance_->listen(port)) {
        return false;
    }
    instance_->addPairingToken(pairingToken_, station());
    for (int i = 0; i < labelsAtStart; ++i) {
        addLabel();
    }
    // A timer of zero would fire on each pass of the event loop, so a zero interval starts none.
    if (interval_.count() > 0) {
        timer_.start(interval_);
    }
    return true;
}

DemoPrintApi::Station DemoInstance::station() const {
    return {stationToken_, QStringLiteral("demo-station"), kDevice, kFirm, std::nullopt};
}

QString DemoInstance::link() const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("instance"), instance_->url());
    query.addQueryItem(QStringLiteral("pairing_token"), pairingToken_);
    query.addQueryItem(QStringLiteral("firm"), kFirm);
    query.addQueryItem(QStringLiteral("device"), kDevice);
    return QStringLiteral("brivelprint://connect?") + query.toString(QUrl::FullyEncoded);
}

bool DemoInstance::linkAvailable() const {
    return instance_->hasPairingToken(pairingToken_);
}

QString DemoInstance::freshLink() {
    if (!linkAvailable()) {
        pairingToken_ = randomToken(43);
        instance_->addPairingToken(pairingToken_, station());
    }
    return link();
}

QSslCertificate DemoInstance::certificate() const {
    return instance_->certificate();
}

QString DemoInstance::addLabel() {
    const SampleLabel sample = SampleLabel::make(labels_);
    ++labels_;
    // The count is already raised here: the first label uses sample 0 and gets the ID demo-0001.
    const QString id = QStringLiteral("demo-%1").arg(labels_, 4, 10, QChar(u'0'));
    // The reference points into the instance's own table, so its fields are filled before another
    // job is added.
    DemoPrintApi::Job& job =
        instance_->addJob(stationToken_, id, sample.reference + QStringLiteral(".pdf"), sample.pdf);
    job.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    job.orderNumber = QString(sample.reference).remove(QStringLiteral("CMD-"));
    job.carrier = sample.carrier;
    return id;
}
