/*
 * Builds a support ZIP from a reviewed report and reads such a ZIP back as text for preview.
 * Saving first checks the reviewed text, writes the members into a private temporary folder,
 * describes them in a manifest with sizes and SHA-256 checksums, compresses the folder, and
 * finally moves the archive into place. The listing walks the same member names, so an archive
 * that lacks one of them is rejected as corrupt. Failures leave both functions as exceptions.
 */
#include "support/DiagnosticPackage.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/FileOps.h"
#include "platform/JsonWriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>

#include <zip.h>

#include <cerrno>
#include <fstream>

namespace lumeret::DiagnosticPackage {
namespace {

namespace fs = std::filesystem;

// The order is relied on: save measures the first three by index for the manifest, which therefore
// comes last, and reviewListing shows the members in this sequence.
const char* const memberNames[] = {"support-report.txt", "diagnostic.json", "events.jsonl", "manifest.json"};

NativeError fileError(int64_t code) { return NativeError(NativeError::fileDomain, code); }

void writeFile(const fs::path& file, const QByteArray& bytes) {
    QFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw NativeError::fileWrite(errno);
    // Flushed here because QFile buffers: a full disk may show only now, and the destructor could
    // not report it.
    if (out.write(bytes) != bytes.size() || !out.flush()) throw NativeError::fileWrite(errno);
}

int64_t sizeOrZero(const fs::path& file) {
    // A failure counts as zero bytes; in save the checksum taken next throws if the file cannot be
    // opened.
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(size);
}

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

struct CompressionDeadline {
    std::chrono::steady_clock::time_point end;
    // Tells a timeout apart from other failures once zip_close has returned an error.
    bool passed = false;
};

// libzip calls this while it writes the archive; a nonzero result makes zip_close give up. Once
// the deadline has passed, the answer stays 1.
int cancelWhenLate(zip_t*, void* state) {
    auto* deadline = static_cast<CompressionDeadline*>(state);
    if (std::chrono::steady_clock::now() >= deadline->end) deadline->passed = true;
    return deadline->passed ? 1 : 0;
}

// Compresses the four members of `contents` into `archive` with libzip's default deflate.
void compress(const fs::path& contents, const fs::path& archive, std::chrono::milliseconds limit) {
    int openError = 0;
    // ZIP_EXCL makes an archive that already exists an error instead of adding to it.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
    const auto failed = [](int code) {
        return DiagnosticFailure(DiagnosticReason::commandFailed, DiagnosticArea::support, DiagnosticStage::exportStage,
                                 {{QStringLiteral("exit_code"), QString::number(code)}});
    };
    if (!zip) throw failed(openError);
    CompressionDeadline deadline{std::chrono::steady_clock::now() + limit};
    // libzip keeps the pointer to the local deadline, so the archive must be closed or discarded
    // before this function returns, as each path below does.
    zip_register_cancel_callback_with_state(zip, &cancelWhenLate, nullptr, &deadline);
    for (const char* name : memberNames) {
        const fs::path file = contents / name;
        // This only records the path; the file is read in zip_close, so the contents folder must
        // stay unchanged until then.
        zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
        if (!source || zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            // The code is taken first because the error belongs to zip, which is about to be
            // discarded. The source is freed by hand since zip_file_add takes ownership only when
            // it succeeds.
            const int code = zip_error_code_zip(zip_get_error(zip));
            if (source) zip_source_free(source);
            zip_discard(zip);
            throw failed(code);
        }
    }
    // Reading, compressing and writing all happen in this call, so the time limit takes effect
    // here. After a failure the handle is still open and has to be discarded.
    if (zip_close(zip) != 0) {
        const int code = zip_error_code_zip(zip_get_error(zip));
        zip_discard(zip);
        if (deadline.passed) {
            throw DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::support,
                                    DiagnosticStage::exportStage);
        }
        throw failed(code);
    }
}

// Strict UTF-8, or nothing.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless, so a character cut off at the end counts as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

QString checksum(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) throw NativeError::fileRead(errno);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (true) {
        const QByteArray chunk = in.read(65536);
        if (chunk.isEmpty()) {
            // An empty chunk means either the end of the file or a read error; without this check
            // a failed read would yield the checksum of a truncated file.
            if (in.error() != QFileDevice::NoError) throw NativeError::fileRead(errno);
            break;
        }
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void save(const SupportReport& report, const DiagnosticSnapshot* snapshot, const QString& reviewedText,
          const QString& originalText, bool includeHistory, const DiagnosticDetails& crash, const fs::path& destination,
          std::chrono::milliseconds compressionLimit) {
    const QByteArray reviewedBytes = reviewedText.toUtf8();
    // The text must already be in the form SupportReport::reviewedText returns, so what is saved
    // is exactly what was reviewed. The limit counts UTF-8 bytes, not characters: 1000 "é" count
    // as 2000.
    if (SupportReport::reviewedText(reviewedText, originalText) != reviewedText || reviewedText.isEmpty() ||
        reviewedBytes.size() > reviewedTextLimit) {
        throw fileError(validationMissingMandatoryProperty);
    }
    const bool edited = reviewedText != originalText;
    // "history included" only when history is really in the archive.
    const bool historyIncluded = includeHistory && !edited && snapshot;
    const bool history = historyIncluded;

    FileOps::PrivateTemporaryFolder package("lumeret-package-");
    const fs::path contents = package.path() / "contents";
    std::error_code createError;
    fs::create_directories(contents, createError);
    if (createError) throw NativeError::fromErrorCode(createError);

    writeFile(contents / "support-report.txt", reviewedBytes);

    nlohmann::json diagnostic = {{"schema_version", 3}, {"edited_by_user", edited}, {"history_included", historyIncluded}};
    // After an edit the structured data stays out, since it could still hold what the user removed
    // from the text. The archive then carries the edited report, these flags, an empty event file
    // and the manifest.
    if (!edited) {
        diagnostic["report"] = report.toJson();
        diagnostic["environment"] = history ? detailsToJson(snapshot->environment) : nlohmann::json::object();
        if (history) diagnostic["coverage"] = snapshot->coverage.toJson();
        diagnostic["crash_summary"] = detailsToJson(crash);
    }
    writeFile(contents / "diagnostic.json",
              QByteArray::fromStdString(JsonWriter::write(diagnostic, JsonWriter::Style::pretty)));

    if (history) {
        std::error_code copyError;
        fs::copy_file(snapshot->eventsURL, contents / "events.jsonl", copyError);
        if (copyError) throw NativeError::fromErrorCode(copyError);
    } else {
        // An empty file still has to exist, because compress adds all four members and
        // reviewListing expects them.
        writeFile(contents / "events.jsonl", {});
    }

    nlohmann::json files = nlohmann::json::object();
    int64_t total = 0;
    for (int index = 0; index < 3; ++index) {
        const fs::path file = contents / memberNames[index];
        const int64_t size = sizeOrZero(file);
        total += size;
        // Checked per file before its checksum is computed, so an oversized event file is not
        // hashed first. The manifest itself is not part of the total.
        if (total > contentLimit) throw fileError(NativeError::fileReadTooLarge);
        files[memberNames[index]] = {{"bytes", size}, {"sha256", checksum(file).toStdString()}};
    }
    const nlohmann::json manifest = {{"schema_version", 3},
                                     {"files", files},
                                     {"uncompressed_bytes", total},
                                     {"edited_by_user", edited},
                                     {"history_included", historyIncluded},
                                     {"coverage_complete", history && snapshot->coverage.complete}};
    writeFile(contents / "manifest.json", QByteArray::fromStdString(JsonWriter::write(manifest, JsonWriter::Style::pretty)));

    const fs::path archive = package.path() / "diagnostic.zip";
    compress(contents, archive, compressionLimit);
    std::error_code sizeError;
    const auto archiveSize = fs::file_size(archive, sizeError);
    if (sizeError || archiveSize > static_cast<uintmax_t>(archiveLimit)) throw fileError(NativeError::fileReadTooLarge);

    // Staged beside the destination so the last step is one rename on the same file system.
    const fs::path staging = destination.parent_path() / (".lumeret-save-" + newUuidText().toStdString() + ".zip");
    try {
        FileOps::cloneOrCopy(archive, staging);
        std::error_code renameError;
        // The rename replaces an existing destination in one step, so a reader sees the old file
        // or the complete new one, and a failed save leaves the old one in place.
        fs::rename(staging, destination, renameError);
        if (renameError) throw NativeError::fromErrorCode(renameError);
    } catch (...) {
        std::error_code ignored;
        // The staging file may not exist if the copy failed; that error is ignored so the original
        // exception reaches the caller.
        fs::remove(staging, ignored);
        throw;
    }
}

QString reviewListing(const fs::path& archivePath) {
    int openError = 0;
    zip_t* zip = zip_open(archivePath.c_str(), ZIP_RDONLY, &openError);
    if (!zip) throw fileError(NativeError::fileReadCorruptFile);
    QStringList sections;
    try {
        for (const char* name : memberNames) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            // The size is meaningful only when libzip marks it valid.
            if (zip_stat(zip, name, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
                throw fileError(NativeError::fileReadCorruptFile);
            }
            zip_file_t* member = zip_fopen(zip, name, 0);
            if (!member) throw fileError(NativeError::fileReadCorruptFile);
            // Memory is bounded by the preview limit, whatever size the archive claims for the
            // member.
            const auto wanted = static_cast<qsizetype>(std::min<zip_uint64_t>(stat.size, previewLimit));
            QByteArray bytes(wanted, Qt::Uninitialized);
            qsizetype got = 0;
            while (got < wanted) {
                // One call may return fewer bytes than asked for. Zero or a negative result before
                // the wanted count ends the loop, and the member is rejected as corrupt.
                const zip_int64_t read = zip_fread(member, bytes.data() + got, static_cast<zip_uint64_t>(wanted - got));
                if (read <= 0) break;
                got += read;
            }
            // Closed before the length check, so a short read cannot leak the handle through the
            // throw.
            zip_fclose(member);
            if (got != wanted) throw fileError(NativeError::fileReadCorruptFile);
            auto preview = decodeUtf8(bytes);
            if (!preview && bytes.size() >= 4) preview = decodeUtf8(bytes.left(bytes.size() - 4));
            if (!preview) throw fileError(NativeError::fileReadCorruptFile);
            // The heading gives the member's full size, not the preview's. The preview is appended
            // rather than passed to arg, so a "%1" in the text stays as it is.
            QString section = QStringLiteral("===== %1 (%2 bytes) =====\n").arg(QLatin1String(name)).arg(stat.size) + *preview;
            if (stat.size > static_cast<zip_uint64_t>(previewLimit)) {
                section += QStringLiteral("\n[Preview shows the first 131072 bytes of this ZIP member; save the ZIP to "
                                          "inspect the rest.]");
            }
            sections << section;
        }
    } catch (...) {
        zip_discard(zip);
        throw;
    }
    zip_discard(zip);
    return sections.join(QStringLiteral("\n\n"));
}

}  // namespace lumeret::DiagnosticPackage
