/*
 * Turns the bytes of a list file into a checked archive, and an archive back into text. Reading
 * goes from the opened file through a size-capped loop into a JSON tree, then to typed fields, and
 * last to the version, name and path rules. The decoding helpers report trouble by throwing
 * DecodingError, which carries the place in the JSON; readValidated catches it and turns it into a
 * CatalogueFailure, so it has to stay inside this file. File-system trouble takes a separate way
 * out as NativeError.
 */
#include "catalogue/exchange/FavoriteListImport.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/CatalogueValidation.h"
#include "catalogue/exchange/ImportedPath.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/NativeError.h"

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumeret {

namespace {

// The most one read() call asks for, so the buffer grows with what the file really holds and not
// with the caller's limit.
constexpr qint64 chunkLimit = 1048576;

CatalogueFailure listFailure(DiagnosticReason reason, QMap<QString, QString> fields) {
    return validationFailure(reason, DiagnosticArea::lists, std::move(fields));
}

// One key of a decoding path: a member name or an array index.
struct CodingKey {
    QString name;
    // Set only for an array element, whose name then holds the same index as text.
    std::optional<qint64> index;
};

// The order must match the kinds array in throwInvalidJSON, which is indexed by the enumerator's
// value.
enum class DecodingKind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

// Not derived from std::exception, so only a handler for this exact type (or a catch-all) stops
// it.
struct DecodingError {
    DecodingKind kind;
    std::vector<CodingKey> path;
};

// Keeps the report to known words: the field name comes from the allowed set, never from other
// text in the file. A number at paths[3] gives decoding_kind "type_mismatch", json_field "paths"
// and json_index "3".
[[noreturn]] void throwInvalidJSON(const DecodingError& error) {
    static const char* const kinds[] = {"type_mismatch", "value_not_found", "key_not_found", "data_corrupted"};
    static const QSet<QString> allowedFields{QStringLiteral("formatVersion"), QStringLiteral("name"),
                                             QStringLiteral("paths"), QStringLiteral("format_version")};
    QMap<QString, QString> fields{{QStringLiteral("decoding_kind"), QString::fromLatin1(kinds[static_cast<int>(error.kind)])}};
    // Searched from the innermost key outwards, so the closest named field wins; an index key is
    // skipped here and reported separately below.
    for (auto key = error.path.rbegin(); key != error.path.rend(); ++key) {
        if (!key->index && allowedFields.contains(key->name)) {
            fields.insert(QStringLiteral("json_field"), key->name);
            break;
        }
    }
    if (!error.path.empty() && error.path.back().index) {
        fields.insert(QStringLiteral("json_index"), QString::number(*error.path.back().index));
    }
    throw listFailure(DiagnosticReason::invalidJSON, fields);
}

// The member for key, or the keyNotFound / valueNotFound error of the decoder.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // The returned reference points into object, which must outlive it. A missing key and an
    // explicit null are told apart because they are reported as different kinds.
    const auto found = object.find(key);
    const CodingKey codingKey{QString::fromLatin1(key), std::nullopt};
    if (found == object.end()) {
        throw DecodingError{DecodingKind::keyNotFound, {codingKey}};
    }
    if (found->is_null()) {
        throw DecodingError{DecodingKind::valueNotFound, {codingKey}};
    }
    return *found;
}

// Accepts any JSON number with an exact qint64 value: 1 and 1.0 both give 1, while 1.5 is
// dataCorrupted and true or "1" is typeMismatch.
qint64 decodeInteger(const nlohmann::json& value, const std::vector<CodingKey>& path) {
    // is_number_integer() is also true for unsigned values, so these are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<qint64>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw DecodingError{DecodingKind::dataCorrupted, path};
        }
        return static_cast<qint64>(unsignedValue);
    }
    if (value.is_number_float()) {
        // An integral number written with a fraction or exponent still fits; anything else does not.
        const double number = value.get<double>();
        // The bounds lie just inside the qint64 range (about 9.223e18), because casting a double
        // outside that range is undefined behaviour.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) {
            return static_cast<qint64>(number);
        }
        throw DecodingError{DecodingKind::dataCorrupted, path};
    }
    throw DecodingError{DecodingKind::typeMismatch, path};
}

// Checks shape and types only, in the order formatVersion, name, paths, and stops at the first
// error. Unknown keys are ignored. The values themselves are judged later in readValidated.
FavoriteListArchive decode(const QByteArray& data) {
    const nlohmann::json root = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
    if (root.is_discarded()) {
        // An empty path means the document as a whole, so the failure carries decoding_kind but
        // neither json_field nor json_index.
        throw DecodingError{DecodingKind::dataCorrupted, {}};
    }
    if (!root.is_object()) {
        throw DecodingError{DecodingKind::typeMismatch, {}};
    }
    FavoriteListArchive archive;
    const CodingKey versionKey{QStringLiteral("formatVersion"), std::nullopt};
    archive.formatVersion = decodeInteger(member(root, "formatVersion"), {versionKey});

    const nlohmann::json& name = member(root, "name");
    if (!name.is_string()) {
        throw DecodingError{DecodingKind::typeMismatch, {{QStringLiteral("name"), std::nullopt}}};
    }
    archive.name = QString::fromStdString(name.get_ref<const std::string&>());

    const nlohmann::json& paths = member(root, "paths");
    const CodingKey pathsKey{QStringLiteral("paths"), std::nullopt};
    if (!paths.is_array()) {
        throw DecodingError{DecodingKind::typeMismatch, {pathsKey}};
    }
    archive.paths.reserve(static_cast<qsizetype>(paths.size()));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const nlohmann::json& path = paths[i];
        // Two keys, the field and then the element, which let throwInvalidJSON report both.
        const std::vector<CodingKey> codingPath{pathsKey, {QString::number(i), static_cast<qint64>(i)}};
        if (path.is_null()) {
            throw DecodingError{DecodingKind::valueNotFound, codingPath};
        }
        if (!path.is_string()) {
            throw DecodingError{DecodingKind::typeMismatch, codingPath};
        }
        archive.paths.append(QString::fromStdString(path.get_ref<const std::string&>()));
    }
    return archive;
}

// Closes without testing the value, so it may only be built from a descriptor that open() returned
// successfully.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

CatalogueFailure notRegularFile() {
    return listFailure(DiagnosticReason::invalidSchema, {{QStringLiteral("validation_rule"), QStringLiteral("not_regular_file")}});
}

}  // namespace

FavoriteListArchive FavoriteListImport::read(const QString& path, qint64 maximumBytes) {
    return performCatalogueOperation(DiagnosticArea::lists, QStringLiteral("list_import"), DiagnosticStage::validate,
                                     {}, [&] { return readValidated(path, maximumBytes); });
}

FavoriteListArchive FavoriteListImport::readValidated(const QString& path, qint64 maximumBytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // stat() follows symbolic links, so a link to a regular file is accepted. Testing the type
    // first means a FIFO or device found here is never opened.
    if (::stat(name.constData(), &info) != 0) {
        throw NativeError::fileRead(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw notRegularFile();
    }
    // Non-blocking and checked again on the open file, so nothing swapped in meanwhile can stall the read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw NativeError::fileRead(errno);
    }
    const FileDescriptor file(fd);
    if (::fstat(file.get(), &info) != 0) {
        throw NativeError::fileRead(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw notRegularFile();
    }

    // A negative maximum counts as 0, which keeps every request below at one byte or more.
    const qint64 limit = std::max<qint64>(maximumBytes, 0);
    QByteArray data;
    for (;;) {
        // Asks for one byte beyond the limit, so that a file that is too long can be told from one
        // that just fits. With a limit of 10 the first request is 11: getting 11 bytes is a
        // refusal, getting 10 leads to a request of 1 that returns 0 and ends the loop.
        const qint64 request = std::min(limit - data.size() + 1, chunkLimit);
        const qsizetype start = data.size();
        data.resize(start + request);
        ssize_t count = 0;
        do {
            count = ::read(file.get(), data.data() + start, static_cast<size_t>(request));
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            throw NativeError::fileRead(errno);
        }
        // Drops the part of the buffer that read() did not fill; at end of file this restores the
        // previous size.
        data.resize(start + count);
        if (count == 0) {
            break;
        }
        if (data.size() > limit) {
            throw listFailure(DiagnosticReason::payloadTooLarge,
                              {{QStringLiteral("validation_rule"), QStringLiteral("json_too_large")},
                               {QStringLiteral("bytes"), QString::number(data.size())}});
        }
    }

    FavoriteListArchive archive;
    try {
        archive = decode(data);
    } catch (const DecodingError& error) {
        throwInvalidJSON(error);
    }
    // The raw bytes are no longer needed, so their memory goes before the second list of paths is
    // built.
    data = QByteArray();
    // Tested only after the whole object decoded, so a file of version 2 without "paths" is
    // reported as invalid JSON and not as an unsupported version.
    if (archive.formatVersion != 1) {
        throw listFailure(DiagnosticReason::invalidSchema,
                          {{QStringLiteral("validation_rule"), QStringLiteral("unsupported_list_version")}});
    }
    // JSON can spell a NUL as an escape, so a well-formed string may still hold one.
    if (archive.name.contains(QChar(u'\0'))) {
        throw listFailure(DiagnosticReason::invalidMetadata,
                          {{QStringLiteral("validation_rule"), QStringLiteral("invalid_list_name")}});
    }
    QSet<QString> seen;
    QStringList paths;
    // Duplicates are found after normalizing: "/a//b" and "/a/b/" both become "/a/b" and are kept
    // once. A single unacceptable path throws and refuses the whole list.
    for (const QString& original : std::as_const(archive.paths)) {
        const QString normalized = ImportedPath::normalized(original);
        if (!seen.contains(normalized)) {
            seen.insert(normalized);
            paths.append(normalized);
        }
    }
    return FavoriteListArchive{1, archive.name, paths};
}

// Writes the archive as it stands, without the checks of read(). The caller must set formatVersion
// to 1, since the struct's default of 0 would be written and then refused on reading.
std::string FavoriteListImport::encode(const FavoriteListArchive& archive) {
    nlohmann::json paths = nlohmann::json::array();
    for (const QString& path : archive.paths) {
        paths.push_back(path.toStdString());
    }
    const nlohmann::json object{{"formatVersion", archive.formatVersion},
                                {"name", archive.name.toStdString()},
                                {"paths", std::move(paths)}};
    return JsonWriter::write(object, JsonWriter::Style::pretty);
}

void FavoriteListImport::write(const FavoriteListArchive& archive, const QString& path) {
    FileOps::atomicWrite(QFile::encodeName(path).toStdString(), encode(archive));
}

}  // namespace lumeret
