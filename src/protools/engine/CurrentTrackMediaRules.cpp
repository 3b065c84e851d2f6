/*
 * Chooses between adding a prepared audio file to a Pro Tools session as it is and having it
 * converted, then checks the identity of a file that is to be added. decide first settles the
 * operation from isLinkable and the file's location, and may publish a copy into the session's
 * audio folder. It then works out whether the file may be altered, and makes a protective copy,
 * calls addIdentity or falls back to conversion. Publishing, folder lookup and staging go through
 * Collaborators, while identity writing works on the disk directly.
 */
#include "protools/engine/CurrentTrackMediaRules.h"

#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/SessionMediaPublication.h"
#include "protools/engine/SpotStaging.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "spot/media/LegacySpotMedia.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QUuid>

#include <cmath>
#include <system_error>

namespace lumeret::CurrentTrackMediaRules {

namespace fs = std::filesystem;

namespace {

const QString addAudio = QStringLiteral("AddAudio");
const QString copyAudio = QStringLiteral("CopyAudio");
const QString convertAudio = QStringLiteral("ConvertAudio");

// "Take.WAV" gives "wav", and a name without an extension gives an empty string.
QString lowerExtension(const fs::path& file) {
    QString extension = QString::fromStdString(file.extension().string()).toLower();
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    return extension;
}

fs::path standardized(const fs::path& path) { return path.lexically_normal(); }

// The comparison is purely lexical, so symbolic links are not followed. Normalizing "/a/x/../b/"
// leaves "/a/b/" with an empty last component, and taking the parent then drops the trailing slash
// so that it equals "/a/b".
bool sameFolder(const fs::path& a, const fs::path& b) {
    auto left = standardized(a);
    auto right = standardized(b);
    if (!left.has_filename()) left = left.parent_path();
    if (!right.has_filename()) right = right.parent_path();
    return left == right;
}

}  // namespace

Collaborators Collaborators::standard() {
    Collaborators collaborators;
    collaborators.publish = [](const fs::path& file, const fs::path& folder) {
        return SessionMediaPublication::publishModernSpotMedia(file, folder);
    };
    collaborators.resolveFolder = [](const PTSLSpotContext& context, const fs::path& executable,
                                     SpotSessionMediaDirectory* owner) {
        return SessionMediaPublication::resolvePublicationDirectory(context, executable, owner);
    };
    collaborators.stage = [](const fs::path& file) {
        const StagedMedia staged =
            PTSLSpotStaging::stageForProTools(file, std::nullopt, PTSLSpotStaging::defaultStagingRoot());
        // The file comes first and its container second, the order in which decide unpacks the
        // pair.
        return std::make_pair(staged.file, staged.container);
    };
    return collaborators;
}

bool isLinkable(const fs::path& file, std::optional<double> preparedRate, std::optional<double> sessionRate) {
    if (!ProToolsAudio::linkable().contains(lowerExtension(file))) return false;
    if (!preparedRate || !sessionRate) return false;
    // Rates of 48000 and 48001 still match, while 47952 against 48000 is 48 apart and leads to
    // conversion.
    return std::abs(*preparedRate - *sessionRate) <= 1.0;
}

bool addIdentity(const fs::path& file, bool replaceAtomically) {
    if (!replaceAtomically) {
        // Exceptions become false here, so decide reports a failed identity write through one
        // error of its own.
        try {
            return MetadataWAVConformer::addUniqueBextUMIDIfMissing(file, false) &&
                   ProToolsAudio::isBWAVECompatible(file);
        } catch (...) {
            return false;
        }
    }
    const QString extension = QString::fromStdString(file.extension().string());
    // The copy sits in the file's own folder so that the later rename stays on one volume, and the
    // fresh UUID keeps its name from clashing with an existing file.
    const fs::path copy = file.parent_path() /
                          (QStringLiteral(".lumeret-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                           extension)
                              .toStdString();
    bool done = false;
    try {
        SpotDeliveryMedia::cloneOrCopy(file, copy);
        SpotDeliveryMedia::makeWritable(copy);
        if (MetadataWAVConformer::addUniqueBextUMIDIfMissing(copy, false) && ProToolsAudio::isBWAVECompatible(copy)) {
            // The original is replaced only after the copy has its identity and passes the
            // compatibility check. The error_code form turns a failed rename into a false result.
            std::error_code error;
            fs::rename(copy, file, error);
            done = !error;
        }
    } catch (...) {
        done = false;
    }
    // After a successful rename the copy's name no longer exists. On failure it may or may not
    // exist, so the removal error is ignored.
    if (!done) {
        std::error_code ignored;
        fs::remove(copy, ignored);
    }
    return done;
}

Outcome decide(const Input& input, std::vector<fs::path>& publishedMedia, const Collaborators& collaborators) {
    Outcome outcome{input.operation, input.preparedFile, input.owned, input.audioFilesFolder, std::nullopt};

    // Phase A: the operation.
    const auto publish = [&](const fs::path& folder) {
        // The outcome changes only once the callback has returned, so a failed publish leaves the
        // file and operation as they were for the retry below.
        outcome.fileToImport = collaborators.publish(input.preparedFile, folder);
        publishedMedia.push_back(outcome.fileToImport);
        outcome.operation = addAudio;
        outcome.owned = true;
    };
    if (!isLinkable(input.preparedFile, input.preparedRate, input.sessionRate)) {
        // This test comes first, so an unsuitable extension or rate means conversion whatever the
        // earlier decision was.
        outcome.operation = convertAudio;
    } else if (input.firstDecision != copyAudio) {
        // firstDecision is compared because input.operation has already had "CopyAudio" rewritten
        // to "ConvertAudio".
        outcome.operation = addAudio;
    } else if (input.customMediaDirectory && sameFolder(input.preparedFile.parent_path(), *input.customMediaDirectory)) {
        outcome.operation = addAudio;
    } else if (input.owned && input.ownedFile && fs::exists(*input.ownedFile) && outcome.audioFilesFolder &&
               LegacySpotMedia::isInDirectory(*input.ownedFile, *outcome.audioFilesFolder)) {
        // An owned file already inside the audio folder is reused, which avoids publishing a
        // second copy.
        outcome.fileToImport = *input.ownedFile;
        outcome.operation = addAudio;
    } else if (outcome.audioFilesFolder) {
        try {
            publish(*outcome.audioFilesFolder);
        } catch (...) {
            // The given folder could not be used, so one freshly resolved folder is tried. A
            // second failure ends in conversion and not in an error.
            try {
                const fs::path resolved = collaborators.resolveFolder(input.context, input.executable, input.sessionDirectory);
                outcome.audioFilesFolder = resolved;
                publish(resolved);
            } catch (...) {
                outcome.operation = convertAudio;
            }
        }
    } else {
        outcome.operation = convertAudio;
    }
    if (outcome.operation == convertAudio && input.hasMetadataChunks && input.benchmark) {
        input.benchmark->recordMetadata(false, false, true);
    }

    // Phase B: the file and its identity, decided before any protective copy.
    const bool inSession = outcome.audioFilesFolder &&
                           LegacySpotMedia::isInDirectory(outcome.fileToImport, *outcome.audioFilesFolder);
    // Fixed before any protective copy is made, so making that copy does not grant permission to
    // write an identity.
    const bool mayWriteIdentity = outcome.owned || inSession;
    if (!outcome.owned && !inSession && SpotDeliveryMedia::hasBext(outcome.fileToImport)) {
        if (outcome.operation == addAudio) {
            // A published copy takes the place of the user's file and is listed for the caller. A
            // conversion uses a staged copy instead, and its container is passed back.
            outcome.fileToImport = collaborators.publish(outcome.fileToImport, outcome.fileToImport.parent_path());
            publishedMedia.push_back(outcome.fileToImport);
        } else {
            auto [staged, container] = collaborators.stage(outcome.fileToImport);
            outcome.fileToImport = staged;
            outcome.stagingFolder = container;
        }
    }
    if (outcome.operation != addAudio) return outcome;
    if (ProToolsAudio::isBWAVECompatible(outcome.fileToImport)) return outcome;
    if (!mayWriteIdentity) {
        // Neither the user's own file nor its protective copy is edited, so without a compatible
        // identity the file is converted.
        outcome.operation = convertAudio;
        return outcome;
    }
    // Owned files are edited directly, while a session file that is not owned goes through the
    // copy and rename.
    if (!addIdentity(outcome.fileToImport, inSession && !outcome.owned)) {
        throw PTSLError::execution(
            QStringLiteral("The prepared audio could not be made BWAVE compatible. Nothing was spotted."));
    }
    return outcome;
}

}  // namespace lumeret::CurrentTrackMediaRules
