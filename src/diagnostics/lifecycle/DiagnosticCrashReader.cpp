/*
 * Turns a crash report on disk into a small set of filtered details. The folder comes from a
 * preference, its newest regular files are tried in turn, and the first one that parses as a
 * report of this program supplies the summary. Names taken from a report are copied when they
 * match a fixed list, and numbers and UUIDs when they pass a range or format check, so free text
 * from the report does not reach the result. Failure at any stage of reading is expressed as a
 * single "unavailable" detail, which is also how the folder scan knows to move on to the next
 * file.
 */
#include "diagnostics/lifecycle/DiagnosticCrashReader.h"
#include "diagnostics/lifecycle/DiagnosticCrashReader.h"
#include "platform/JsonReader.h"

#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "platform/Preferences.h"

#include <QSet>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

namespace lumeret {
namespace {

// In bytes, 4 MiB. It bounds both the file read in latest() and the UTF-8 form of the text in
// parse(); a report of exactly this size is still accepted.
constexpr qsizetype reportLimit = 4194304;
constexpr size_t frameLimit = 24;
// Highest thread number reported as a detail. Frame lookup does not use it and checks the number
// against the report's own thread list instead.
constexpr int64_t threadLimit = 9999;
// The newest reports examined in a folder; older ones are never opened.
constexpr size_t examinedReports = 64;

// Like the lists below, built on the first call and then shared. Matching is exact and
// case-sensitive, and a report whose process is not listed here is refused whole.
const QSet<QString>& processNames() {
    static const QSet<QString> names = {QStringLiteral("Lumeret")};
    return names;
}

const QSet<QString>& exceptionTypes() {
    static const QSet<QString> types = {
        QStringLiteral("EXC_BAD_ACCESS"), QStringLiteral("EXC_CRASH"),    QStringLiteral("EXC_BAD_INSTRUCTION"),
        QStringLiteral("EXC_RESOURCE"),   QStringLiteral("EXC_BREAKPOINT"), QStringLiteral("EXC_GUARD"),
        QStringLiteral("EXC_SOFTWARE"),
    };
    return types;
}

const QSet<QString>& signalNames() {
    // The trailing underscore keeps the name clear of Qt's `signals` macro.
    static const QSet<QString> signals_ = {
        QStringLiteral("SIGSEGV"), QStringLiteral("SIGABRT"), QStringLiteral("SIGILL"), QStringLiteral("SIGBUS"),
        QStringLiteral("SIGTRAP"), QStringLiteral("SIGKILL"), QStringLiteral("SIGTERM"),
    };
    return signals_;
}

// Frames in other images are left out of the summary, so adding a name here makes its frames and
// image UUID appear there.
const QSet<QString>& imageNames() {
    static const QSet<QString> names = {QStringLiteral("Lumeret"), QStringLiteral("RoverEvavoz"),
                                        QStringLiteral("PTSLC_CPP")};
    return names;
}

// latest() recognises a refused report by this exact value, so the two must change together.
DiagnosticDetails unavailable() { return {{QStringLiteral("availability"), QStringLiteral("unavailable")}}; }

// Returns the string under the key if the list contains it. A missing key, a value of another type
// and an unlisted string all give nothing, so callers cannot tell them apart.
std::optional<QString> listedText(const nlohmann::json& object, const char* key, const QSet<QString>& list) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    const QString value = QString::fromStdString(found->get<std::string>());
    return list.contains(value) ? std::optional(value) : std::nullopt;
}

// A JSON integer as a signed value; nothing for fractions, other kinds and unsigned values past the range.
std::optional<int64_t> integer(const nlohmann::json& value) {
    // Must be tested first: is_number_integer() is also true for unsigned values, and reading
    // 9223372036854775808 as signed would not keep its value.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    return std::nullopt;
}

// An empty array passes; the index checks in readFrames() then reject every index into it.
bool isListOfObjects(const nlohmann::json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const nlohmann::json& entry) { return entry.is_object(); });
}

// Adds the frames of the faulting thread to the result. Missing or malformed lists end it early
// without an error, leaving the details gathered so far in place.
void readFrames(const nlohmann::json& report, DiagnosticDetails& result) {
    const auto images = report.find("usedImages");
    const auto threads = report.find("threads");
    const auto faulting = report.find("faultingThread");
    if (images == report.end() || !isListOfObjects(*images) || threads == report.end() || !isListOfObjects(*threads) ||
        faulting == report.end()) {
        return;
    }
    const auto index = integer(*faulting);
    if (!index || *index < 0 || static_cast<uint64_t>(*index) >= threads->size()) {
        return;
    }
    const auto& thread = (*threads)[static_cast<size_t>(*index)];
    const auto frames = thread.find("frames");
    if (frames == thread.end() || !isListOfObjects(*frames)) {
        return;
    }
    // The cap counts positions in the stack, not frames kept, so skipped frames use up places: at
    // most frames 0 to 23 are looked at.
    const size_t count = std::min(frameLimit, frames->size());
    for (size_t n = 0; n < count; ++n) {
        const auto& frame = (*frames)[n];
        const auto imageIndexValue = frame.find("imageIndex");
        if (imageIndexValue == frame.end()) {
            continue;
        }
        const auto imageIndex = integer(*imageIndexValue);
        if (!imageIndex || *imageIndex < 0 || static_cast<uint64_t>(*imageIndex) >= images->size()) {
            continue;
        }
        const auto& image = (*images)[static_cast<size_t>(*imageIndex)];
        const auto name = listedText(image, "name", imageNames());
        if (!name) {
            continue;
        }
        const auto offset = frame.find("imageOffset");
        if (offset == frame.end() || !offset->is_number_unsigned()) {
            continue;
        }
        // The position in the original stack, not a running count. If frame 1 is skipped, the keys
        // are frame_0 and frame_2, and the gap shows that something was left out.
        const QString position = QString::number(n);
        // Image name and decimal offset: frame 2 in Lumeret at offset 4660 gives frame_2 =
        // "Lumeret+4660".
        result.insert(QStringLiteral("frame_") + position,
                      *name + QLatin1Char('+') + QString::number(offset->get<uint64_t>()));
        // The UUID is optional; without a well-formed one the frame entry stays and only its
        // image_uuid_ entry is missing.
        const auto uuid = image.find("uuid");
        if (uuid != image.end() && uuid->is_string()) {
            const QString uuidText = QString::fromStdString(uuid->get<std::string>());
            if (DiagnosticText::isUUID(uuidText)) {
                result.insert(QStringLiteral("image_uuid_") + position, uuidText);
            }
        }
    }
}

}  // namespace

// Expects a first line that is skipped unread, followed by the JSON report from the first line
// feed to the end. Text without a line feed is refused. Once the process name matches, the
// remaining fields are optional: each that fails its check is omitted, and the result is still
// "available_filtered".
DiagnosticDetails DiagnosticCrashReader::parse(const QString& text) {
    try {
        const QByteArray bytes = text.toUtf8();
        if (bytes.size() > reportLimit) {
            return unavailable();
        }
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0) {
            return unavailable();
        }
        const auto report = JsonReader::parse(std::string_view(bytes.constData() + lineFeed + 1, size_t(bytes.size() - lineFeed - 1)));
        if (!report.is_object() || report.empty()) {
            return unavailable();
        }
        if (!listedText(report, "procName", processNames())) {
            return unavailable();
        }
        DiagnosticDetails result {{QStringLiteral("availability"), QStringLiteral("available_filtered")}};
        const auto exception = report.find("exception");
        if (exception != report.end() && exception->is_object()) {
            if (const auto type = listedText(*exception, "type", exceptionTypes())) {
                result.insert(QStringLiteral("exception"), *type);
            }
            if (const auto signal = listedText(*exception, "signal", signalNames())) {
                result.insert(QStringLiteral("signal"), *signal);
            }
        }
        const auto faulting = report.find("faultingThread");
        if (faulting != report.end()) {
            const auto thread = integer(*faulting);
            if (thread && *thread >= 0 && *thread <= threadLimit) {
                result.insert(QStringLiteral("faulting_thread"), QString::number(*thread));
            }
        }
        readFrames(report, result);
        return result;
    } catch (...) {
        // Only allocation can fail here; a report that cannot be read is no report.
        return unavailable();
    }
}

// An unset and an empty preference both mean no folder. Whether the folder exists is not checked
// here; latest() finds no candidates in one it cannot open.
std::optional<std::filesystem::path> DiagnosticCrashReader::configuredFolder(const Preferences& preferences) {
    const auto folder = preferences.string(folderPreferenceKey);
    if (!folder || folder->isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(folder->toStdString());
}

DiagnosticDetails DiagnosticCrashReader::latest(const std::filesystem::path& folder) {
    struct Candidate {
        std::filesystem::path path;
        double modified = 0.0;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing. If listing fails
    // midway, the candidates found so far are still used.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        // lstat describes a symbolic link itself rather than its target, so links are skipped
        // along with directories and other special files.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        candidates.push_back({it->path(), static_cast<double>(info.st_mtim.tv_sec) +
                                              static_cast<double>(info.st_mtim.tv_nsec) / 1e9});
    }
    // Newest first, so that the cut below drops the oldest files and the loop returns the latest
    // usable report.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    if (candidates.size() > examinedReports) {
        candidates.resize(examinedReports);
    }
    for (const Candidate& candidate : candidates) {
        QByteArray data;
        try {
            data = DiagnosticStore::readData(candidate.path, reportLimit);
        } catch (...) {
            continue;  // unreadable, or larger than any report we read
        }
        if (data.contains('\0')) {
            continue;
        }
        // Stateless makes a multi-byte sequence cut off at the end of the data count as an error
        // instead of being held for a later call. The error flag is meaningful only after the
        // conversion on the next line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(data);
        if (decoder.hasError()) {
            continue;
        }
        DiagnosticDetails summary = parse(text);
        if (summary.value(QStringLiteral("availability")) != QLatin1String("unavailable")) {
            return summary;
        }
    }
    return unavailable();
}

}  // namespace lumeret
