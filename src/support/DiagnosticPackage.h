#pragma once

#include "diagnostics/SupportReport.h"
#include "platform/NativeError.h"

#include <QString>

#include <chrono>
#include <exception>
#include <filesystem>

namespace lumeret {

class DiagnosticSnapshot;

// The support archive: "support-report.txt", "diagnostic.json", "events.jsonl" and "manifest.json".
namespace DiagnosticPackage {

inline constexpr int64_t validationMissingMandatoryProperty = 1570;
inline constexpr qsizetype reviewedTextLimit = 131072;
inline constexpr int64_t contentLimit = 67043328;
inline constexpr int64_t archiveLimit = 67108864;
inline constexpr qsizetype previewLimit = 131072;

// Builds the archive in a private temporary folder and puts it at `destination` with one rename,
// replacing a file already there. Blocks up to the compression time limit; call off the main thread.
// Throws NativeError (file domain: validationMissingMandatoryProperty for a reviewed text that adds
// or changes lines, is empty or too long; fileReadTooLarge over a limit; else the cause), or
// DiagnosticFailure (support, export) when the compression fails or runs out of time. A failed call leaves the destination as it was.
void save(const SupportReport& report, const DiagnosticSnapshot* snapshot, const QString& reviewedText,
          const QString& originalText, bool includeHistory, const DiagnosticDetails& crash,
          const std::filesystem::path& destination,
          std::chrono::milliseconds compressionLimit = std::chrono::seconds(30));

// Lower-case hexadecimal SHA-256 of a file, read in 64 KiB chunks. Throws NativeError.
QString checksum(const std::filesystem::path& file);

// The review listing of the four members, each with its size and a UTF-8 preview of at most 128 KiB.
// Throws NativeError (file domain, fileReadCorruptFile) when the archive or a member cannot be read.
QString reviewListing(const std::filesystem::path& archive);

}  // namespace DiagnosticPackage
}  // namespace lumeret
