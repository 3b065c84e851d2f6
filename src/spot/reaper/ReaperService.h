#pragma once

#include "diagnostics/DiagnosticBatch.h"
#include "spot/reaper/ReaperLauncher.h"
#include "spot/reaper/ReaperSpotContext.h"

#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lumeret {

// Places a rendered sound into REAPER. REAPER offers no connection, so each request writes a Lua
// script into the scratch folder, has the launcher hand it to REAPER and polls for the result file
// the script writes back. One instance for the run; requests run one at a time on the REAPER queue.
class ReaperService {
public:
    static inline const QString bundleIdentifier = QStringLiteral("com.cockos.reaper");
    static constexpr double requestTimeout = 5.0;
    static constexpr double pollInterval = 0.05;

    using CaptureResult = std::variant<ReaperSpotContext, std::exception_ptr>;
    using CaptureCompletion = std::function<void(const CaptureResult&)>;
    // A null error is success.
    using SpotCompletion = std::function<void(std::exception_ptr error)>;

    struct Options {
        // Empty: "ReaperBridge" in the per-user caches folder.
        QString scratchDirectory;
        // Default: a process of REAPER's runs (/proc scan).
        std::function<bool()> isRunning;
        ReaperLauncher launcher;
        // Each of the two waits (launcher, answer) in seconds.
        double timeout = requestTimeout;
    };

    ReaperService();
    explicit ReaperService(Options options);
    // Queued requests that have not started end without calling their completion.
    ~ReaperService();
    ReaperService(const ReaperService&) = delete;
    ReaperService& operator=(const ReaperService&) = delete;

    const QString& scratchDirectory() const;
    // Asked again at every call.
    bool isRunning() const;

    // Main thread. REAPER's edit cursor and whether a track is selected; the destination does not
    // change the capture. The completion runs on the main queue, except the not-running answer,
    // which comes at once on the calling thread.
    void captureSpotContext(DiagnosticSpotDestination destination, const std::optional<QString>& diagnosticParentID,
                            CaptureCompletion completion);
    // Main thread. Inserts the file at the context's cursor on the selected track, or on a new track
    // appended at the end. Completions as for the capture.
    void spot(const std::filesystem::path& fileURL, const ReaperSpotContext& context,
              DiagnosticSpotDestination destination, SpotCompletion completion);

    // The Lua string literal of a text's UTF-8 bytes.
    static QString luaString(const QString& text);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumeret
