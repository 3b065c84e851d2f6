/*
 * Drives legacy two-channel spots through the import route, the whole service and the media
 * preparation step, and judges them by what they leave behind: logged commands, the fake host's
 * tracks and clips, files in the folders and chunks inside the delivered WAVE. Source bytes are
 * read before a run and compared afterwards, so a rewritten source fails the contract. Each
 * contract works in temporary folders of its own, and a new host is made per case, so command
 * counts belong to that case alone.
 */
#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/contracts/HostContractKit.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <cmath>

namespace lumeret::SpotContractsSelfCheck {

namespace {

using Mode = ExplicitFakeHost::Mode;

// The 64 bytes at offset 348 end at byte 412, which is why callers first require a bext of at
// least 412 bytes. A shorter chunk would give a truncated or empty slice rather than an error.
QByteArray umid(const QByteArray& bext) { return bext.mid(348, 64); }

// Returns true for an empty array too, so a missing UMID counts as unset and fails the nonzero
// checks.
bool allZero(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
}

// Handed to the cache as its lookup, it throws instead of returning a folder, which makes a forced
// query fail yet still be counted.
std::filesystem::path failingLookup() { throw Failure(QStringLiteral("session lookup unavailable")); }

}  // namespace

// Runs the same refusal through both spot methods. Three mask bits on two channels must be caught
// while the file is still being judged, so that neither a track nor a copied file is left behind.
void invalidLegacyStereoMaskStopsBeforeMutation() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("legacy-stereo-invalid-mask"));
    const std::filesystem::path folder = localPath(root.path());
    const std::filesystem::path audioFiles = folder / "Audio Files";
    std::filesystem::create_directories(audioFiles);
    BWFOptions options = plainBWF(2);
    options.format = {24, false, true};
    options.channelMask = 0x7;
    const auto fixture = makeBWF(folder, QStringLiteral("InvalidStereo.wav"), options);
    const QByteArray bytes = readBytes(fromLocalPath(fixture));

    const EmbeddedWAVMetadata metadata = WAVMetadataReader::read(fixture);
    const auto legacyFormat = PTSLService::explicitTrackFormat(2, metadata.speakerLayout, QStringLiteral("TF_"));
    // The layout lookup may give no format at all or one with another channel count; either
    // passes, as long as mask 0x7 does not yield a two-channel format.
    check(metadata.speakerMask == 7u && !(legacyFormat && PTSLService::channelCount(*legacyFormat) == 2),
          QStringLiteral("three speaker-mask bits cannot select a two-channel native legacy destination"));

    for (LegacySpotMethod method : {LegacySpotMethod::ptsl, LegacySpotMethod::appleEvents}) {
        const ExplicitFakeHost host(folder, Mode::success, std::nullopt, 2, false, ExplicitFakeHost::Profile::legacy);
        const PTSLSpotContext context = explicitNewTrackContext(2024, 10, method, audioFiles);
        const auto failure = failureOf([&] {
            PTSLSpotRoutes::importToNewTrack(fixture, context, 48000.0, 0.01, host.executable(), 2, false, std::nullopt,
                                             nullptr, nullptr, {});
        });
        const QString description = failure ? describeError(failure) : QString();
        check(failure && description.contains(QStringLiteral("0x7")) && description.contains(QStringLiteral("3 speaker bits")) &&
                  host.commands().isEmpty(),
              QStringLiteral("invalid legacy stereo mask stops before queries/Create/MD_NewTrack on ") + methodRaw(method));
        check(folderEntries(audioFiles).empty() && readBytes(fromLocalPath(fixture)) == bytes,
              QStringLiteral("invalid legacy stereo layout publishes no session media and leaves the source intact"));
    }
}

// Two sessions share the name lab_homo but live in folders A and B, so the name alone cannot tell
// a stale cached folder from the right one. The cache is first tried directly, then through the
// import route with A cached while the host has B open.
void legacyNewTrackFreshSessionDirectory() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("legacy-new-homonymous-session"));
    const std::filesystem::path folder = localPath(root.path());
    const std::filesystem::path folderA = folder / "A" / "lab_homo" / "Audio Files";
    const std::filesystem::path folderB = folder / "B" / "lab_homo" / "Audio Files";
    std::filesystem::create_directories(folderA);
    std::filesystem::create_directories(folderB);
    const std::filesystem::path sessionFile = folderB.parent_path() / "lab_homo.ptx";
    writeBytes(fromLocalPath(sessionFile), {});
    const auto source = makeBWF(folder, QStringLiteral("Stereo.wav"), plainBWF(2));
    const QByteArray sourceBytes = readBytes(fromLocalPath(source));
    const QString session = QStringLiteral("lab_homo");
    const auto answer = [](const std::filesystem::path& directory) { return [directory] { return directory; }; };

    {
        SpotSessionMediaDirectory cache;
        cache.resolve(session, 2024, false, false, answer(folderA));
        // The fourth argument forces a query. The first call stored A, and this one must ask again
        // although the session name and version match, giving two queries and B as the entry.
        const auto fresh = cache.resolve(session, 2024, false, true, answer(folderB));
        const auto entry = cache.entry();
        check(fresh.directory == folderB && fresh.source != SpotSessionMediaDirectory::Source::hit && cache.queries() == 2 &&
                  entry && entry->audioFilesDirectory == folderB,
              QStringLiteral("forceQuery replaces a valid homonymous cached directory with the fresh host path"));
        // The third query throws. It still counts, and the entry for B must be gone afterwards, so
        // a later caller cannot be given a folder the host did not confirm.
        const auto failed = failureOf([&] { cache.resolve(session, 2024, false, true, failingLookup); });
        check(failed && !cache.entry() && cache.queries() == 3,
              QStringLiteral("failed forceQuery clears the old entry rather than returning its stale folder"));
    }

    // failsSessionPath makes the fake host's session path lookup fail; carriesA leaves the old
    // folder in the context, so that case also shows that a failed lookup does not fall back to
    // it.
    struct Case {
        LegacySpotMethod method;
        bool failsSessionPath;
        bool carriesA;
    };
    const Case cases[] = {{LegacySpotMethod::ptsl, false, false},
                          {LegacySpotMethod::ptsl, true, true},
                          {LegacySpotMethod::appleEvents, true, false}};
    for (const Case& c : cases) {
        SpotSessionMediaDirectory cache;
        cache.resolve(session, 2024, false, false, answer(folderA));
        // Yields the verification of a cached hit, which goes into the context below. The route
        // thus receives what looks like a settled answer and must query the host all the same.
        const auto hit = cache.resolve(session, 2024, true, false, answer(folderA));
        // What the seed and the verified hit counted; the spot must add exactly one lookup.
        const int seeded = cache.queries();
        // The open session file lies in B for all three cases, so a lookup that works leads to B
        // while the cache still points to A.
        const ExplicitFakeHost host(folder, Mode::success, sessionFile, 2, c.failsSessionPath, ExplicitFakeHost::Profile::legacy);
        PTSLSpotContext context = explicitNewTrackContext(2024, 10, c.method, folderA);
        context.sessionName = session;
        context.sessionDirectoryVerification = hit.verification;
        context.sessionDirectoryResolutionAttempted = true;
        context = context.withSessionAudioFilesDirectory(c.carriesA ? std::optional(folderA) : std::nullopt);

        const auto failure = failureOf([&] {
            PTSLSpotRoutes::importToNewTrack(source, context, 48000.0, 0.01, host.executable(), 2, false, std::nullopt, &cache,
                                             nullptr, {});
        });
        const QStringList names = commandNames(host);
        const auto entry = cache.entry();
        if (c.method == LegacySpotMethod::ptsl && !c.failsSessionPath) {
            if (failure) std::rethrow_exception(failure);
            check(names.contains(QStringLiteral("GetSessionPath")) && names.contains(QStringLiteral("CreateNewTracks")),
                  QStringLiteral("fresh legacy New lookup or explicit creation was missing"));
            // The path query has to come before the track is created, because a lookup that failed
            // after creation would leave an empty track behind; the Apple Events case below
            // depends on the same order.
            check(names.indexOf(QStringLiteral("GetSessionPath")) < names.indexOf(QStringLiteral("CreateNewTracks")) &&
                      names.count(QStringLiteral("GetSessionPath")) == 1 && names.count(QStringLiteral("CreateNewTracks")) == 1 &&
                      entry && entry->audioFilesDirectory == folderB,
                  QStringLiteral("legacy New refreshes cache A to homonymous active B before its single Create"));
        } else if (c.method == LegacySpotMethod::ptsl) {
            if (failure) std::rethrow_exception(failure);
            // The trailing space keeps longer names such as CId_ImportAudioToClipList from
            // matching.
            const QStringList imports = linesBeginningWith(host, QStringLiteral("CId_Import "));
            const auto request = imports.size() == 1 ? loggedRequest(imports.front()) : std::nullopt;
            // The tests run from outer to inner because value() throws on a JSON value that is not
            // an object, and the const operator[] needs an existing key.
            const bool readable = request && request->is_object() && request->contains("audio_data") &&
                                  (*request)["audio_data"].is_object() &&
                                  (*request)["audio_data"].value("audio_operations", nlohmann::json()).is_string();
            check(readable, QStringLiteral("legacy PTSL fallback has no single readable import"));
            const nlohmann::json& audio = (*request)["audio_data"];
            const std::string operation = audio["audio_operations"].get<std::string>();
            const bool noNewTrackImport = !anyLineContains(host, QStringLiteral("MD_NewTrack"));
            // With no folder known, the host must copy or convert the file itself; any other
            // operation, AddAudio included, fails here. The cache entry must be empty because the
            // forced lookup failed.
            check(!entry && names.count(QStringLiteral("CreateNewTracks")) == 1 && names.count(QStringLiteral("Spot")) == 1 &&
                      audio.value("audio_destination", nlohmann::json()) == "MD_ClipList" &&
                      (operation == "CopyAudio" || operation == "ConvertAudio") && noNewTrackImport,
                  QStringLiteral("unresolved legacy PTSL keeps one explicit destination and host Copy/Convert placement "
                                 "without AddAudio or stale cache"));
            // Two logged GetSessionPath commands make up one cache query, so this count is two
            // while the query count further down grows by one.
            check(names.count(QStringLiteral("GetSessionPath")) == 2,
                  QStringLiteral("legacy PTSL fallback performs one two-spelling lookup cycle without a later retry"));
        } else {
            // With this method a failed lookup must end the spot, and the absent CreateNewTracks
            // shows that it ended before a track existed.
            check(failure && !entry && !names.contains(QStringLiteral("CreateNewTracks")) &&
                      !names.contains(QStringLiteral("Import")) && !names.contains(QStringLiteral("Spot")),
                  QStringLiteral("failed fresh legacy AE New lookup stops before Create/import/placement without cached fallback"));
        }
        // The difference leaves out the queries made while seeding the cache. Both folders must be
        // empty even in the case that finds B, where the refreshed folder is recorded in the cache
        // but receives no file.
        check(cache.queries() - seeded == 1 && folderEntries(folderA).empty() && folderEntries(folderB).empty() &&
                  readBytes(fromLocalPath(source)) == sourceBytes,
              QStringLiteral("fresh legacy New owns one lookup, publishes no stale A media and leaves the source intact"));
        const bool placed = c.method == LegacySpotMethod::ptsl;
        check(placed ? placesOnCreatedTrack(host, 2) : keepsTracksWithoutClips(host, {QStringLiteral("music")}),
              QStringLiteral("fresh legacy New places only on the track it created and changes no other track"));
    }
}

// Sends the file through PTSLService instead of calling the route, so the completion and its error
// are exercised too. The three success cases vary the bext and iXML chunks; the fourth denies the
// import after the track has been created.
void spotLegacyStereoNewTrack() {
    const PrivateDiagnostics diagnostics;
    struct Case {
        bool bext;
        bool ixml;
        Mode mode;
    };
    const Case cases[] = {{false, false, Mode::success},
                          {true, false, Mode::success},
                          {true, true, Mode::success},
                          {true, true, Mode::importPermissionDenied}};
    for (const Case& c : cases) {
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("legacy-stereo-new-") + boolText(c.bext) +
                                                        QLatin1Char('-') + boolText(c.ixml) + QLatin1Char('-') +
                                                        ExplicitFakeHost::rawValue(c.mode));
        const std::filesystem::path folder = localPath(root.path());
        const std::filesystem::path audioFiles = folder / "Audio Files";
        std::filesystem::create_directories(audioFiles);
        BWFOptions options = plainBWF(2);
        options.withBext = c.bext;
        options.withIXML = c.ixml;
        const auto source = makeBWF(folder, QStringLiteral("Stereo.wav"), options);
        const QByteArray sourceBytes = readBytes(fromLocalPath(source));
        const auto sourceChunks = SpotImportPlan::metadataChunks(source);
        const auto sessionFile = folder / "Contracts.ptx";
        writeBytes(fromLocalPath(sessionFile), {});
        const ExplicitFakeHost host(folder, c.mode, sessionFile, 2, false, ExplicitFakeHost::Profile::legacy);
        const PTSLSpotContext context = explicitNewTrackContext(2024, 10, LegacySpotMethod::ptsl, audioFiles);
        PTSLService service;

        const auto failure = failureOf([&] {
            spotAndWait(service, spotRequest(source, context, 0.01, false, host),
                        QStringLiteral("legacy stereo New fake-host timeout"), QStringLiteral("legacy stereo New returned no result"));
        });
        // Only the contract's own wait is a failure of its own; the spot's error is examined below.
        if (failure) {
            // Rethrowing sorts the stored exception by type: a Failure leaves the contract at
            // once, while any other error is swallowed here but stays in failure for the branches
            // below.
            try {
                std::rethrow_exception(failure);
            } catch (const Failure&) {
                throw;
            } catch (...) {
            }
        }
        const QStringList names = commandNames(host);
        const bool noNewTrackImport = !anyLineContains(host, QStringLiteral("MD_NewTrack"));

        if (c.mode == Mode::success) {
            if (failure) std::rethrow_exception(failure);
            check(names.count(QStringLiteral("CreateNewTracks")) == 1 && names.count(QStringLiteral("Import")) == 1 &&
                      names.count(QStringLiteral("Spot")) == 1 && !names.contains(QStringLiteral("ImportAudioToClipList")) &&
                      !names.contains(QStringLiteral("SpotClipsByID")),
                  QStringLiteral("PT2024 stereo New creates/imports/spots exactly once without clip-ID APIs (iXML=") +
                      boolText(c.ixml) + QLatin1Char(')'));
            // Returns the JSON of a command that must have been logged exactly once and as an
            // object; none, two or a non-object ends in a Failure naming the command.
            const auto request = [&](const QString& name) {
                const QStringList lines = linesBeginningWith(host, QStringLiteral("CId_") + name + QLatin1Char(' '));
                const auto parsed = lines.size() == 1 ? loggedRequest(lines.front()) : std::nullopt;
                if (!parsed || !parsed->is_object()) {
                    throw Failure(QStringLiteral("legacy stereo New has no single readable ") + name + QStringLiteral(" request"));
                }
                return *parsed;
            };
            const nlohmann::json create = request(QStringLiteral("CreateNewTracks"));
            const nlohmann::json select = request(QStringLiteral("SelectTracksByName"));
            const nlohmann::json import = request(QStringLiteral("Import"));
            const nlohmann::json audio = import.value("audio_data", nlohmann::json());
            const QString contents = QStringLiteral("PT2024 stereo New requests one Stereo destination and imports to Clip List, never MD_NewTrack");
            // The JSON library compares 1 and 1.0 as equal, so is_number_integer() is what rejects
            // a track count sent as a floating-point number. is_object() comes before the value()
            // call on audio because a missing audio_data was turned into null, on which value()
            // throws.
            check(!create.empty() && create.value("number_of_tracks", nlohmann::json()) == 1 &&
                      create.value("number_of_tracks", nlohmann::json()).is_number_integer() &&
                      create.value("track_format", nlohmann::json()) == "TF_Stereo" && !select.empty() &&
                      select.value("track_names", nlohmann::json()) == nlohmann::json::array({"Stereo"}) && audio.is_object() &&
                      !audio.empty() && audio.value("audio_destination", nlohmann::json()) == "MD_ClipList",
                  contents);
            check(noNewTrackImport, contents);

            const qsizetype selectAt = names.indexOf(QStringLiteral("SelectTracksByName"));
            const qsizetype importAt = names.indexOf(QStringLiteral("Import"));
            const qsizetype spotAt = names.indexOf(QStringLiteral("Spot"));
            check(selectAt >= 0 && importAt >= 0 && spotAt >= 0, QStringLiteral("legacy stereo New command order is unreadable"));
            const QStringList lines = host.lines();
            bool verified = false;
            // Positions found in names index lines here, which requires both lists to have one
            // entry per command in the same order. With the selection at 4 and the import at 7,
            // entries 5 and 6 are searched for the word Selected; the selecting command itself
            // does not count.
            for (qsizetype i = selectAt + 1; i < importAt; ++i) {
                verified = verified || lines[i].contains(QStringLiteral("Selected"));
            }
            check(selectAt < importAt && importAt < spotAt && verified,
                  QStringLiteral("PT2024 verifies the sole selected new ID before Import and Spot"));

            const auto handOff = host.capturedImportMedia();
            const auto chunks = SpotImportPlan::metadataChunks(handOff);
            const AudioFile audioFile(handOff);
            const SpotMaterialFacts facts = SpotImportPlan::inspect(handOff);
            const QString format = QStringLiteral("legacy stereo handoff keeps native width, PCM24, exact iXML and original BEXT archive");
            check(audioFile.channelCount() == 2 && audioFile.sampleRate() == 48000.0 && audioFile.frameLength() == 480 &&
                      facts.sampleFormat && facts.sampleFormat->bitDepth == 24 && !facts.sampleFormat->isFloat,
                  format);
            // Absent chunks compare as equal, so for a source with neither chunk the delivered
            // file must have no iXML and no mvBX either. With a bext in the source, its original
            // bytes must reappear under mvBX, which leaves the delivered bext free to carry
            // another UMID.
            check(chunk(chunks, "iXML") == chunk(sourceChunks, "iXML") && chunk(chunks, "mvBX") == chunk(sourceChunks, "bext"),
                  format);
            if (c.bext) {
                const auto bext = chunk(chunks, "bext");
                check(bext && bext->size() >= 412 && !allZero(umid(*bext)),
                      QStringLiteral("legacy stereo BWF handoff receives its own nonzero UMID"));
            }
            const QString samples = QStringLiteral("legacy stereo handoff preserves exact PCM and never rewrites its borrowed source");
            check(wavePCM(handOff) == wavePCM(source), samples);
            check(readBytes(fromLocalPath(source)) == sourceBytes, samples);
            check(placesOnCreatedTrack(host, 2),
                  QStringLiteral("PT2024 stereo New places on the track it created and changes no other track (iXML=") +
                      boolText(c.ixml) + QLatin1Char(')'));
        } else {
            check(failure != nullptr, QStringLiteral("legacy stereo import denial must fail"));
            const QString retry = QStringLiteral("permission denial after explicit stereo creation never retries the whole New operation");
            check(PTSLService::isPermissionDenied(failure), retry);
            // One creation and one import show that the denial did not restart the operation,
            // which would have added a second track.
            check(names.count(QStringLiteral("CreateNewTracks")) == 1 && names.count(QStringLiteral("Import")) == 1 &&
                      !names.contains(QStringLiteral("Spot")),
                  retry);
            check(noNewTrackImport, retry);
            check(readBytes(fromLocalPath(source)) == sourceBytes,
                  QStringLiteral("denied stereo New import leaves the borrowed source intact"));
            // Pro Tools 2024 cannot remove tracks: the empty one it made stays.
            check(keepsTracksWithoutClips(host, {QStringLiteral("music"), QStringLiteral("new-51")}),
                  QStringLiteral("denied stereo New import places nothing and changes no other track"));
        }
    }
}

// Covers a source that already lies in the session's Audio Files folder. Preparing it must publish
// a new copy there instead of handing back or altering the file the session may be using.
void legacyStereoBorrowedSessionMedia() {
    const PrivateDiagnostics diagnostics;
    // An empty recording means a generated file; archived chooses whether the borrowed file is
    // written by archiveOriginalBext or is a plain copy.
    struct Case {
        std::optional<std::filesystem::path> recording;
        bool archived;
    };
    std::vector<Case> cases = {{std::nullopt, false}, {std::nullopt, true}};
    // The recording named by the environment is optional: two cases run without it and four with
    // it.
    if (const auto real = own02Fixture()) {
        cases.push_back({*real, false});
        cases.push_back({*real, true});
    }
    for (const Case& c : cases) {
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("legacy-stereo-borrowed"));
        const std::filesystem::path folder = localPath(root.path());
        const std::filesystem::path audioFiles = folder / "Audio Files";
        std::filesystem::create_directories(audioFiles);
        const std::filesystem::path recording = c.recording ? *c.recording : makeBWF(folder, QStringLiteral("Raw.wav"), plainBWF(2));
        const QByteArray recordingBytes = readBytes(fromLocalPath(recording));
        const std::filesystem::path borrowed = audioFiles / "Borrowed.wav";
        if (c.archived) {
            MetadataWAVConformer::archiveOriginalBext(recording, borrowed);
        } else {
            std::filesystem::copy_file(recording, borrowed);
        }
        const QByteArray borrowedBytes = readBytes(fromLocalPath(borrowed));
        const auto borrowedChunks = SpotImportPlan::metadataChunks(borrowed);
        // An mvBX already present must survive unchanged, so it is the expected archive; the
        // borrowed file's bext is expected only when there is none. Otherwise a second archiving
        // pass could replace the recorder's original with a later bext.
        const auto archive = chunk(borrowedChunks, "mvBX") ? chunk(borrowedChunks, "mvBX") : chunk(borrowedChunks, "bext");

        // Starts empty, and an empty optional differs from any byte array, so the first send
        // passes the comparison and the second is measured against the first.
        std::optional<QByteArray> previousUMID;
        for (int send = 0; send < 2; ++send) {
            const auto result = LegacySpotMedia::prepareLegacyCurrentTrack(borrowed, audioFiles, 48000, false);
            const auto chunks = SpotImportPlan::metadataChunks(result);
            const auto bext = chunk(chunks, "bext");
            check(bext && bext->size() >= 412, QStringLiteral("legacy stereo delivery has no UMID field"));
            const QByteArray identity = umid(*bext);
            check(!LegacySpotMedia::refersToSameFile(result, borrowed) &&
                      chunk(chunks, "iXML") == chunk(borrowedChunks, "iXML") && chunk(chunks, "mvBX") == archive &&
                      !allZero(identity) && identity != previousUMID,
                  QStringLiteral("borrowed in-session stereo publishes a private identity and preserves recorder metadata on each send"));
            check(wavePCM(result) == wavePCM(borrowed) && readBytes(fromLocalPath(borrowed)) == borrowedBytes &&
                      readBytes(fromLocalPath(recording)) == recordingBytes,
                  QStringLiteral("legacy stereo publication leaves source PCM, BEXT, iXML and UMID byte-identical"));
            previousUMID = identity;
        }
        // The borrowed file plus one copy for each of two sends makes three; a second send that
        // overwrote the first copy would leave two.
        check(wavEntries(audioFiles).size() == 3,
              QStringLiteral("two legacy sends publish exactly two durable copies beside the borrowed session source"));
    }
}

}  // namespace lumeret::SpotContractsSelfCheck
