/*
 * Hands out the next number for a source name within a session and keeps the count in a small JSON
 * file per pair. A reservation hashes session and name into a file name, reads the old count, adds
 * one and writes the file before it returns the number. Oversized, unrecognised or exhausted
 * counters raise an error instead of restarting, while known older forms restart at one. When the
 * write adds a file or replaces an older form, the folder is pruned, and the file just written is
 * exempt.
 */
#include "spot/legacy/LegacySpotCounterStore.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/NativeError.h"
#include "platform/Storage.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {

namespace {

// One byte over the folder limit, so a single file given this size is enough to put the total over
// it, and adding it up stays far from overflow.
constexpr int64_t unknownOrHugeSize = LegacySpotCounterStore::maximumFolderSize + 1;

const QString tooLargeMessage = QStringLiteral("Saved Spot name counter is too large. Nothing was spotted.");
const QString unreadableMessage = QStringLiteral("Could not read the saved Spot name counter. Nothing was spotted.");
const QString advanceMessage = QStringLiteral("Could not advance the saved Spot name counter. Nothing was spotted.");
const QString saveMessage = QStringLiteral("Could not save the Spot name counter. Nothing was spotted.");

// Names that differ only in letter case or in characters the sanitizing replaces share one counter.
QString digest(const QString& sessionKey, const QString& sourceName) {
    QByteArray input = QByteArrayLiteral("name-v2");
    input += sessionKey.toUtf8();
    // The zero byte marks where the session ends; without it session "a" with name "bc" would hash
    // like session "ab" with name "c".
    input += '\0';
    input += ProToolsName::sanitized(sourceName).toLower().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

bool isASCIIDigits(const std::string& text, size_t minimum, size_t maximum) {
    return text.size() >= minimum && text.size() <= maximum &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The unsigned case comes first because the JSON library also reports unsigned values as integers,
// and a large one read as int64_t could turn negative.
bool isPositiveInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() > 0;
    return value.is_number_integer() && value.get<int64_t>() > 0;
}

// The current form {"sequence": n > 0}, or 0 for an older form the counter restarts from.
std::optional<int64_t> countFromContent(const QByteArray& bytes) {
    const auto json = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (json.is_object()) {
        if (json.size() == 1 && json.contains("sequence")) {
            const auto& value = json.at("sequence");
            // The upper limit is checked before the conversion, so a stored number above the
            // int64_t range is not accepted as a count.
            if (value.is_number_integer() && isPositiveInteger(value) &&
                (!value.is_number_unsigned() ||
                 value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())))
                return value.get<int64_t>();
        }
        // An object such as {"123456": 3} counts as older, and so does an empty object, since
        // there is no item to fail the test. {"sequence": 0} does not, because its key is not made
        // of digits, and it ends as unreadable.
        const bool older = std::all_of(json.items().begin(), json.items().end(), [](const auto& item) {
            return isASCIIDigits(item.key(), 6, 12) && isPositiveInteger(item.value());
        });
        if (older) return 0;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // The other older form is a bare number of 11 to 13 digits, with surrounding white space
    // allowed.
    if (!decoder.hasError() && isASCIIDigits(text.trimmed().toStdString(), 11, 13)) return 0;
    return std::nullopt;
}

int64_t readCount(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw NativeError::fileRead(errno);
    // Rejects an oversized file before it is opened.
    if (info.st_size > LegacySpotCounterStore::maximumFileSize) throw PTSLError::execution(tooLargeMessage);
    QFile handle(QString::fromStdString(file.string()));
    if (!handle.open(QIODevice::ReadOnly)) throw NativeError::fileRead(EACCES, handle.errorString());
    // Capped read: the file may have grown since it was measured.
    const QByteArray bytes = handle.read(LegacySpotCounterStore::maximumFileSize + 1);
    if (handle.error() != QFileDevice::NoError) throw NativeError::fileRead(EIO, handle.errorString());
    if (bytes.size() > LegacySpotCounterStore::maximumFileSize) throw PTSLError::execution(tooLargeMessage);
    const auto count = countFromContent(bytes);
    if (!count) throw PTSLError::execution(unreadableMessage);
    return *count;
}

struct CounterEntry {
    std::filesystem::path path;
    struct timespec modified {};
    int64_t size = 0;
};

// Removes counter files, the larger than a counter may be first and then the oldest, until the folder
// holds at most maximumEntries files and maximumFolderSize bytes. Hidden files, other extensions and
// folders are never counted or removed.
void prune(const std::filesystem::path& directory, const std::filesystem::path& keeping, int maximumEntries) {
    // The kept file is included in count and total but never becomes a candidate, so it survives
    // even when the limits cannot otherwise be met.
    std::vector<CounterEntry> candidates;
    int64_t count = 0;
    int64_t total = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) throw NativeError::fromErrorCode(error);
    // A failed increment moves the iterator to the end and sets the error, which is why the error
    // is examined after the loop.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        if (name.starts_with('.') || path.extension() != ".txt") continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            throw NativeError::fileRead(errno);
        }
        if (S_ISDIR(info.st_mode)) continue;
        // A negative or very large size is replaced, so the sum below works with bounded positive
        // values.
        const int64_t size = info.st_size >= 0 && info.st_size <= LegacySpotCounterStore::maximumFolderSize
                                 ? int64_t(info.st_size)
                                 : unknownOrHugeSize;
        ++count;
        total += size;
        if (path.filename() != keeping.filename()) candidates.push_back({path, info.st_mtim, size});
    }
    if (error) throw NativeError::fromErrorCode(error);

    std::stable_sort(candidates.begin(), candidates.end(), [](const CounterEntry& a, const CounterEntry& b) {
        const bool aLarge = a.size > LegacySpotCounterStore::maximumFileSize;
        const bool bLarge = b.size > LegacySpotCounterStore::maximumFileSize;
        // Size class decides before age: a newer file over the single-file limit goes before an
        // older one of normal size.
        if (aLarge != bLarge) return aLarge;
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        return a.modified.tv_nsec < b.modified.tv_nsec;
    });
    for (const CounterEntry& candidate : candidates) {
        // Both limits are tested before each removal, so pruning stops as soon as they hold. With
        // five files and a maximum of three, two go if the remaining bytes fit.
        if (count <= maximumEntries && total <= LegacySpotCounterStore::maximumFolderSize) break;
        // Another reservation's pruning may have taken it already.
        if (::unlink(candidate.path.c_str()) != 0 && errno != ENOENT) throw NativeError::fileWrite(errno);
        // Also applied when the file had already vanished, because it was included in the totals
        // during the scan.
        total -= candidate.size;
        --count;
    }
}

}  // namespace

std::filesystem::path LegacySpotCounterStore::counterDirectory(const std::filesystem::path& supportDirectory) {
    return supportDirectory / "SpotNameCounters";
}

int64_t LegacySpotCounterStore::reserve(const QString& sessionKey, const QString& sourceName,
                                        const std::filesystem::path& supportDirectory, int maximumEntries) {
    const std::filesystem::path directory = counterDirectory(supportDirectory);
    const std::filesystem::path file = directory / (digest(sessionKey, sourceName).toStdString() + ".txt");

    std::error_code error;
    // A missing file is no error: stored stays 0 and the first number handed out is 1.
    const bool existed = std::filesystem::exists(file, error);
    if (error) throw NativeError::fromErrorCode(error);
    int64_t stored = 0;
    if (existed) {
        stored = readCount(file);
        // Checked before adding one, since signed overflow is undefined behaviour.
        if (stored == std::numeric_limits<int64_t>::max()) throw PTSLError::execution(advanceMessage);
    }
    const int64_t next = stored + 1;

    std::filesystem::create_directories(directory, error);
    if (error) throw NativeError::fromErrorCode(error);

    // This is exactly the form countFromContent accepts as current; a count of 8 gives the 14
    // bytes {"sequence":8}.
    const std::string data = "{\"sequence\":" + std::to_string(next) + "}";
    if (int64_t(data.size()) > maximumFileSize) throw PTSLError::execution(saveMessage);

    // Looked up again because the file may have been removed since the first test, in which case
    // the write adds a new entry to the folder.
    const bool existsBeforeWrite = std::filesystem::exists(file, error);
    // The new count is stored before any pruning. If pruning then throws, the caller gets no
    // number, and the next reservation continues after the stored one, leaving a gap instead of a
    // repeat.
    FileOps::atomicWrite(file, data);
    // Advancing an existing counter leaves the folder as it is; a new file, or an older form just
    // replaced, may push it over its limits.
    if (!existsBeforeWrite || (existed && stored == 0)) prune(directory, file, maximumEntries);
    return next;
}

// Uses the application support folder and the default entry limit; the other overload takes both
// as arguments.
int64_t LegacySpotCounterStore::reserve(const QString& sessionKey, const QString& sourceName) {
    const QString support = Storage::directory(Storage::Directory::applicationSupport);
    return reserve(sessionKey, sourceName, std::filesystem::path(support.toStdString()), defaultMaximumEntries);
}

}  // namespace lumeret
