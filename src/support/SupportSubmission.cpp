/*
 * Sends a support archive with a filtered JSON summary to the support service, and fetches an
 * archive back for its owner. payload() builds the summary and send() posts it in a header beside
 * the archive, together with the hash of a secret kept per incident. download() later presents
 * that secret itself, receives a short grant and uses it to fetch the archive. Both directions run
 * on a network manager of their own, gather replies through collect(), check them with the accepts
 * functions and report on the main queue.
 */
#include "support/SupportSubmission.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/MainQueue.h"
#include "support/DiagnosticPackage.h"
#include "support/SecretStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <mutex>

namespace lumeret {

// The message is the same whatever went wrong, so the cause has to be told apart before this is
// thrown.
SupportSubmissionFailure::SupportSubmissionFailure() : std::runtime_error(description().toStdString()) {}

QString SupportSubmissionFailure::description() {
    return QStringLiteral("Could not send the diagnostic. Try again or copy the report for support.");
}

namespace SupportSubmission {
namespace {

// 2^53 - 1 = 9007199254740991. Up to this size a double holds each integer exactly, so a JSON
// reader that uses doubles still sees the same code.
constexpr int64_t largestExactInteger = (int64_t{1} << 53) - 1;

// The cache key is the pointer, not the text it points to. Pass string literals only: a reused
// buffer would find the expression compiled for its earlier contents. The pattern must bring its
// own anchors, since a match anywhere counts.
bool wholeMatch(const char* pattern, const QString& value) {
    // Patterns are compiled once per thread; they are few and fixed.
    thread_local QHash<const char*, QRegularExpression> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) it = compiled.insert(pattern, QRegularExpression(QString::fromLatin1(pattern)));
    return it->match(value).hasMatch();
}

// Decides whether one error field may be sent; a refused field is left out and does not fail the
// report. A numeric key is judged by the number pattern alone: "-12.5" passes, "1e5" does not.
bool passesField(const QString& key, const QString& value) {
    if (value.size() > 40) return false;
    if (SupportReport::AllowLists::numericKeys().contains(key)) {
        return wholeMatch("^-?\\d{1,20}(?:\\.\\d{1,9})?$", value);
    }
    if (key == QLatin1String("outcome") && value == QLatin1String("unknown")) return false;
    static const QStringList free = {QStringLiteral("operation"), QStringLiteral("destination"),
                                     QStringLiteral("target"), QStringLiteral("outcome")};
    // These keys have no list of permitted values, so the 40 character limit is the main bound on
    // their text.
    if (free.contains(key)) return true;
    const auto& enums = SupportReport::AllowLists::enums();
    const auto found = enums.constFind(key);
    return found != enums.constEnd() && found->contains(value);
}

// Checks one environment value against the form expected for its key; a key not named here is
// refused. The version pattern takes one to six groups of digits, so "14.5.1" passes and "14."
// does not. The word "unknown" is accepted only for the first four keys.
bool passesEnvironment(const QString& key, const QString& value) {
    const char* version = "^(?:\\d{1,6}\\.){0,5}\\d{1,6}$";
    const bool unknown = value == QLatin1String("unknown");
    if (key == QLatin1String("build")) return unknown || wholeMatch("^\\d{1,16}$", value);
    if (key == QLatin1String("os_version")) return unknown || wholeMatch(version, value);
    if (key == QLatin1String("os_build")) return unknown || wholeMatch("^\\d{1,3}[A-Z]\\d{1,6}[a-z]?$", value);
    if (key == QLatin1String("translated")) {
        return value == QLatin1String("true") || value == QLatin1String("false") || unknown;
    }
    if (key == QLatin1String("source_revision")) return wholeMatch("^[0-9a-f]{7,40}$", value);
    if (key == QLatin1String("pro_tools_version") || key == QLatin1String("reaper_version") ||
        key == QLatin1String("bridge_version")) {
        return wholeMatch(version, value);
    }
    return false;
}

// This one spelling, lower case without braces, serves as the secret store account, the URL part
// and the value compared with replies. Changing it would make secrets already stored impossible to
// find.
QString incidentText(const QUuid& incident) { return incident.toString(QUuid::WithoutBraces).toLower(); }

// Read or change this only while holding serviceLock().
std::optional<Service>& serviceOverride() {
    static std::optional<Service> value;
    return value;
}
std::mutex& serviceLock() {
    static std::mutex lock;
    return lock;
}

// Appends to the endpoint's own path instead of replacing it: "/api" and "v2/x" give "/api/v2/x".
// Without the added slash the result would be "/apiv2/x". The path passed in must not start with a
// slash.
QUrl below(const QUrl& endpoint, const QString& path) {
    QUrl url = endpoint;
    QString base = url.path();
    if (!base.endsWith(u'/')) base += u'/';
    url.setPath(base + path);
    return url;
}

// Keeps nothing: each exchange is ephemeral.
class NoCookies : public QNetworkCookieJar {
public:
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The manager has no parent, so the caller must delete it when the exchange ends. Its replies are
// its children and do not delete themselves, so they go with it unless released earlier. The
// manager takes ownership of the cookie jar.
QNetworkAccessManager* ephemeralManager() {
    auto* manager = new QNetworkAccessManager;
    manager->setCookieJar(new NoCookies);
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    return manager;
}

// The status stays 0 when no HTTP answer arrived, and an empty body is stored as no body at all.
struct ReplyResult {
    bool transportOK = false;
    int status = 0;
    QUrl url;
    std::optional<QByteArray> body;
    std::optional<QByteArray> contentType;
};

// Collects a reply's body up to `limit` bytes (one more aborts it) and hands the result over once.
void collect(QNetworkReply* reply, qint64 limit, std::function<void(ReplyResult)> done) {
    // Shared because both handlers below outlive this call and work on the same buffer and flag.
    auto buffer = std::make_shared<QByteArray>();
    auto overLimit = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, buffer, overLimit, limit] {
        // Asks for one byte more than the limit allows, which is how an oversized body shows. With
        // a limit of 10 and 8 bytes held, up to 3 are read; reaching 11 means too long.
        buffer->append(reply->read(limit + 1 - buffer->size()));
        // The flag is set before abort(), because abort() can emit finished() at once and that
        // handler reads the flag.
        if (buffer->size() > limit && !*overLimit) {
            *overLimit = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, buffer, overLimit, limit, done = std::move(done)] {
        // Picks up bytes not yet read when the reply finished. An aborted reply may already be
        // closed, so it is not read again.
        if (!*overLimit && reply->isOpen() && buffer->size() <= limit) buffer->append(reply->read(limit + 1 - buffer->size()));
        ReplyResult result;
        result.transportOK = reply->error() == QNetworkReply::NoError && !*overLimit && buffer->size() <= limit;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // After a redirect this is the final address, which the origin checks need.
        result.url = reply->url();
        if (!buffer->isEmpty()) result.body = *buffer;
        if (reply->hasRawHeader("Content-Type")) result.contentType = reply->rawHeader("Content-Type");
        done(result);
    });
}

// Limits the total time of an exchange, whereas the transfer timeout on a request only fires when
// no data moves. The owner is both parent and context of the timer, so deleting the owner also
// cancels the callback.
void startResourceTimer(QObject* owner, std::chrono::milliseconds limit, std::function<void()> onExpiry) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(onExpiry));
    timer->start(limit);
}

std::exception_ptr unavailable() { return std::make_exception_ptr(SupportSubmissionFailure()); }

// Yields nothing for a missing, empty or oversized body and for JSON that is not an object, so
// callers can look up members by name straight away.
std::optional<nlohmann::json> parseObject(const std::optional<QByteArray>& body) {
    if (!body || body->isEmpty() || body->size() > replyLimit) return std::nullopt;
    auto json = JsonReader::parse(std::string_view(body->constData(), size_t(body->size())));
    if (!json.is_object()) return std::nullopt;
    return json;
}

}  // namespace

// Assembles the summary from values that pass the checks above. Items that fail are dropped
// quietly; only a result above payloadLimit makes the call throw.
QByteArray payload(const SupportReport& report, const DiagnosticSnapshot* snapshot) {
    nlohmann::json fields = nlohmann::json::object();
    for (auto it = report.error.fields.constBegin(); it != report.error.fields.constEnd(); ++it) {
        if (passesField(it.key(), it.value())) fields[it.key().toStdString()] = it.value().toStdString();
    }

    nlohmann::json environment = nlohmann::json::object();
    environment["version"] = AppInfo::version().toStdString();
    const QString architecture = report.environment.value(QStringLiteral("architecture"));
    static const QStringList architectures = {QStringLiteral("arm64"), QStringLiteral("x86_64"), QStringLiteral("unknown")};
    // An unlisted architecture becomes "unknown" and is not dropped, so this key is present in
    // each payload.
    environment["architecture"] = architectures.contains(architecture) ? architecture.toStdString() : "unknown";
    DiagnosticDetails source = snapshot ? snapshot->environment : DiagnosticDetails{};
    // Inserted second, so the report wins over the snapshot: a build of 100 in the snapshot and
    // 101 in the report sends 101.
    for (auto it = report.environment.constBegin(); it != report.environment.constEnd(); ++it) source.insert(it.key(), it.value());
    for (const char* key : {"build", "os_version", "os_build", "translated", "source_revision", "pro_tools_version",
                            "reaper_version", "bridge_version"}) {
        const auto found = source.constFind(QLatin1String(key));
        if (found != source.constEnd() && passesEnvironment(QLatin1String(key), *found)) {
            environment[key] = found->toStdString();
        }
    }

    nlohmann::json nativeCodes = nlohmann::json::array();
    // Looks at the first three causes only. One that is refused is not replaced by a later one, so
    // fewer than three may be sent even when there are more.
    for (qsizetype index = 0; index < std::min<qsizetype>(3, report.error.causes.size()); ++index) {
        const auto& cause = report.error.causes[index];
        if (!SupportReport::AllowLists::domains().contains(cause.domain)) continue;
        if (cause.code < -largestExactInteger || cause.code > largestExactInteger) continue;
        nlohmann::json code = {{"domain", cause.domain.toStdString()}, {"code", cause.code}};
        // An extended code out of range loses just itself, while a main code out of range drops
        // the whole cause.
        if (cause.extendedCode && *cause.extendedCode >= -largestExactInteger && *cause.extendedCode <= largestExactInteger) {
            code["extended_code"] = *cause.extendedCode;
        }
        nativeCodes.push_back(code);
    }

    nlohmann::json object = {
        {"schema_version", 1},
        {"product", "Lumeret"},
        {"incident_id", incidentText(report.incidentID).toStdString()},
        {"occurred_at", DiagnosticClock::stamp(report.occurredAt).toStdString()},
        {"issue_code", report.issue.code.toStdString()},
        {"reason_code", rawValue(report.error.reason).toStdString()},
        {"area", rawValue(report.error.area).toStdString()},
        {"stage", rawValue(report.error.stage).toStdString()},
        {"evidence", report.error.evidence.toStdString()},
        {"context", report.context.toStdString()},
        {"environment", environment},
        {"native_codes", nativeCodes},
        {"fields", fields},
    };
    // Without a snapshot the member is absent; with one it is present even if no count passes.
    // Counts outside 0 to 10000000 are left out, not clamped.
    if (snapshot) {
        nlohmann::json counts = nlohmann::json::object();
        for (auto it = snapshot->counts.constBegin(); it != snapshot->counts.constEnd(); ++it) {
            if (SupportReport::AllowLists::events().contains(it.key()) && it.value() >= 0 && it.value() <= 10000000) {
                counts[it.key().toStdString()] = it.value();
            }
        }
        object["history_counts"] = counts;
    }
    const QByteArray bytes = QByteArray::fromStdString(JsonWriter::write(object));
    // The limit applies to the JSON bytes. The header in send() is about a third longer, since
    // base64 turns 3 bytes into 4 characters.
    if (bytes.size() > payloadLimit) throw SupportSubmissionFailure();
    return bytes;
}

// Falls back to a fixed identifier when the bundle has none, or one that is empty or not a string.
// The name is part of the key for stored secrets: a different result would make capability() miss
// the old ones and create new ones.
QString capabilityService() {
    const auto identifier = BundleInfo::main().object(QStringLiteral("CFBundleIdentifier"));
    const QString base = identifier && identifier->typeId() == QMetaType::QString && !identifier->toString().isEmpty()
                             ? identifier->toString()
                             : QStringLiteral("app.lumeret.Lumeret");
    return base + QStringLiteral(".support-capability.v1");
}

// Returns the secret of an incident, creating and storing it on first use, so the later download
// presents the one whose hash went with the upload. The 32 bytes become 43 characters of
// base64url, as the single padding sign is omitted. The store may block the calling thread.
QString capability(const QUuid& incidentID) {
    const QString account = incidentText(incidentID);
    SecretStore& store = SecretStore::shared();
    const auto lookup = store.read(capabilityService(), account);
    const auto textForm = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    if (lookup.status == SecretStore::Status::found) {
        // A stored item of the wrong length is an error and is not overwritten.
        if (lookup.data.size() != 32) throw SupportSubmissionFailure();
        return textForm(lookup.data);
    }
    // Only a clear "not found" may lead to a new secret. Creating one after a failed read could
    // replace or contradict the secret whose hash the service already holds.
    if (lookup.status != SecretStore::Status::notFound) throw SupportSubmissionFailure();
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills the whole uninitialised buffer: 32 bytes are eight 32-bit words.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    // The secret is handed out only once stored; otherwise an upload could carry a hash that no
    // later download can match.
    if (!store.add(capabilityService(), account, bytes)) throw SupportSubmissionFailure();
    return textForm(bytes);
}

// Hashes the 32 raw bytes, not their text form. The text is first turned back into standard
// base64: the two URL characters are swapped and one "=" is added, making 43 characters 44, a
// multiple of four.
QString capabilityHash(const QUuid& incidentID) {
    QString text = capability(incidentID);
    text.replace(u'-', u'+').replace(u'_', u'/');
    text += u'=';
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) throw SupportSubmissionFailure();
    return QString::fromLatin1(QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256).toHex());
}

// Returns a copy, so an exchange that has started keeps its endpoint and timeouts when the
// override changes.
Service service() {
    {
        std::lock_guard guard(serviceLock());
        if (serviceOverride()) return *serviceOverride();
    }
    Service value;
    value.endpoint = AppInfo::serviceURL();
    return value;
}

void setServiceForTesting(std::optional<Service> value) {
    std::lock_guard guard(serviceLock());
    serviceOverride() = std::move(value);
}

bool isAcceptableEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty()) return false;
    if (endpoint.scheme() == QLatin1String("https")) return true;
    if (endpoint.scheme() != QLatin1String("http")) return false;
    const QHostAddress address(endpoint.host());
    return endpoint.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

bool available() { return isAcceptableEndpoint(service().endpoint); }

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// The upload counts as received only with status 202, an answer from the endpoint's own origin and
// a body that names this incident in its lower-case form.
bool acceptsUpload(int status, const QUrl& replyURL, const QUrl& endpoint, const std::optional<QByteArray>& body,
                   const QString& incident) {
    if (status != 202 || !sameOrigin(replyURL, endpoint)) return false;
    const auto json = parseObject(body);
    if (!json) return false;
    // One value that is not a string refuses the whole reply. This also means the string
    // conversion below cannot meet another type and throw.
    for (const auto& [key, value] : json->items()) {
        if (!value.is_string()) return false;
    }
    const auto text = [&](const char* key) {
        const auto it = json->find(key);
        return it == json->end() ? std::string() : it->get<std::string>();
    };
    return json->contains("status") && text("status") == "received" && json->contains("incident_id") &&
           QString::fromStdString(text("incident_id")) == incident;
}

// Returns the grant from the ownership reply, or nothing if a check fails. Unlike acceptsUpload(),
// it tolerates further members of other types.
std::optional<QString> acceptedGrant(int status, const QUrl& replyURL, const QUrl& endpoint,
                                     const std::optional<QByteArray>& body, const QString& incident) {
    if (status != 200 || !sameOrigin(replyURL, endpoint)) return std::nullopt;
    const auto json = parseObject(body);
    if (!json || json->empty()) return std::nullopt;
    const auto id = json->find("incident_id");
    const auto grant = json->find("grant");
    if (id == json->end() || !id->is_string() || QString::fromStdString(id->get<std::string>()) != incident) {
        return std::nullopt;
    }
    if (grant == json->end() || !grant->is_string()) return std::nullopt;
    const QString value = QString::fromStdString(grant->get<std::string>());
    // The grant goes into a header: 43 characters of base64url and nothing else.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    // The length is tested as well because "$" also matches before a final line break, so 43
    // characters and a newline would satisfy the pattern alone.
    if (value.size() != 43 || !safe.match(value).hasMatch()) return std::nullopt;
    return value;
}

bool acceptsDownload(int status, const QUrl& replyURL, const QUrl& endpoint, const std::optional<QByteArray>& contentType,
                     const QByteArray& body) {
    // The content type must match exactly, so one with parameters added is refused. The four bytes
    // are the signature that opens a ZIP file with at least one entry.
    return status == 200 && sameOrigin(replyURL, endpoint) && contentType && *contentType == "application/zip" &&
           !body.isEmpty() && body.size() <= archiveLimit && body.startsWith(QByteArray("PK\x03\x04", 4));
}

// Problems found before the request starts are thrown and the completion is not called; after that
// the outcome arrives through the completion, with a null error for success. The calling thread
// needs a running event loop. The returned pointer allows the upload to be aborted, which is
// reported as a failure, and turns null once the reply is deleted.
QPointer<QNetworkReply> send(const QByteArray& payloadBytes, const std::filesystem::path& archive,
                             const QUuid& incidentID, SendCompletion completion) {
    const Service current = service();
    if (!isAcceptableEndpoint(current.endpoint)) throw SupportSubmissionFailure();
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(archive, sizeError);
    // A size that cannot be read becomes 0 and is refused by the same range check as an empty
    // archive.
    const int64_t bytes = sizeError ? 0 : static_cast<int64_t>(size);
    if (bytes < 1 || bytes > archiveLimit) throw SupportSubmissionFailure();
    // The file is read here for its checksum and again during the upload, so it must not change in
    // between.
    const QString archiveChecksum = DiagnosticPackage::checksum(archive);
    const QString incident = incidentText(incidentID);

    QNetworkRequest request(below(current.endpoint, QStringLiteral("v2/support/reports")));
    request.setRawHeader("Content-Type", "application/zip");
    // Base64 keeps the JSON on one line of plain ASCII, as a header value needs.
    request.setRawHeader("X-Support-Report", payloadBytes.toBase64());
    request.setRawHeader("X-Archive-SHA256", archiveChecksum.toLatin1());
    request.setRawHeader("X-Support-Capability-SHA256", capabilityHash(incidentID).toLatin1());
    request.setRawHeader("Content-Length", QByteArray::number(bytes));
    request.setTransferTimeout(static_cast<int>(current.uploadTimeout.count()));

    auto file = std::make_unique<QFile>(QString::fromStdString(archive.string()));
    // Opened before the manager exists, so a throw here leaves nothing behind to clean up.
    if (!file->open(QIODevice::ReadOnly)) throw NativeError::fileRead(errno);
    QNetworkAccessManager* manager = ephemeralManager();
    QNetworkReply* reply = manager->post(request, file.get());
    // The upload reads from the file as it goes, so the file must live as long as the reply, which
    // now owns it.
    file.release()->setParent(reply);
    startResourceTimer(reply, current.uploadResourceTimeout, [reply] { reply->abort(); });
    const QUrl endpoint = current.endpoint;
    collect(reply, replyLimit, [manager, endpoint, incident, completion = std::move(completion)](ReplyResult result) {
        const bool accepted = result.transportOK && acceptsUpload(result.status, result.url, endpoint, result.body, incident);
        // Deletion is deferred because this runs inside a signal of the manager's own reply. It
        // then takes the reply, the file and the timer along.
        manager->deleteLater();
        MainQueue::post([accepted, completion] { completion(accepted ? nullptr : unavailable()); });
    });
    return reply;
}

// Runs two exchanges in turn: the first trades the secret for a grant, the second fetches the
// archive with it. Nothing is thrown for a refused endpoint or an unreadable secret; the
// completion receives that error on the main queue, like the other outcomes.
void download(const QUuid& incidentID, DownloadCompletion completion) {
    const Service current = service();
    QString capabilityText;
    try {
        if (!isAcceptableEndpoint(current.endpoint)) throw SupportSubmissionFailure();
        capabilityText = capability(incidentID);
    } catch (...) {
        MainQueue::post([completion, error = std::current_exception()] { completion(std::nullopt, error); });
        return;
    }
    const QString incident = incidentText(incidentID);
    QNetworkAccessManager* manager = ephemeralManager();
    // The timer belongs to the manager, so one limit covers both exchanges together. Aborting the
    // reply in progress makes it finish, and collect() then leads to the failure path.
    startResourceTimer(manager, current.downloadResourceTimeout, [manager] {
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) reply->abort();
    });
    // Shared ending for both exchanges. The details of the reply are dropped and the caller gets
    // the general submission failure.
    const auto fail = [manager, completion] {
        manager->deleteLater();
        MainQueue::post([completion] { completion(std::nullopt, unavailable()); });
    };

    QNetworkRequest ownership(below(current.endpoint, QStringLiteral("v2/support/owner/") + incident));
    ownership.setRawHeader("Content-Type", "application/json");
    ownership.setTransferTimeout(static_cast<int>(current.ownershipTimeout.count()));
    const QByteArray body = QByteArray::fromStdString(nlohmann::json{{"capability", capabilityText.toStdString()}}.dump());
    QNetworkReply* owner = manager->post(ownership, body);
    const QUrl endpoint = current.endpoint;
    collect(owner, replyLimit, [=](ReplyResult result) {
        // Replies do not delete themselves here, so this one is released early instead of being
        // kept through the archive transfer.
        owner->deleteLater();
        const auto grant = result.transportOK ? acceptedGrant(result.status, result.url, endpoint, result.body, incident)
                                              : std::nullopt;
        if (!grant) return fail();
        QNetworkRequest fetch(below(endpoint, QStringLiteral("v2/support/download/") + incident));
        // acceptedGrant() has limited the grant to characters that cannot break out of a header
        // line.
        fetch.setRawHeader("Authorization", "Bearer " + grant->toLatin1());
        fetch.setTransferTimeout(static_cast<int>(current.downloadTimeout.count()));
        QNetworkReply* archive = manager->get(fetch);
        // The first reply was capped at replyLimit; this one may grow to archiveLimit and is held
        // in memory in full.
        collect(archive, archiveLimit, [=](ReplyResult fetched) {
            const QByteArray bytes = fetched.body.value_or(QByteArray());
            if (!fetched.transportOK || !acceptsDownload(fetched.status, fetched.url, endpoint, fetched.contentType, bytes)) {
                return fail();
            }
            manager->deleteLater();
            // The bytes are captured by value, so they outlast the manager and its reply.
            MainQueue::post([completion, bytes] { completion(bytes, nullptr); });
        });
    });
}

}  // namespace SupportSubmission
}  // namespace lumeret
