#pragma once

#include "diagnostics/SupportReport.h"

#include <QByteArray>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkReply;

namespace lumeret {

class DiagnosticSnapshot;

// The one failure of the support service code.
class SupportSubmissionFailure : public std::runtime_error {
public:
    SupportSubmissionFailure();
    static QString description();
};

// The support service: the payload that travels with an archive, the per-incident capability kept in
// the secret store, and the upload, ownership and download requests.
namespace SupportSubmission {

inline constexpr qsizetype payloadLimit = 32768;
inline constexpr qsizetype replyLimit = 4096;
inline constexpr int64_t archiveLimit = 67108864;

// The allow-listed JSON summary of a report (compact, sorted keys). Throws SupportSubmissionFailure
// when it is longer than 32 KiB; JsonWriterError passes through.
QByteArray payload(const SupportReport& report, const DiagnosticSnapshot* snapshot);

// The secret-store service of capabilities.
QString capabilityService();
// The incident's capability as 43 characters of unpadded base64url, created and stored on first use.
// Throws SupportSubmissionFailure when the store is locked, absent or holds a malformed item.
QString capability(const QUuid& incidentID);
// Lower-case hexadecimal SHA-256 of the capability's 32 bytes.
QString capabilityHash(const QUuid& incidentID);

// Where requests go and how long they may take. The endpoint must be https; plain http is accepted
// for loopback hosts only, so tests can run a local server.
struct Service {
    QUrl endpoint;
    std::chrono::milliseconds uploadTimeout{120000};
    std::chrono::milliseconds uploadResourceTimeout{180000};
    std::chrono::milliseconds ownershipTimeout{30000};
    std::chrono::milliseconds downloadTimeout{180000};
    std::chrono::milliseconds downloadResourceTimeout{180000};
};
// The application's service (AppInfo::serviceURL) unless tests set one.
Service service();
void setServiceForTesting(std::optional<Service> service);
// True for https, and for http on a loopback host.
bool isAcceptableEndpoint(const QUrl& endpoint);
// Whether reports can be sent at all: the service() has an acceptable endpoint. A build without a
// service (or with an unusable address) has none, and sending can never succeed.
bool available();
// Scheme, host and port equal (default ports filled in).
bool sameOrigin(const QUrl& a, const QUrl& b);

// Reply rules, as pure checks. `body` is empty when the reply had none.
bool acceptsUpload(int status, const QUrl& replyURL, const QUrl& endpoint, const std::optional<QByteArray>& body,
                   const QString& incident);
// The grant, or nothing.
std::optional<QString> acceptedGrant(int status, const QUrl& replyURL, const QUrl& endpoint,
                                     const std::optional<QByteArray>& body, const QString& incident);
bool acceptsDownload(int status, const QUrl& replyURL, const QUrl& endpoint, const std::optional<QByteArray>& contentType,
                     const QByteArray& body);

// Main thread. Uploads the archive with the payload; the completion runs once on the main queue with
// nullptr on success or a SupportSubmissionFailure. Throws (before any request) when the archive size
// is outside 1 … 64 MiB, the endpoint is unusable, or the checksum or capability cannot be had.
// Abort the returned reply to cancel; the completion then reports a failure.
using SendCompletion = std::function<void(std::exception_ptr error)>;
QPointer<QNetworkReply> send(const QByteArray& payload, const std::filesystem::path& archive, const QUuid& incidentID,
                             SendCompletion completion);

// Main thread. Proves ownership and fetches the archive; the completion runs once on the main queue.
using DownloadCompletion = std::function<void(std::optional<QByteArray> archive, std::exception_ptr error)>;
void download(const QUuid& incidentID, DownloadCompletion completion);

}  // namespace SupportSubmission
}  // namespace lumeret
