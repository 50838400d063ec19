// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/update_service.h"

#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include "errors.h"
#include "services/http_error.h"
#include "services/http_stream.h"
#include "services/network_error.h"

#ifndef BRIVEL_RELEASE_HOST
// Asks the installer what is installed, downloads the release feed for it and turns the answer
// into an offer. check() leads: it filters on platform and architecture, hands the texts to
// _fetchFeed(), then decodes the returned body and passes it to UpdateRelease::parse(). Both
// coroutines can outlive the object, so what they need after a wait is copied into locals or
// guarded by a QPointer. closed_ links them to close(): once it is set, neither a new check nor a
// new request starts.
#define BRIVEL_RELEASE_HOST "releases.brivel.example"
#endif

using json = nlohmann::ordered_json;
using Map = ChannelValue::Map;

namespace {

const QString messageUnavailable = QStringLiteral("Recherche de mise à jour indisponible.");
const QString messageTooLarge = QStringLiteral("Réponse trop volumineuse.");
const QString messageInvalid = QStringLiteral("Réponse de mise à jour invalide.");

NetworkError closedClient() {
    return NetworkError(QStringLiteral("Le client HTTP est fermé."));
}

// A value in the form encoding of a query: unreserved characters as they are, a space as "+",
// everything else (the "+" of a version included) percent-encoded.
QByteArray formEncoded(const QString& value) {
    // The space is exempted from encoding so that it can become "+" afterwards; a real "+" is
    // already "%2B" by then. "1.2.0+5 b" gives "1.2.0%2B5+b".
    return value.toUtf8().toPercentEncoding(" *").replace(' ', '+');
}

// The text under a key of the host's "info" map, none when absent or not a text.
std::optional<QString> textEntry(const Map& info, QStringView key) {
    const ChannelValue* value = info.find(key);
    if (!value || !value->isString()) {
        return std::nullopt;
    }
    return value->toString();
}

}  // namespace

QString UpdateService::defaultReleaseHost() {
    return QStringLiteral(BRIVEL_RELEASE_HOST);
}

UpdateService::UpdateService(std::unique_ptr<NativeUpdateInstaller> installer, QString releaseHost,
                             QList<QSslCertificate> extraCaCertificates,
                             std::chrono::milliseconds headTimeout,
                             std::chrono::milliseconds chunkTimeout,
                             std::chrono::milliseconds bodyDeadline, QObject* parent)
    : QObject(parent),
      installer_(std::move(installer)),
      releaseHost_(std::move(releaseHost)),
      http_(this, extraCaCertificates),
      headTimeout_(headTimeout),
      chunkTimeout_(chunkTimeout),
      bodyDeadline_(bodyDeadline) {}

UpdateService::~UpdateService() {
    close();
}

void UpdateService::close() {
    // Makes a second call harmless, as when close() is called by hand and the destructor follows.
    if (closed_) {
        return;
    }
    // Set before the abort, so code that runs during abortAll() already finds the service closed.
    closed_ = true;
    http_.abortAll();
    installer_->detach();
}

QCoro::Task<std::optional<UpdateRelease>> UpdateService::check() {
    if (closed_) {
        throw closedClient();
    }
    // This object may be gone when a wait ends.
    const QPointer<UpdateService> self(this);
    auto asking = installer_->info();
    const Map info = co_await asking;
    // Tests only whether the object still exists. A close() during the wait is noticed at the
    // start of _fetchFeed(), before a request is sent.
    if (!self) {
        throw closedClient();
    }
    // Stored before the platform is judged, so platform() also reports one that gets no updates;
    // an entry that is not a text clears the earlier value.
    platform_ = textEntry(info, u"platform");
    const std::optional<QString> arch = textEntry(info, u"arch");
    // A missing entry is unequal to both texts and leaves here too, which is what allows
    // *platform_ and *arch to be dereferenced below.
    if (platform_ != QStringLiteral("macos") || arch != QStringLiteral("universal")) {
        co_return std::nullopt;
    }
    const std::optional<QString> installed = textEntry(info, u"version");
    if (!installed) {
        throw TypeError(QStringLiteral("Réponse « info » : « version » doit être un texte."));
    }
    const AppVersion current = AppVersion::parse(*installed);
    // Copied now because the object may be gone when the body arrives, and parse() still needs the
    // host.
    const QString releaseHost = releaseHost_;

    auto fetching = _fetchFeed(*platform_, *arch, current.toString());
    const QByteArray body = co_await fetching;

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    // The decoder replaces invalid bytes instead of failing, so without this test they could slip
    // into the JSON texts as replacement characters.
    if (utf8.hasError()) {
        throw FormatError(messageInvalid);
    }
    // The last argument turns exceptions off: unreadable text gives a discarded value, which is
    // tested next.
    const json answer = json::parse(text.toStdString(), nullptr, false);
    if (answer.is_discarded()) {
        throw FormatError(messageInvalid);
    }
    if (!answer.is_object()) {
        throw TypeError(messageInvalid);
    }
    co_return UpdateRelease::parse(answer, current, releaseHost);
}

QCoro::Task<QByteArray> UpdateService::_fetchFeed(QString platform, QString arch,
                                                  QString currentVersion) {
    if (closed_) {
        throw closedClient();
    }
    // Copied: nothing of this object is used once the request is on its way.
    const auto chunkTimeout = chunkTimeout_;
    const auto bodyDeadline = bodyDeadline_;

    const QByteArray query = "platform=" + formEncoded(platform) + "&arch=" + formEncoded(arch) +
                             "&current_version=" + formEncoded(currentVersion) + "&channel=stable";
    const QUrl url = QUrl::fromEncoded(
        "https://" + releaseHost_.toUtf8() + "/api/v1/releases/latest?" + query, QUrl::StrictMode);
    // Strict parsing makes a malformed host invalid instead of repairing it, so it is refused
    // before anything is sent.
    if (!url.isValid() || url.host().isEmpty()) {
        throw NetworkError(QStringLiteral("Adresse du serveur de mises à jour invalide."));
    }
    HttpStream stream(http_.send(QNetworkRequest(url)));

    auto heading = stream.waitForHead(headTimeout_);
    co_await heading;
    const QDeadlineTimer deadline(bodyDeadline);
    const int status = stream.status();

    if (status != 200) {
        // The body is read and thrown away, within the same limits as an accepted one.
        try {
            qint64 discarded = 0;
            // Reaching either limit just ends the reading; for a refused status the size of the
            // body is not an error of its own.
            while (discarded <= feedLimit && !deadline.hasExpired()) {
                auto reading = stream.nextChunk(chunkTimeout);
                const std::optional<QByteArray> chunk = co_await reading;
                if (!chunk) {
                    break;
                }
                discarded += chunk->size();
            }
        } catch (const NetworkError&) {
        }
        // Also reached when the discarded body broke off with a NetworkError, so the caller learns
        // the status and not the later failure.
        throw HttpError(messageUnavailable, status);
    }

    QByteArray received;
    while (true) {
        auto reading = stream.nextChunk(chunkTimeout);
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk) {
            break;
        }
        // Tested before appending, so received never exceeds feedLimit: with 65,000 bytes held, a
        // chunk of 536 is kept and one of 537 throws. The deadline is looked at only when a chunk
        // has arrived, so a wait in progress is bounded by chunkTimeout instead, and a body that
        // simply ends is returned even if the deadline has just passed.
        if (received.size() + chunk->size() > feedLimit || deadline.hasExpired()) {
            throw FormatError(messageTooLarge);
        }
        received.append(*chunk);
    }
    co_return received;
}
