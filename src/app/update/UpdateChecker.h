#pragma once

#include "app/update/ReleaseManifest.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace lumeret {

// Fetches the release manifest and decides whether to believe it. Stateless.
class UpdateChecker {
public:
    static constexpr qint64 maximumBodyBytes = 65536;
    static constexpr std::chrono::milliseconds defaultTimeout {6000};

    // A trusted manifest, or the error to report.
    using Result = std::variant<ReleaseManifest, std::exception_ptr>;

    struct Options {
        // The service endpoint; empty means the application's (AppInfo::serviceURL()).
        QUrl serviceURL;
        QString version;  // empty: AppInfo::version()
        std::chrono::milliseconds timeout = defaultTimeout;
    };

    // "latest.json" under the service endpoint.
    static QUrl manifestURL(const QUrl& serviceURL);

    // One GET of the manifest; returns at once. The completion runs exactly once, on the main thread.
    // Main thread only.
    static void fetch(std::function<void(Result)> completion) { fetch(Options {}, std::move(completion)); }
    static void fetch(const Options& options, std::function<void(Result)> completion);

    // The trust rules, against the service endpoint's host.
    static bool isTrusted(const ReleaseManifest& manifest, const QUrl& serviceURL);
    static bool isTrusted(const ReleaseManifest& manifest);
    // Whether the URL is an https download on the service host with exactly the expected path.
    static bool isTrustedDownload(const QUrl& url, const QString& expectedPath, const QUrl& serviceURL);
    static bool isNewer(const QString& candidate, const QString& installed);
    static bool isNewerBuild(const std::optional<QString>& candidate, const std::optional<QString>& installed);
    static std::optional<std::vector<int64_t>> versionParts(const QString& text);
};

}  // namespace lumeret
