/*
 * Runs one spot request on the service queue, from the requested file to the bridge result. The
 * context first gains its verified session folder, an MP3 is decoded, the media is prepared, and
 * then a new-track, Apple Events or PTSL route does the import. One Spot object holds the state of
 * a request: run() fills its members in order, and dispatch() reads them. A first attempt that
 * fails on a permission may be followed by one more from a staged copy. Errors from these steps
 * become the outcome, and success and failure share the same cleanup.
 */
#include "protools/engine/SpotDispatch.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/SpotStaging.h"
#include "spot/SpotSpeedPreferences.h"
#include "spot/legacy/LegacySpotCounterStore.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFileInfo>

#include <cmath>
#include <system_error>

#include <unistd.h>

namespace lumeret {

namespace fs = std::filesystem;

void PTSLService::spot(SpotRequest request, std::function<void(SpotResult)> completion) {
    PTSLSpotDispatch::spot(*this, std::move(request), std::move(completion));
}

namespace PTSLSpotDispatch {

namespace {

// The suffix after the last dot, without the dot: "Take.01.WAV" gives "wav". Callers compare it
// with lower-case names only.
QString lowerExtension(const fs::path& url) {
    return QFileInfo(QString::fromStdString(url.filename().string())).suffix().toLower();
}

QString pathText(const fs::path& url) { return QString::fromStdString(url.string()); }

// Answers 0 for a file that cannot be opened instead of throwing, because run() calls it before
// its try block. A count of 0 fails the tests for two or more channels, so such a file counts as
// neither stereo nor multichannel.
int fileChannelCount(const fs::path& url) {
    try {
        return AudioFile(url).channelCount();
    } catch (...) {
        return 0;
    }
}

// The error_code overload makes a missing path answer false instead of throwing. access() is asked
// as well because a regular file may still deny reading.
bool readableFile(const fs::path& url) {
    std::error_code code;
    return fs::is_regular_file(url, code) && ::access(url.c_str(), R_OK) == 0;
}

// Finds the phase by comparing raw texts over this fixed list. A text that matches none gives
// nullopt, and BenchmarkTimingAdapter::record() then drops the timing silently, so a new phase is
// recorded only once it is listed here.
std::optional<SpotBenchmarkLog::Phase> phaseFromText(const QString& text) {
    using SpotBenchmarkLog::Phase;
    for (Phase phase : {Phase::context, Phase::sessionDirectory, Phase::sessionDirectoryVerify, Phase::render,
                        Phase::preflight, Phase::reserveName, Phase::prepareMedia, Phase::importAudio,
                        Phase::placeAudio, Phase::clickToSend, Phase::verifyPlacement, Phase::spotTotal,
                        Phase::complete})
        if (SpotBenchmarkLog::rawValue(phase) == text) return phase;
    return std::nullopt;
}

// Everything one attempt needs; the retry changes only media and the app.
struct Attempt {
    // The file handed to the route; in the retry this is the staged copy.
    fs::path media;
    // The prepared file that knownChannelCount_ and ownedMedia_ describe. It equals media in the
    // first attempt and differs in the retry, which is how dispatch() tells the two apart.
    fs::path reference;
    // Empty in the retry, so a current-track retry goes over PTSL.
    std::optional<AppleEvents::RunningHost> app;
};

class Spot {
public:
    Spot(PTSLService& service, PTSLService::SpotRequest request, Routes routes)
        : service_(service), request_(std::move(request)), routes_(std::move(routes)) {
        if (routes_.stagingRoot.empty()) routes_.stagingRoot = PTSLSpotStaging::defaultStagingRoot();
    }

    PTSLService::SpotResult run();

private:
    BridgeResult dispatch(const Attempt& attempt);
    // A route override wins over the stored preference. The value is read when a first attempt has
    // failed, not when the request is made.
    bool modernNewTrackByID() const {
        return routes_.modernNewTrackByID ? routes_.modernNewTrackByID()
                                          : SpotSpeedPreferences::modernNewTrackByID(SpotSpeedPreferences::engineDefaults());
    }
    QString destinationText() const { return rawValue(context_.destination); }
    std::exception_ptr wrapFailure(const std::exception_ptr& error);

    PTSLService& service_;
    PTSLService::SpotRequest request_;
    Routes routes_;
    // Borrowed from request_, which keeps the log alive; null when the request carries none.
    SpotBenchmarkLog::OperationLog* benchmark_ = nullptr;
    std::shared_ptr<DiagnosticOperation> operation_;
    // Replaced twice in run(): by the joined context, then by the one preparation returns, which
    // may have gained a session folder.
    PTSLSpotContext context_;
    // Collects the containers made along the way, each noted right after it was made, so that the
    // one finish() call in run() covers a failure at any later step.
    SpotTemporaries temporaries_;
    fs::path executable_;
    // Counted on the requested file, before any decoding or copying. knownChannelCount_ belongs to
    // the prepared media and takes precedence where both exist.
    int fileChannelCount_ = 0;
    std::optional<double> sourceRate_;
    std::optional<double> duration_;
    std::optional<int> knownChannelCount_;
    bool copyMade_ = false;
    bool deliveryOwned_ = false;
    // Set only when preparation wrote its copy into a session or custom media folder rather than a
    // private one.
    std::optional<fs::path> ownedMedia_;
    QString sessionKey_;
};

PTSLService::SpotResult Spot::run() {
    benchmark_ = request_.benchmark.get();
    context_ = request_.context;
    fileChannelCount_ = fileChannelCount(request_.fileURL);
    // Names the method for the diagnostics and decides whether a legacy application is looked up.
    // The second case depends on the channel count: with usesLegacyNewTrackAppleEvents() alone, a
    // mono file stays "ptsl" and a stereo file becomes "appleEvents".
    const bool legacyMethod = context_.usesLegacyAppleEvents() ||
                              (fileChannelCount_ >= 2 && context_.usesLegacyNewTrackAppleEvents());
    operation_ = std::make_shared<DiagnosticOperation>(
        DiagnosticArea::proTools, QStringLiteral("spot"), context_.diagnosticOperationID,
        DiagnosticDetails{{QStringLiteral("destination"), destinationText()},
                          {QStringLiteral("ptsl_version"), context_.hostVersionDescription()},
                          {QStringLiteral("legacy_method"),
                           legacyMethod ? QStringLiteral("appleEvents") : QStringLiteral("ptsl")}});
    // The previous scope must be put back on success and failure alike, so the restore stands
    // after the catch block.
    const auto previous = DiagnosticScope::install(operation_);
    operation_->step(DiagnosticStage::importAudio);

    PTSLService::SpotResult outcome;
    bool keep = false;
    try {
        // Comes first because the MP3 decoding, the session key and the media preparation all read
        // the folder from the context.
        context_ = joinedSessionDirectory(context_, benchmark_);

        const auto executable = request_.executableOverride ? request_.executableOverride : service_.executableURL();
        if (!executable) throw PTSLError::bridgeMissing();
        executable_ = *executable;

        // Checked before any temporary file is made, so a vanished source leaves nothing to clean
        // up.
        if (!readableFile(request_.fileURL))
            throw PTSLError::execution(unavailableFilePrefix + pathText(request_.fileURL));

        fs::path media = request_.fileURL;
        sourceRate_ = request_.sourceSampleRate;
        deliveryOwned_ = request_.deliveryIsOwned;
        // The decoded file replaces the MP3 for all later steps. It counts as owned because this
        // run created it, which spares it a further private copy in dispatch().
        if (lowerExtension(media) == QStringLiteral("mp3")) {
            const DirectImportMaterial decoded = PTSLDirectImport::prepareDirectImportMaterial(
                media, context_, request_.sourceSampleRate, benchmark_);
            media = decoded.url;
            sourceRate_ = decoded.rate ? decoded.rate : request_.sourceSampleRate;
            temporaries_.mp3Container = decoded.container;
            deliveryOwned_ = true;
        }
        // The caller's duration is only a fallback. A file that opens with a positive rate gives
        // its own: 96000 frames at 48000 Hz make 2.0 seconds.
        duration_ = request_.audioDurationSeconds;
        try {
            const AudioFile file(media);
            if (file.sampleRate() > 0) duration_ = double(file.frameLength()) / file.sampleRate();
        } catch (...) {
        }

        std::optional<AppleEvents::RunningHost> app;
        if (legacyMethod && routes_.legacyAppleEventApp) app = routes_.legacyAppleEventApp(context_);
        // Without this stop, dispatch() would find no app and send a legacy current-track spot
        // over the PTSL route.
        if (context_.destination == PTSLSpotDestination::currentTrack && context_.isBefore2025_6() &&
            context_.usesLegacyAppleEvents() && !app)
            throw PTSLError::execution(noLegacyHostMessage);

        sessionKey_ = sessionKey(context_);

        // The last input flag tells preparation that an Apple Events app was found, in which case
        // it makes no copy. The temporaries are passed by reference, so a folder it creates is
        // noted even if it throws later.
        const SpotPreparedMedia prepared = SpotMediaPreparation::prepare(
            SpotMediaInput{media, context_, sourceRate_, duration_, request_.legacyMediaDirectory, benchmark_,
                           executable_, &service_.sessionDirectory(), deliveryOwned_, app.has_value()},
            temporaries_, routes_.resolveNewTrackFolder);
        media = prepared.media;
        sourceRate_ = prepared.sourceRate;
        duration_ = prepared.duration;
        knownChannelCount_ = prepared.knownChannelCount;
        copyMade_ = prepared.copyMade;
        ownedMedia_ = prepared.ownedMedia;
        context_ = prepared.context;

        BridgeResult result;
        try {
            result = dispatch(Attempt{media, media, app});
        } catch (...) {
            // The first error is kept for the permission test and the retry log. When no retry is
            // allowed, the plain throw hands the same error to the outer handler.
            const auto first = std::current_exception();
            if (!permissionRetryAllowed(context_, app.has_value(), media, sourceRate_, fileChannelCount_,
                                        modernNewTrackByID()) ||
                !PTSLService::isPermissionDenied(first))
                throw;
            const StagedMedia staged = PTSLSpotStaging::stageForProTools(media, std::nullopt, routes_.stagingRoot);
            temporaries_.retryStaging = staged.container;
            Diagnostics::library(QStringLiteral("ptsl_permission_retry_staged"),
                                 {{QStringLiteral("destination"), destinationText()},
                                  {QStringLiteral("source_path"), pathText(media)},
                                  {QStringLiteral("staged_path"), pathText(staged.file)},
                                  {QStringLiteral("original_error"), describeError(first)}});
            // Passing the original media as the reference makes dispatch() treat the staged file
            // as owned. This call stands outside the inner try, so a second failure is final.
            result = dispatch(Attempt{staged.file, media, std::nullopt});
        }

        // Runs before the operation is finished, so an exception from here is still recorded as a
        // failure and not as a success.
        const QString output = PTSLService::validatedOutput(
            result, context_.destination == PTSLSpotDestination::newTrack ? QStringLiteral("Spot to New Track")
                                                                          : QStringLiteral("Spot to Current Track"));
        operation_->finish(nullptr, QStringLiteral("success"));
        Diagnostics::library(
            QStringLiteral("ptsl_spot_result"),
            {{QStringLiteral("destination"), destinationText()},
             {QStringLiteral("location_samples"), context_.samplePosition},
             {QStringLiteral("exit"), QString::number(result.exitCode)},
             {QStringLiteral("output"), output.isEmpty() ? QStringLiteral("(no bridge output)") : output}});
        // Moved last because the log entry above still reads the exit code.
        outcome = std::move(result);
    } catch (...) {
        const auto error = std::current_exception();
        // Decided on the original error, before wrapFailure() turns it into the one handed on. On
        // success keep stays false.
        keep = !PTSLSpotStaging::shouldRemoveRejectedMedia(error);
        outcome = wrapFailure(error);
    }
    temporaries_.finish(keep);
    DiagnosticScope::restore(previous);
    return outcome;
}

// The benchmark gets the original error, while the operation, the log and the caller share one
// handed-on failure. It must run while operation_ is still open, since it finishes the operation
// itself.
std::exception_ptr Spot::wrapFailure(const std::exception_ptr& error) {
    if (benchmark_) benchmark_->recordFailure(error, false);
    const auto failure = std::make_exception_ptr(operation_->handedOn(error, DiagnosticArea::proTools));
    operation_->finish(failure, QStringLiteral("failure"));
    Diagnostics::failure(QStringLiteral("ptsl_spot_failed"), failure, QStringLiteral("Spot"),
                         {{QStringLiteral("destination"), destinationText()},
                          {QStringLiteral("operation_id"), operation_->id()}});
    return failure;
}

// Sends one attempt down its route. It can run twice in a request, so it works on a local media
// path and leaves the prepared state in the members unchanged, apart from noting a staging
// container.
BridgeResult Spot::dispatch(const Attempt& attempt) {
    fs::path media = attempt.media;
    // The file belongs to this operation if preparation copied it, if the delivery was already
    // owned, or if it is a staged retry.
    const bool owned = copyMade_ || deliveryOwned_ || attempt.media != attempt.reference;

    const bool needsPrivateCopy = PTSLAppleEvents::legacyPathNeedsPrivateCopy(
        context_, attempt.app.has_value(), knownChannelCount_ ? knownChannelCount_ : fileChannelCount_);
    // Only a WAV that is not owned and carries a bext chunk is copied. If the chunk test throws,
    // the file counts as having none and is passed on as it is.
    if (!owned && needsPrivateCopy && SpotDeliveryMedia::waveExtensions().contains(lowerExtension(media))) {
        bool bext = false;
        try {
            bext = MetadataWAVConformer::hasBext(media);
        } catch (...) {
        }
        if (bext) {
            const StagedMedia staged = PTSLSpotStaging::stageForProTools(media, std::nullopt, routes_.stagingRoot);
            temporaries_.dispatchStaging = staged.container;
            media = staged.file;
        }
    }

    // The known channel count and the owned path were established for the reference file. Once
    // media is a staged copy they no longer describe it, so both are withheld from the route.
    const bool isReference = media == attempt.reference;
    const std::optional<int> knownChannelCount = isReference ? knownChannelCount_ : std::nullopt;
    const std::optional<fs::path> ownedMedia = isReference ? ownedMedia_ : std::nullopt;
    const PTSLSpotRoutes::OnSent onSent = request_.onSent;

    // Tested before the app, so a legacy app found for a stereo new-track spot does not lead into
    // the Apple Events branch below.
    if (context_.destination == PTSLSpotDestination::newTrack)
        return routes_.importToNewTrack(media, context_, sourceRate_, duration_, executable_, knownChannelCount, owned,
                                        ownedMedia, &service_.sessionDirectory(), benchmark_, onSent);

    if (attempt.app) {
        // Held in this scope because aeRequest keeps only a raw pointer to it; it must outlive the
        // route call.
        std::optional<BenchmarkTimingAdapter> timing;
        if (benchmark_) timing.emplace(*benchmark_);
        AppleEventSpotRequest aeRequest;
        aeRequest.fileURL = media;
        aeRequest.context = context_;
        aeRequest.executable = executable_;
        aeRequest.app = *attempt.app;
        aeRequest.mediaDirectory = request_.legacyMediaDirectory;
        aeRequest.benchmark = timing ? &*timing : nullptr;
        aeRequest.fastTrial = true;
        aeRequest.fixedMarker = request_.legacyMarkerOverride;
        aeRequest.reservedMarkers = request_.legacyReservedMarkers;
        // Captures by value, so the maker does not depend on this Spot. With an override no
        // counter number is reserved.
        aeRequest.makeFastMarker = [override = request_.legacyMarkerOverride, media, key = sessionKey_] {
            if (override) return *override;
            return PTSLAppleEvents::reserveLegacyNumericMarker(media, key, counterStoreReservation());
        };
        aeRequest.onAttemptedMarker = [](const QString&) {};
        aeRequest.placementMode = request_.placementMode;
        aeRequest.deferVerificationToGroup = request_.deferLegacyVerificationToGroup;
        aeRequest.reusePreparedMedia = false;
        aeRequest.sourceIsOperationOwned = owned;
        aeRequest.onSent = onSent;
        return routes_.appleEventToCurrentTrack(aeRequest);
    }

    // Filled by the route through a reference, so its flags can still be read after the route has
    // thrown.
    SpotSendState sendState;
    std::vector<fs::path> published;
    // Seeded with the prepared copy, so a rejected spot clears it together with the files the
    // route adds to the list.
    if (ownedMedia) published.push_back(*ownedMedia);
    try {
        return routes_.importToCurrentTrackBody(media, context_, sourceRate_, duration_, executable_, benchmark_,
                                                request_.placementMode, request_.legacyMediaDirectory,
                                                knownChannelCount, ownedMedia, owned, &service_.sessionDirectory(),
                                                SpotBenchmarkLog::isBenchmarkBuild(), published, onSent, sendState);
    } catch (...) {
        // Files are removed only if they were neither possibly sent nor possibly referenced.
        // Otherwise the session could be left with a clip whose media is gone.
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced)
            SpotOperationCleanup::removeRejectedMedia(published, std::current_exception());
        throw;
    }
}

}  // namespace

void spot(PTSLService& service, PTSLService::SpotRequest request,
          std::function<void(PTSLService::SpotResult)> completion, Routes routes) {
    // The service is captured by reference and must outlive the queued job; request, completion
    // and routes are moved in. The completion is posted to the main queue and does not run on the
    // service queue.
    service.queue().async([&service, request = std::move(request), completion = std::move(completion),
                           routes = std::move(routes)]() mutable {
        Spot spot(service, std::move(request), std::move(routes));
        PTSLService::SpotResult result = spot.run();
        MainQueue::post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

// Without a pending verification the context comes back unchanged, and a join that yields no
// directory keeps the folder it had. alreadyJoined stops the benchmark from recording the same
// wait again.
PTSLSpotContext joinedSessionDirectory(const PTSLSpotContext& context, SpotBenchmarkLog::OperationLog* benchmark) {
    if (!context.sessionDirectoryVerification) return context;
    const auto joined = context.sessionDirectoryVerification->join();
    if (benchmark && !joined.alreadyJoined)
        benchmark->recordSessionDirectoryVerification(
            joined.changed ? QStringLiteral("hit_changed") : QStringLiteral("hit_verified"), joined.waitMs);
    if (joined.directory) return context.withSessionAudioFilesDirectory(joined.directory);
    return context;
}

// Normalizing is purely textual, so "/S/../S/Audio Files" and "/S/Audio Files" share one key,
// while symbolic links are not resolved. The key selects the clip-name counter.
QString sessionKey(const PTSLSpotContext& context) {
    if (context.sessionAudioFilesDirectory)
        return QString::fromStdString(context.sessionAudioFilesDirectory->lexically_normal().string());
    return context.sessionID;
}

// The destination outranks the host: a new track answers newTrack even for a legacy context. The
// app matters only for a legacy current-track spot.
Route route(const PTSLSpotContext& context, bool appleEventAppFound) {
    if (context.destination == PTSLSpotDestination::newTrack) return Route::newTrack;
    if (context.usesLegacyAppleEvents())
        return appleEventAppFound ? Route::appleEventCurrentTrack : Route::noLegacyHost;
    return Route::ptslCurrentTrack;
}

bool permissionRetryAllowed(const PTSLSpotContext& context, bool appleEventAppFound, const fs::path& media,
                            std::optional<double> sourceRate, int fileChannelCount, bool modernNewTrackByID) {
    if (appleEventAppFound) return false;
    const bool modern = !context.isBefore2025_6();
    if (context.destination == PTSLSpotDestination::currentTrack) {
        // A linkable file whose rate is within 1 Hz of the session's gets no retry on a modern
        // host: 48000 against 48000.5 is refused, 44100 against 48000 is allowed. If either rate
        // is unknown, the retry stays allowed.
        if (modern && ProToolsAudio::linkable().contains(lowerExtension(media)) && sourceRate &&
            context.sessionSampleRate && std::fabs(*sourceRate - *context.sessionSampleRate) <= 1.0)
            return false;
        return true;
    }
    // New tracks: more than two channels are refused on every host. A modern host also refuses
    // when tracks are made by ID, an older one when the file is stereo, so a mono file on an older
    // host may be retried.
    if (fileChannelCount > 2) return false;
    if (modern ? modernNewTrackByID : fileChannelCount == 2) return false;
    return true;
}

// ---- the Apple Events route's adapters

fs::path LegacySpotMediaAdapter::prepare(const fs::path& source, const fs::path& folder, double sessionRate,
                                         bool reuseCompatibleSource) {
    return LegacySpotMedia::prepare(source, folder, sessionRate, reuseCompatibleSource, {}, {}, benchmark_);
}

int32_t LegacySpotMediaAdapter::frameCount(const fs::path& wav) { return LegacySpotMedia::frameCount(wav); }

int LegacySpotMediaAdapter::channelCount(const fs::path& file) { return AudioFile(file).channelCount(); }

// Answers 0 for a file that cannot be opened, whereas channelCount() lets the error through.
double LegacySpotMediaAdapter::sampleRate(const fs::path& file) {
    try {
        return AudioFile(file).sampleRate();
    } catch (...) {
        return 0;
    }
}

void BenchmarkTimingAdapter::record(const QString& phase, double milliseconds) {
    if (const auto value = phaseFromText(phase)) log_.record(*value, milliseconds);
}

void BenchmarkTimingAdapter::checkpoint(const QString& name) { log_.recordPreflightCheckpoint(name); }

void BenchmarkTimingAdapter::clickToSend() { log_.recordClickToSend(); }

void BenchmarkTimingAdapter::collapseObservation(int attempt, bool startMatches, bool endMatches) {
    log_.recordCollapseObservation(attempt, startMatches ? 1 : 0, endMatches ? 1 : 0);
}

// The store is touched only when the returned function is called, so building a request uses up no
// number.
PTSLAppleEvents::CounterReservation counterStoreReservation() {
    return [](const QString& sessionKey, const QString& sourceName) {
        return static_cast<int>(LegacySpotCounterStore::reserve(sessionKey, sourceName));
    };
}

// The adapter is built without a benchmark log and lives just for this call. The receipt is a
// separate member of the flow's result and has to be moved into the bridge result by hand.
BridgeResult appleEventToCurrentTrack(const AppleEventSpotRequest& request) {
    LegacySpotMediaAdapter media;
    AppleEventSpotResult result = AppleEventSpotFlow::appleEventToCurrentTrack(request, media);
    BridgeResult bridge = std::move(result.bridge);
    bridge.legacyReceipt = std::move(result.legacyReceipt);
    return bridge;
}

}  // namespace PTSLSpotDispatch

}  // namespace lumeret
