/*
 * Puts a copy of an audio file into the session's audio folder under an unused name, and finds
 * that folder. Publishing works on a hidden temporary copy: it is size-checked, given its bext
 * data and only then moved to its final name, so a half-made file never appears under that name.
 * Folder lookups go through the shared directory owner when the caller has one, else straight to a
 * Pro Tools query. Failures are thrown with text meant for the user.
 */
#include "protools/engine/SessionMediaPublication.h"

#include "platform/NativeError.h"
#include "protools/PTSLService.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/LegacySpotMedia.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QTextBoundaryFinder>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace lumeret::SessionMediaPublication {

namespace fs = std::filesystem;

namespace {

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Counts whole graphemes, so a letter with combining accents is never cut in half. Text with fewer
// graphemes than the limit comes back whole, because the finder then returns -1.
QString firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        position = next;
        ++count;
    }
    return text.left(position);
}

// The extension comes without its dot, which is added here.
fs::path named(const fs::path& folder, const QString& stem, const QString& extension) {
    return folder / (stem + QLatin1Char('.') + extension).toStdString();
}

// Any directory entry, dangling links included, takes the name.
bool taken(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// Moves without ever replacing: renameat2 where the file system supports it, else link and unlink.
// Returns 0, or the errno of the failure (EEXIST when the name was taken meanwhile).
int moveNoReplace(const fs::path& from, const fs::path& to) {
    // The kernel tests and renames in one step, so no other writer can slip in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // Only these errors mean that the call or its flag is not supported. Any other, EEXIST
    // included, goes back to the caller.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    // A hard link also fails with EEXIST on a taken name, so the fallback keeps the no-replace
    // rule. Both names exist until the unlink.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) throw NativeError::fromErrorCode(error, QString::fromStdString(path.string()));
    return int64_t(size);
}

// A copy that already has a bext chunk is stamped; any other must gain one and show it when read
// again. An extension outside the wave list cannot pass and ends in the throw.
void makeBWAVECompatible(const fs::path& copy, const QString& extension) {
    const bool wave = SpotDeliveryMedia::waveExtensions().contains(extension.toLower());
    bool hasBext = false;
    if (wave) {
        try {
            hasBext = MetadataWAVConformer::hasBext(copy);
        } catch (...) {
            // A failed read counts as no bext, which leads to the stricter path below.
            hasBext = false;
        }
    }
    if (hasBext) {
        SpotDeliveryMedia::stamp(copy);
        return;
    }
    bool passes = false;
    try {
        passes = MetadataWAVConformer::addUniqueBextUMIDIfMissing(copy, false) && wave &&
                 MetadataWAVConformer::hasBext(copy);
    } catch (...) {
        passes = false;
    }
    if (!passes) {
        throw PTSLError::execution(
            QStringLiteral("The session copy could not be made BWAVE compatible. Nothing was spotted."));
    }
}

// Deletes the temporary copy on every exit, exceptions included. Clearing path after a successful
// move switches this off.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

std::optional<QString> trimmedName(const PTSLSpotContext& context) {
    if (!context.sessionName) return std::nullopt;
    QString name = context.sessionName->trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

}  // namespace

QString publishedStem(const fs::path& source) {
    const QString stem = QString::fromStdString(source.stem().string());
    return firstGraphemes(ProToolsName::sanitized(stem), maximumStemGraphemes);
}

// With firstNumber 0 it tries Take, then Take_1, Take_2; with 3 it starts at Take_4. Past
// numberedNameLimit it returns a UUID name without testing it. The answer is no reservation: the
// name can be taken before it is used.
fs::path firstFreeName(const fs::path& folder, const QString& stem, const QString& extension, int firstNumber) {
    if (firstNumber <= 0) {
        const fs::path plain = named(folder, stem, extension);
        if (!taken(plain)) return plain;
    }
    for (int n = std::max(1, firstNumber + 1); n <= numberedNameLimit; ++n) {
        const fs::path candidate = named(folder, stem + QLatin1Char('_') + QString::number(n), extension);
        if (!taken(candidate)) return candidate;
    }
    return named(folder, stem + QLatin1Char('_') + uuidText(), extension);
}

fs::path publishModernSpotMedia(const fs::path& source, const fs::path& folder) {
    std::error_code folderError;
    if (!fs::is_directory(folder, folderError) || folderError) {
        throw PTSLError::execution(QStringLiteral("The Pro Tools Audio Files folder is unavailable. Nothing was spotted."));
    }
    const QString stem = publishedStem(source);
    QString extension = QString::fromStdString(source.extension().string());
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    if (extension.isEmpty()) extension = QStringLiteral("wav");

    // The temporary lies in the target folder so that the later rename or link stays within one
    // file system. It is guarded before copying, so a partial copy is removed too.
    RemoveOnExit temporary{named(folder, QStringLiteral(".lumeret-") + uuidText(), extension)};
    SpotDeliveryMedia::cloneOrCopy(source, temporary.path);

    const int64_t sourceSize = sizeOf(source);
    const int64_t copySize = sizeOf(temporary.path);
    // This must run before the bext step, which may change the size of the copy.
    if (copySize < sourceSize || copySize <= 0) {
        throw PTSLError::execution(QStringLiteral("Could not verify the session copy. Nothing was spotted."));
    }
    makeBWAVECompatible(temporary.path, extension);

    // Another writer may take the chosen name between the test and the move; the move never replaces
    // a file, so a lost race goes on with the next free name.
    int number = 0;
    for (int attempt = 0; attempt <= numberedNameLimit + 2; ++attempt) {
        const fs::path target = firstFreeName(folder, stem, extension, number);
        const int error = moveNoReplace(temporary.path, target);
        if (error == 0) {
            temporary.path.clear();
            return target;
        }
        // Any other error would not be cured by a new name, so it ends the search.
        if (error != EEXIST) break;
        // Go on after the name just lost: the plain name, a number, or (past the numbers) a fresh UUID.
        const QString base = QString::fromStdString(target.stem().string());
        bool numeric = false;
        // For stem Take and lost name Take_3, the text after the underscore gives 3, and the
        // search resumes at Take_4. A lost UUID name is not a number, so the limit is passed on
        // and a new UUID follows.
        const int lost = base.mid(stem.size() + 1).toInt(&numeric);
        number = base == stem ? 0 : (numeric ? lost : numberedNameLimit);
    }
    throw PTSLError::execution(QStringLiteral("Could not choose an unused name in Pro Tools Audio Files."));
}

// Copies the session id and path, so the returned function does not depend on the context's
// lifetime. Nothing is asked until it is called.
std::function<fs::path()> folderQuery(const PTSLSpotContext& context, const fs::path& executable) {
    const QString sessionID = context.sessionID;
    return [sessionID, executable] {
        return PTSLService::querySessionAudioFilesDirectory(
            sessionID, executable, {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")},
            folderQueryTimeout);
    };
}

// The true argument forces a new query, so a remembered folder is not used for publishing.
fs::path resolvePublicationDirectory(const PTSLSpotContext& context, const fs::path& executable,
                                     SpotSessionMediaDirectory* owner) {
    if (!owner) return folderQuery(context, executable)();
    return owner->resolve(trimmedName(context), context.hostMajorVersion, false, true, folderQuery(context, executable))
        .directory;
}

// Unless a query is forced, the folder already in the context wins.
fs::path resolveNewTrackAudioFilesDirectory(const PTSLSpotContext& context, const fs::path& executable,
                                            SpotSessionMediaDirectory* owner, SpotBenchmarkLog::OperationLog* benchmark,
                                            bool forceQuery) {
    if (!forceQuery) {
        if (context.sessionAudioFilesDirectory && SpotSessionMediaDirectory::isDirectory(*context.sessionAudioFilesDirectory)) {
            return *context.sessionAudioFilesDirectory;
        }
        // An earlier attempt in this spot found no usable folder, so it fails at once and does not
        // query again.
        if (context.sessionDirectoryResolutionAttempted) {
            throw PTSLError::execution(QStringLiteral(
                "The Pro Tools Audio Files folder could not be resolved for this Spot. The existing conversion "
                "fallback will be used."));
        }
    }
    SpotSessionMediaDirectory::Resolution resolution;
    if (!owner) {
        resolution.directory = folderQuery(context, executable)();
        resolution.source = SpotSessionMediaDirectory::Source::query;
    } else {
        resolution = owner->resolve(trimmedName(context), context.hostMajorVersion, false, forceQuery,
                                    folderQuery(context, executable));
    }
    // Recorded before the folder is tested, so a lookup that leads to the throw below is logged
    // too.
    if (benchmark) {
        benchmark->recordSessionDirectory(SpotSessionMediaDirectory::rawValue(resolution.source), resolution.durationMs);
    }
    if (SpotSessionMediaDirectory::isDirectory(resolution.directory)) return resolution.directory;
    throw PTSLError::execution(QStringLiteral(
        "The Pro Tools session has not been saved, so its Audio Files folder does not exist yet. The audio will be "
        "converted."));
}

// The extension is tested first, so other file types are never opened for the chunk search.
bool newTrackMetadataWAVNeedsAudioFilesDirectory(const fs::path& fileURL) {
    QString extension = QString::fromStdString(fileURL.extension().string()).toLower();
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    return SpotDeliveryMedia::waveExtensions().contains(extension) && LegacySpotMedia::hasMetadataChunks(fileURL);
}

// Never queries. Nullopt means either that no folder is needed or that the context holds no usable
// one.
std::optional<fs::path> validatedNewTrackAudioFilesDirectory(const fs::path& fileURL, const PTSLSpotContext& context) {
    if (!newTrackMetadataWAVNeedsAudioFilesDirectory(fileURL)) return std::nullopt;
    if (context.sessionAudioFilesDirectory && SpotSessionMediaDirectory::isDirectory(*context.sessionAudioFilesDirectory)) {
        return context.sessionAudioFilesDirectory;
    }
    return std::nullopt;
}

// Matches known phrases in lower case to tell an unsaved session from other failures, so a change
// in the host's wording falls through to the general text.
QString newTrackSessionDirectoryFailureMessage(const QString& message) {
    const QString lower = message.toLower();
    for (const char* phrase : {"not saved", "unsaved", "no session path", "session path is empty", "session path was empty"}) {
        if (lower.contains(QLatin1String(phrase))) {
            return QStringLiteral(
                "The Pro Tools session has not been saved, so its Audio Files folder is unknown. Save the session, "
                "then try Spot to New Track again. The audio will be converted.");
        }
    }
    return QStringLiteral(
        "Could not read the Pro Tools Audio Files folder. The audio will be converted, which may not keep field "
        "recorder metadata.");
}

}  // namespace lumeret::SessionMediaPublication
