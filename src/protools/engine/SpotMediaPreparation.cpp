/*
 * Decides whether a WAV must be rewritten before it is imported, and writes that copy. prepare()
 * inspects the file, plans against the session's rate and folder, and either returns the input
 * media with measured facts or makes a conformed or archived copy, which finishCopy() marks and
 * measures. The result carries its own context, which may gain a session folder on the way. A
 * failed conform falls back to the source file; a failure after that removes the copy and throws.
 */
#include "protools/engine/SpotMediaPreparation.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "platform/Storage.h"
#include "platform/audio/AudioFile.h"
#include "protools/PTSLService.h"
#include "spot/SpotCancellation.h"
#include "spot/SpotSpeedPreferences.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/media/SpotNameAllocator.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QUuid>

#include <system_error>

namespace lumeret {

namespace fs = std::filesystem;

namespace {

bool isModernHost(const PTSLSpotContext& context) { return !context.isBefore2025_6(); }

// Rethrows to learn the type, so the pointer must not be null. Any error other than a
// DiagnosticFailure counts as not cancelled.
bool isCancelledFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        return failure.reason() == DiagnosticReason::cancelled;
    } catch (...) {
        return false;
    }
}

// A plan that cannot be made is no error: prepare() then goes by needsArchive alone and conforms
// nothing.
std::optional<SpotImportPlan> makePlan(const fs::path& media, std::optional<double> sourceRate,
                                       const PTSLSpotContext& context, const SpotMaterialFacts& facts) {
    try {
        return SpotImportPlan::make(media, sourceRate, context.sessionSampleRate, context.sessionAudioFilesDirectory,
                                    facts);
    } catch (...) {
        return std::nullopt;
    }
}

// The cheap tests come first, because the last step reads the file's metadata, and an error from
// that read is not caught here. Six channels pass whatever the preference says, stereo only with
// new tracks by ID switched on. A speaker mask of 0 counts as no mask.
bool explicitNewTrackEligible(const fs::path& media, const PTSLSpotContext& context, const SpotMaterialFacts& facts,
                              const std::optional<SpotImportPlan>& plan, bool needsArchive) {
    if (!needsArchive || !plan) return false;
    if (plan->action != SpotImportAction::add && plan->action != SpotImportAction::copy) return false;
    if (context.destination != PTSLSpotDestination::newTrack || !isModernHost(context)) return false;
    if (!facts.channelCount) return false;
    const bool byID = SpotSpeedPreferences::modernNewTrackByID(SpotSpeedPreferences::engineDefaults());
    if (!(*facts.channelCount > 2 || byID)) return false;
    const EmbeddedWAVMetadata metadata = WAVMetadataReader::read(media);
    const bool hasMask = metadata.speakerMask && *metadata.speakerMask != 0;
    return PTSLService::explicitTrackFormat(*facts.channelCount, metadata.speakerLayout, true, hasMask).has_value();
}

}  // namespace

namespace SpotMediaPreparation {

SpotPreparedMedia finishCopy(const SpotMediaInput& input, const SpotMaterialFacts& facts, bool requiresConform,
                             bool realFolder, const fs::path& output, SpotPreparedMedia result);

// The result starts as the input, so each early return hands back media that can still be
// dispatched. A file that cannot be inspected is returned untouched and left to the route.
SpotPreparedMedia prepare(const SpotMediaInput& input, SpotTemporaries& temporaries, const FolderResolver& resolve) {
    SpotPreparedMedia result{input.media, input.sourceRate, input.duration, std::nullopt, false, std::nullopt,
                             input.context};
    const fs::path& media = input.media;

    std::optional<SpotMaterialFacts> found;
    try {
        found = SpotImportPlan::inspect(media);
    } catch (...) {
    }
    if (!found) return result;
    const SpotMaterialFacts facts = *found;
    // The measured rate goes into the result, while the plans below still use the caller's rate.
    if (facts.actualRate) result.sourceRate = facts.actualRate;
    result.knownChannelCount = facts.channelCount;
    if (!facts.isWave) return result;

    bool needsArchive = false;
    try {
        needsArchive = MetadataWAVConformer::needsBextArchive(media);
    } catch (...) {
    }

    // A reference into the result, so every change to the context here also reaches the caller.
    PTSLSpotContext& context = result.context;
    std::optional<SpotImportPlan> plan = makePlan(media, input.sourceRate, context, facts);
    const bool eligible = explicitNewTrackEligible(media, context, facts, plan, needsArchive);

    if (needsArchive && eligible && plan->action == SpotImportAction::copy && !context.sessionAudioFilesDirectory) {
        // The lookup gets the context as it was before the mark. The result keeps the mark even if
        // the lookup fails, which records that the folder was already asked for.
        const PTSLSpotContext unmarked = context;
        context.sessionDirectoryResolutionAttempted = true;
        try {
            const fs::path folder = resolve(unmarked, input.executable, input.sessionDirectory, input.benchmark, false);
            context = context.withSessionAudioFilesDirectory(folder);
            // Planned again because the first plan was made without a folder, and the action may
            // differ now.
            plan = makePlan(media, input.sourceRate, context, facts);
        } catch (...) {
            const auto error = std::current_exception();
            // A cancellation must end the spot. Other lookup errors are dropped and the work goes
            // on without a folder, after one more check for a cancellation that surfaced as a
            // different error.
            if (isCancelledFailure(error)) throw;
            SpotCancellation::checkCancelled(DiagnosticArea::proTools);
        }
    }

    const bool requiresConform = plan && plan->requiresMetadataConform;
    // A plan other than add archives whenever the file needs it. With add, an eligible new-track
    // file is left alone, a modern current-track file is archived only if the delivery is owned,
    // and the remaining cases are archived if needed.
    bool archive = false;
    if (!plan)
        archive = needsArchive;
    else if (eligible || plan->action != SpotImportAction::add)
        archive = needsArchive && plan->action != SpotImportAction::add;
    else
        archive = needsArchive && (context.destination == PTSLSpotDestination::currentTrack && isModernHost(context)
                                       ? input.deliveryOwned
                                       : true);
    if (!(archive || requiresConform) || input.appleEventAppFound) return result;

    // Working folder: the session (or custom) folder for a modern current-track spot, else private.
    std::optional<fs::path> working;
    if (context.destination == PTSLSpotDestination::currentTrack && isModernHost(context))
        working = input.legacyMediaDirectory ? input.legacyMediaDirectory : context.sessionAudioFilesDirectory;
    // Remembers whether the copy lands in a folder the user sees; this decides where its name must
    // be free and whether it is reported as owned media.
    bool realFolder = working.has_value();
    if (!working) {
        const fs::path caches(Storage::directory(Storage::Directory::caches).toStdString());
        // A fresh UUID folder per copy keeps two spots of equally named files apart.
        const fs::path folder = caches / conformFolderName.toStdString() /
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        fs::create_directories(folder);
        temporaries.conformFolder = folder;
        working = folder;
    }

    const QString stem = ProToolsName::sanitized(QString::fromStdString(media.filename().replace_extension().string()));
    // A private copy is later published into the session, so its name must be free there.
    const std::optional<fs::path> nameFolder = realFolder ? working : context.sessionAudioFilesDirectory;
    const QString unique = SpotNameAllocator::archivedMediaStem(
        stem, nameFolder, QStringLiteral("wav"), 10000, [](const fs::path& url) {
            std::error_code ignored;
            return fs::exists(url, ignored);
        });
    const fs::path output = *working / (unique + QStringLiteral(".wav")).toStdString();

    if (context.sessionSampleRate && requiresConform) {
        // A failed conform does not stop the spot. The partial output is removed, and the result
        // still names the source with copyMade false, so the route gets the unconverted file.
        try {
            SpotImportPlan::conform(media, output, *context.sessionSampleRate, facts);
            if (input.benchmark) input.benchmark->recordMetadata(true, true, false);
        } catch (...) {
            const QString description = describeError(std::current_exception());
            std::error_code ignored;
            fs::remove(output, ignored);
            if (facts.actualRate) result.sourceRate = facts.actualRate;
            if (input.benchmark) input.benchmark->recordMetadata(!facts.hasMetadataChunks, false, true);
            Diagnostics::library(QStringLiteral("metadata_wav_conform_fell_back"),
                                 {{QStringLiteral("source_path"), QString::fromStdString(media.string())},
                                  {QStringLiteral("error"), description}});
            return result;
        }
    }

    // A copy that cannot be completed must not stay behind in the session folder.
    try {
        // Runs when no conform has written the output, which includes a conform that was wanted
        // while the session rate is unknown.
        if (!(context.sessionSampleRate && requiresConform)) MetadataWAVConformer::archiveOriginalBext(media, output);
        return finishCopy(input, facts, requiresConform, realFolder, output, std::move(result));
    } catch (...) {
        std::error_code ignored;
        fs::remove(output, ignored);
        throw;
    }
}

// Either returns a complete description of the copy or throws; its caller then deletes the output.
SpotPreparedMedia finishCopy(const SpotMediaInput& input, const SpotMaterialFacts& facts, bool requiresConform,
                             bool realFolder, const fs::path& output, SpotPreparedMedia result) {
    const fs::path& media = input.media;
    const PTSLSpotContext& context = result.context;

    // An existing bext chunk is stamped; otherwise one is added. The file is then tested again, so
    // the copy passes only if the chunk can really be found in it.
    if (SpotDeliveryMedia::hasBext(output)) {
        SpotDeliveryMedia::stamp(output);
    } else {
        bool added = false;
        try {
            added = MetadataWAVConformer::addUniqueBextUMIDIfMissing(output, false);
        } catch (...) {
            added = false;
        }
        if (!added || !SpotDeliveryMedia::hasBext(output))
            throw PTSLError::execution(
                QStringLiteral("The prepared audio could not be made BWAVE compatible. Nothing was spotted."));
    }

    // Lets dispatch() remove the copy from the session folder after a rejected spot. A private
    // copy needs no entry, since its folder is noted in the temporaries.
    if (realFolder) result.ownedMedia = output;

    // Measured on the output, because a conform may change rate and frames: 44100 frames at 44100
    // Hz and 48000 at 48000 Hz both last 1.0 second. A rate of 0 gives no duration.
    const AudioFile file(output);
    const double rate = file.sampleRate();
    result.media = output;
    result.sourceRate = rate;
    result.duration = rate > 0 ? std::optional<double>(double(file.frameLength()) / rate) : std::nullopt;
    result.knownChannelCount = file.channelCount();
    // Makes dispatch() treat the file as owned, so it does not stage a second private copy.
    result.copyMade = true;
    Diagnostics::library(
        QStringLiteral("metadata_wav_prepared"),
        {{QStringLiteral("source_path"), QString::fromStdString(media.string())},
         {QStringLiteral("output_path"), QString::fromStdString(output.string())},
         {QStringLiteral("source_rate"), QString::number(facts.actualRate.value_or(0.0), 'f', 1)},
         {QStringLiteral("session_rate"),
          context.sessionSampleRate ? QString::number(*context.sessionSampleRate, 'f', 1) : QStringLiteral("unknown")},
         {QStringLiteral("frames"), QString::number(file.frameLength())},
         {QStringLiteral("resampled"), requiresConform ? QStringLiteral("true") : QStringLiteral("false")}});
    return result;
}

}  // namespace SpotMediaPreparation

}  // namespace lumeret
