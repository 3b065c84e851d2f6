#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

class Preferences;

// Reduces a crash report (one header line, a line feed, then a JSON body) to a privacy-safe summary:
// only values from closed lists and numbers leave it.
class DiagnosticCrashReader {
public:
    // Always holds "availability": "unavailable" (then alone) or "available_filtered", with
    // "exception", "signal", "faulting_thread" and "frame_N" / "image_uuid_N" when allowed. Never fails.
    static DiagnosticDetails parse(const QString& text);

    // The preference naming the folder crash reports are read from; the system keeps none here.
    static inline const QString folderPreferenceKey = QStringLiteral("Lumeret.CrashReportFolder");
    // That folder, when the preference holds a non-empty text.
    static std::optional<std::filesystem::path> configuredFolder(const Preferences& preferences);

    // The summary of the newest report of this application among the regular files of the folder;
    // a huge, binary, malformed or foreign report is skipped. "unavailable" when none qualifies.
    static DiagnosticDetails latest(const std::filesystem::path& folder);
};

}  // namespace lumeret
