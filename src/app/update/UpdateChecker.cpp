/*
 * Fetches the update manifest with one request and hands back either a manifest that passed every
 * check or an error. fetch creates a shared Fetch that the signal handlers hold; the time-out, the
 * size limit and the end of the reply all lead to examine, which sorts the outcome, and then to
 * complete, which ends the fetch once. The remaining functions compare versions and links without
 * touching the network, and the only lasting state is the shared network manager.
 */
#include "app/update/UpdateChecker.h"

#include "app/UpdateCheckError.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/Diagnostics.h"
#include "platform/AppInfo.h"
#include "platform/MainQueue.h"
#include "platform/NativeError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace lumeret {

namespace {

// One to four groups of one to six digits: "1.4.0" matches, "v1.4" and "1.2.3.4.5" do not.
const QRegularExpression& versionPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,6}(?:\\.[0-9]{1,6}){0,3}$"));
    return pattern;
}

// Twenty digits can exceed a 64-bit integer, which is why isNewerBuild compares builds as text.
const QRegularExpression& buildPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,20}$"));
    return pattern;
}

bool matches(const QRegularExpression& pattern, const QString& text) { return pattern.match(text).hasMatch(); }

// Removes the given characters from both ends only. The `end > start` test makes a text of nothing
// but those characters come out empty.
QString trimmedOf(QString text, const QString& characters) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start))) {
        ++start;
    }
    while (end > start && characters.contains(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// Created on the first request, shared by later ones and never deleted, so it is not destroyed
// during static destruction at exit.
QNetworkAccessManager& network() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    return *manager;
}

// Transport failures in the URL error domain, so diagnostics classify them as network problems.
std::exception_ptr transportError(QNetworkReply::NetworkError error, const QString& message) {
    // Errors without a case below keep this code; the message still tells them apart.
    int64_t code = -1;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError: code = -1004; break;
    case QNetworkReply::HostNotFoundError: code = -1003; break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: code = -1001; break;
    case QNetworkReply::SslHandshakeFailedError: code = -1200; break;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError: code = -1009; break;
    default: break;
    }
    return std::make_exception_ptr(NativeError(NativeError::urlDomain, code, message));
}

// One fetch in flight: the reply, its time-out and the body read so far.
struct Fetch {
    // Becomes null by itself when the reply is deleted, so complete can test it, also for a fetch
    // that failed before a request was made.
    QPointer<QNetworkReply> reply;
    QTimer timer;
    QByteArray body;
    QUrl manifestURL;
    QUrl serviceURL;
    bool tooLarge = false;
    bool timedOut = false;
    // Set by complete alone. Handlers that may still fire test it before touching the body.
    bool done = false;
    std::unique_ptr<DiagnosticOperation> operation;
    std::function<void(UpdateChecker::Result)> completion;
};

// Ends the fetch. The first caller wins; later calls return at once, which is how the completion
// comes to run only once.
void complete(const std::shared_ptr<Fetch>& fetch, UpdateChecker::Result result) {
    if (std::exchange(fetch->done, true)) {
        return;
    }
    fetch->timer.stop();
    if (fetch->reply) {
        // Disconnected before the abort, because abort emits finished and would run the handlers
        // again. Deleting the reply also drops the time-out connection, whose handler holds the
        // Fetch that owns the timer; without that the two would keep each other alive.
        fetch->reply->disconnect();
        fetch->reply->abort();
        fetch->reply->deleteLater();
    }
    std::exception_ptr error;
    if (const auto* failure = std::get_if<std::exception_ptr>(&result)) {
        error = *failure;
    }
    fetch->operation->finish(error, QStringLiteral("success"));
    if (error) {
        Diagnostics::failure(QStringLiteral("update_check_failed"), error, QStringLiteral("Check for updates"));
    }
    auto completion = std::move(fetch->completion);
    // Posted rather than called, so the caller's code runs after fetch has returned even when the
    // fetch fails at once for lack of a service address.
    MainQueue::post([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

// Builds the error for an answer that arrived but is not accepted. A given status is recorded and
// selects the httpFailure reason; the invalidResponse error is carried along in both cases.
std::exception_ptr rejected(std::optional<int> httpStatus) {
    DiagnosticDetails fields;
    if (httpStatus) {
        fields.insert(QStringLiteral("http_status"), QString::number(*httpStatus));
    }
    return std::make_exception_ptr(
        DiagnosticFailure(httpStatus ? DiagnosticReason::httpFailure : DiagnosticReason::invalidResponse,
                          DiagnosticArea::update, DiagnosticStage::read, fields,
                          std::make_exception_ptr(UpdateCheckError::invalidResponse())));
}

// Decides the outcome from what the reply holds at this moment. The order matters: the time-out
// comes first because a stalled reply may or may not have a status yet, then a missing HTTP
// status, then the checks on the answer itself, and only then the manifest.
void examine(const std::shared_ptr<Fetch>& fetch) {
    QNetworkReply* reply = fetch->reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (fetch->timedOut) {
        complete(fetch, fetch->operation->failure(
                            std::make_exception_ptr(NativeError(NativeError::urlDomain, -1001,
                                                                QStringLiteral("The request timed out.")))));
        return;
    }
    if (!status.isValid()) {
        // No HTTP answer at all: the transport failed.
        const auto error = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        complete(fetch, fetch->operation->failure(transportError(error, reply->errorString())));
        return;
    }
    const int code = status.toInt();
    fetch->body += reply->readAll();
    // A body of exactly 65536 bytes is accepted and one of 65537 is not. A redirect answer fails
    // on its 3xx status, and the address must still be the one requested.
    const bool accepted = code >= 200 && code <= 299 && !fetch->tooLarge &&
                          fetch->body.size() <= UpdateChecker::maximumBodyBytes && reply->url() == fetch->manifestURL;
    if (!accepted) {
        complete(fetch, fetch->operation->failure(rejected(code)));
        return;
    }
    // A connection can break after a 2xx status. Testing this before decoding reports a cut-off
    // body as a transport failure, not as a bad manifest.
    if (reply->error() != QNetworkReply::NoError) {
        complete(fetch, fetch->operation->failure(transportError(reply->error(), reply->errorString())));
        return;
    }
    fetch->operation->step(DiagnosticStage::validate);
    // decode throws on malformed content; the catch turns that into a result, so no exception
    // leaves the signal handler from there.
    try {
        ReleaseManifest manifest = ReleaseManifest::decode(fetch->body);
        if (!UpdateChecker::isTrusted(manifest, fetch->serviceURL)) {
            complete(fetch, fetch->operation->failure(std::make_exception_ptr(DiagnosticFailure(
                                DiagnosticReason::invalidManifest, DiagnosticArea::update, DiagnosticStage::validate))));
            return;
        }
        complete(fetch, std::move(manifest));
    } catch (...) {
        complete(fetch, fetch->operation->failure(std::current_exception()));
    }
}

}  // namespace

// A service path of "/updates" and one of "/updates/" both give "/updates/latest.json". The other
// parts of the address are kept.
QUrl UpdateChecker::manifestURL(const QUrl& serviceURL) {
    QUrl url = serviceURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("latest.json"));
    return url;
}

void UpdateChecker::fetch(const Options& options, std::function<void(Result)> completion) {
    auto fetch = std::make_shared<Fetch>();
    fetch->completion = std::move(completion);
    fetch->serviceURL = options.serviceURL.isEmpty() ? AppInfo::serviceURL() : options.serviceURL;
    const QString version = options.version.isEmpty() ? AppInfo::version() : options.version;
    fetch->operation = std::make_unique<DiagnosticOperation>(
        DiagnosticArea::update, QStringLiteral("update_check"), std::nullopt,
        DiagnosticDetails {{QStringLiteral("endpoint"), QStringLiteral("official_manifest")}});
    fetch->operation->step(DiagnosticStage::connect);
    // Ends before any request exists, so complete finds no reply to abort and only stops the idle
    // timer and posts the error.
    if (fetch->serviceURL.isEmpty()) {
        const QString why = AppInfo::serviceURLError().isEmpty() ? QStringLiteral("No update service is configured.")
                                                                 : AppInfo::serviceURLError();
        complete(fetch, fetch->operation->failure(
                            std::make_exception_ptr(NativeError(NativeError::urlDomain, -1000, why))));
        return;
    }
    fetch->manifestURL = manifestURL(fetch->serviceURL);

    QNetworkRequest request(fetch->manifestURL);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("lumeret/") + version);
    // A redirect can only lead away from the manifest's address, which is refused anyway, so it is
    // never followed: no other host is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = network().get(request);
    fetch->reply = reply;
    // Qt buffers no more than one byte past the limit.
    reply->setReadBufferSize(maximumBodyBytes + 1);

    fetch->timer.setSingleShot(true);
    // The reply is the context object, so this handler is dropped with it.
    QObject::connect(&fetch->timer, &QTimer::timeout, reply, [fetch] {
        fetch->timedOut = true;
        examine(fetch);
    });
    // Covers the whole exchange, headers and body together; arriving data does not restart it.
    fetch->timer.start(options.timeout);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [fetch] {
        const QVariant length = fetch->reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced length above the limit ends the fetch before the body is read. Without the
        // header, the count in readyRead is what catches it.
        if (length.isValid() && length.toLongLong() > maximumBodyBytes) {
            fetch->tooLarge = true;
            examine(fetch);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [fetch] {
        if (fetch->done) {
            return;
        }
        // Asks for at most one byte beyond the limit. That extra byte is enough to prove the body
        // too long, and the request size stays at least 1 because a longer body has already ended
        // the fetch.
        fetch->body += fetch->reply->read(maximumBodyBytes + 1 - fetch->body.size());
        if (fetch->body.size() > maximumBodyBytes) {
            fetch->tooLarge = true;
            examine(fetch);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [fetch] {
        if (!fetch->done) {
            examine(fetch);
        }
    });
}

bool UpdateChecker::isTrusted(const ReleaseManifest& manifest) { return isTrusted(manifest, AppInfo::serviceURL()); }

// Every rule must hold. The download paths are rebuilt from the version and build and compared
// whole, so the manifest cannot name another file: version 1.4.0 with build 57 requires
// "/downloads/lumeret-1.4.0-universal.dmg" and "/downloads/lumeret-1.4.0-57-universal.dmg".
bool UpdateChecker::isTrusted(const ReleaseManifest& manifest, const QUrl& serviceURL) {
    if (manifest.schemaVersion != 1 || manifest.app != QLatin1String("Lumeret")) {
        return false;
    }
    // versionParts alone would accept "v1.4" or surrounding spaces; the pattern demands the bare
    // form, since this text becomes part of the expected path.
    if (!versionParts(manifest.latestVersion) || !matches(versionPattern(), manifest.latestVersion)) {
        return false;
    }
    const QString prefix = QStringLiteral("/downloads/lumeret-") + manifest.latestVersion;
    if (!isTrustedDownload(manifest.releaseURL, prefix + QStringLiteral("-universal.dmg"), serviceURL)) {
        return false;
    }
    // The build and its link belong together: neither is fine, one without the other is refused.
    if (!manifest.latestBuild && !manifest.buildReleaseURL) {
        return true;
    }
    if (!manifest.latestBuild || !manifest.buildReleaseURL) {
        return false;
    }
    if (!matches(buildPattern(), *manifest.latestBuild)) {
        return false;
    }
    return isTrustedDownload(*manifest.buildReleaseURL,
                             prefix + QLatin1Char('-') + *manifest.latestBuild + QStringLiteral("-universal.dmg"),
                             serviceURL);
}

// An explicit port is refused even when it is 443, and so are a user name, a password, a query and
// a fragment. The path is compared in its encoded form, so an escaped spelling of the same path
// does not match. Host names compare without regard to case.
bool UpdateChecker::isTrustedDownload(const QUrl& url, const QString& expectedPath, const QUrl& serviceURL) {
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        return false;
    }
    if (url.host().toLower() != serviceURL.host().toLower()) {
        return false;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasQuery() ||
        url.hasFragment()) {
        return false;
    }
    return url.path(QUrl::FullyEncoded) == expectedPath;
}

// Gives the numbers of a dotted version: "v1.2.0" becomes 1, 2, 0. An empty piece as in "1..2", a
// letter, or a number too large for 64 bits yields no value.
std::optional<std::vector<int64_t>> UpdateChecker::versionParts(const QString& text) {
    const QString trimmed = trimmedOf(text.trimmed(), QStringLiteral("vV"));
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    std::vector<int64_t> parts;
    for (const QString& piece : trimmed.split(QLatin1Char('.'))) {
        if (piece.isEmpty()) {
            return std::nullopt;
        }
        // Checked by hand because toLongLong would also take a sign or surrounding spaces.
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
        }
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok, 10);
        if (!ok) {
            return std::nullopt;
        }
        parts.push_back(value);
    }
    return parts;
}

bool UpdateChecker::isNewer(const QString& candidate, const QString& installed) {
    const auto a = versionParts(candidate);
    const auto b = versionParts(installed);
    if (!a || !b) {
        return false;
    }
    const std::size_t count = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t x = i < a->size() ? (*a)[i] : 0;
        const int64_t y = i < b->size() ? (*b)[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

bool UpdateChecker::isNewerBuild(const std::optional<QString>& candidate, const std::optional<QString>& installed) {
    if (!candidate || !installed || !matches(buildPattern(), *candidate) || !matches(buildPattern(), *installed)) {
        return false;
    }
    const auto significant = [](const QString& digits) {
        qsizetype i = 0;
        // Leaves the last digit in place, so "000" becomes "0" rather than an empty text.
        while (i + 1 < digits.size() && digits.at(i) == QLatin1Char('0')) {
            ++i;
        }
        return digits.mid(i);
    };
    const QString a = significant(*candidate);
    const QString b = significant(*installed);
    // Without leading zeros the longer number is the larger: "0100" becomes "100" and beats "99".
    // At equal length the order of the characters is the order of the numbers.
    if (a.size() != b.size()) {
        return a.size() > b.size();
    }
    return a > b;
}

}  // namespace lumeret
