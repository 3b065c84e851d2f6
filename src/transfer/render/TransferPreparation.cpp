/*
 * Decides whether a trimmed, channel-selected or pitched WAV may go on to rendering. The first
 * tests look only at the request, so the file is read just for WAV sources with an edit or a pitch
 * change. A source whose metadata cannot be inspected or carried through still passes if AudioFile
 * can open it, and the loss is recorded; otherwise validate throws. Pitch on a file with metadata
 * is refused without that second chance.
 */
#include "transfer/render/TransferPreparation.h"

#include "diagnostics/Diagnostics.h"
#include "platform/audio/AudioFile.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/LegacySpotMedia.h"

namespace lumeret::TransferPreparation {

namespace {

// Opening is the whole test: the AudioFile is destroyed at once, and whatever it throws counts as
// no.
bool opensAsAudio(const std::filesystem::path& url) {
    try {
        AudioFile file(url);
        return true;
    } catch (...) {
        return false;
    }
}

void recordPartial(const TransferRequest& request, const QString& reason) {
    Diagnostics::library(QStringLiteral("metadata_partial"),
                         {{QStringLiteral("path"), QString::fromStdString(request.sourceURL.string())},
                          {QStringLiteral("reason"), reason}});
}

}  // namespace

void validate(const TransferRequest& request) {
    const QString extension = QString::fromStdString(request.sourceURL.extension().string()).toLower();
    if (extension != QLatin1String(".wav") && extension != QLatin1String(".wave") &&
        extension != QLatin1String(".bwf")) {
        return;
    }
    const bool edits = request.range.has_value() || !request.channels.empty();
    const bool pitched = isPitchRequested(request.pitchSemitones);
    if (!edits && !pitched) return;

    bool hasMetadata = false;
    try {
        hasMetadata = LegacySpotMedia::hasMetadataChunks(request.sourceURL);
    } catch (...) {
        // Kept so that the refusal can carry the scan's own failure as its cause.
        const auto scanError = std::current_exception();
        if (opensAsAudio(request.sourceURL)) {
            recordPartial(request, QStringLiteral("metadata_inspection_failed"));
            return;
        }
        throw TransferPreparationError(inspectionFailedMessage, QStringLiteral("metadata_inspection_failed"), scanError);
    }
    if (!hasMetadata) return;
    // Tested before inspect, so a pitched request never reaches the fallback that lets a trimmed
    // one through.
    if (pitched) {
        throw TransferPreparationError(pitchWithMetadataMessage, QStringLiteral("pitch_with_metadata"),
                                       std::make_exception_ptr(DialogueWAVError::unsupported(pitchWithMetadataMessage)));
    }
    // Only whether inspect throws matters here; its result is dropped.
    try {
        DialogueWAV::inspect(request.sourceURL);
        return;
    } catch (...) {
    }
    if (opensAsAudio(request.sourceURL)) {
        recordPartial(request, QStringLiteral("metadata_transform_unsupported"));
        return;
    }
    throw TransferPreparationError(transformUnsupportedMessage, QStringLiteral("metadata_transform_unsupported"),
                                   std::make_exception_ptr(DialogueWAVError::unsupported(transformUnsupportedMessage)));
}

}  // namespace lumeret::TransferPreparation
