// One multichannel file becomes one native track of its own width, on either host generation, and the
// decisions around creating that track (route, insertion anchor, selected-track reads) hold without a host.
#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "protools/PTSLService.h"
#include "protools/engine/ExplicitTrackRoute.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"

namespace lumeret::SpotContractsSelfCheck {

namespace {

QString number(int value) { return QString::number(value); }

// 24-bit EXTENSIBLE at 48 kHz, one frame, bext and iXML naming only the first channel "Boom".
EmbeddedWAVMetadata writeLayoutFixture(const std::filesystem::path& folder, const QString& name, int channels,
                                       uint32_t mask) {
    // The file is written and then read back, so callers test what the metadata reader finds and
    // not the options that were set here.
    BWFOptions options = bwf(48000, 1);
    options.channels = channels;
    options.format = {24, false, true};
    options.channelMask = mask;
    return WAVMetadataReader::read(makeBWF(folder, name, options));
}

void speakerMasksAndNativeFormats(const std::filesystem::path& folder) {
    struct Masked {
        int channels;
        uint32_t mask;
        QStringList layout;
        QString format;
    };
    // In each row the mask has as many bits set as there are channels, and the layout lists them
    // from the lowest bit up. 0x637 sets bits 0, 1, 2, 4, 5, 9 and 10: seven speakers, and no LFE
    // because bit 3 is clear.
    const Masked masked[] = {
        {3, 0x7, {"L", "R", "C"}, QStringLiteral("LCR")},
        {4, 0x33, {"L", "R", "Ls", "Rs"}, QStringLiteral("Quad")},
        {5, 0x37, {"L", "R", "C", "Ls", "Rs"}, QStringLiteral("5_0")},
        {6, 0x3F, {"L", "R", "C", "LFE", "Ls", "Rs"}, QStringLiteral("5_1")},
        {7, 0x637, {"L", "R", "C", "Ls", "Rs", "Lss", "Rss"}, QStringLiteral("7_0")},
        {8, 0x63F, {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}, QStringLiteral("7_1")},
    };
    for (const Masked& row : masked) {
        const QString n = number(row.channels);
        const auto metadata = writeLayoutFixture(folder, QStringLiteral("poly-") + n + QStringLiteral(".wav"), row.channels,
                                                 row.mask);
        check(metadata.speakerLayout == row.layout,
              QStringLiteral("N=") + n + QStringLiteral(" reads its explicit WAVE speaker mask in channel order"));
        // The fixture's iXML names one channel whatever the width, so the reader must return just
        // that one name and neither fill it up nor derive more from the mask.
        check(metadata.channelNames == QStringList {QStringLiteral("Boom")},
              QStringLiteral("partial iXML recorder labels remain independent of the speaker mask"));
        // The third argument chooses the spelling for the host generation. Six channels with mask
        // 0x3F give TF_5_1 when it is false and TFormat_5_1 when it is true.
        check(PTSLService::explicitTrackFormat(row.channels, metadata.speakerLayout, false, false) ==
                      QStringLiteral("TF_") + row.format &&
                  PTSLService::explicitTrackFormat(row.channels, metadata.speakerLayout, true, false) ==
                      QStringLiteral("TFormat_") + row.format,
              QStringLiteral("N=") + n + QStringLiteral(" selects one matching native format for both host generations"));
    }

    // Formats chosen by width alone, when no speaker layout is known. Up to 16 every width has
    // one; beyond that only the ambisonic squares do, where order n needs (n + 1) squared
    // channels, so 4th order takes 25. Width 16 goes to 9_1_6 and not to an ambisonic format.
    const std::pair<int, const char*> containers[] = {
        {1, "Mono"},   {2, "Stereo"}, {3, "LCR"},    {4, "Quad"},   {5, "5_0"},
        {6, "5_1"},    {7, "7_0"},    {8, "7_1"},    {9, "7_0_2"},  {10, "7_1_2"},
        {11, "7_0_4"}, {12, "7_1_4"}, {13, "7_0_6"}, {14, "7_1_6"}, {15, "9_0_6"},
        {16, "9_1_6"}, {25, "4thOrderAmbisonics"}, {36, "5thOrderAmbisonics"},
        {49, "6thOrderAmbisonics"}, {64, "7thOrderAmbisonics"},
    };
    for (const auto& [width, name] : containers) {
        const auto modern = PTSLService::explicitTrackFormat(width, {}, true, false);
        const auto legacy = PTSLService::explicitTrackFormat(width, {}, false, false);
        const QString word = QLatin1String(name);
        // The two comparisons come first because an absent format equals no name, and the && then
        // stops before modern or legacy is dereferenced. channelCount must lead back from the name
        // to the same width.
        check(modern == QStringLiteral("TFormat_") + word && legacy == QStringLiteral("TF_") + word &&
                  PTSLService::channelCount(*modern) == width && PTSLService::channelCount(*legacy) == width,
              QStringLiteral("unmasked N=") + number(width) +
                  QStringLiteral(" uses a real same-width native container preserving channel indices"));
    }

    // Zero, the neighbours of the supported widths in the gaps above 16, and 65536, which is one
    // more than a 16-bit channel count can hold and would wrap to zero if cut down to it.
    for (int width : {0, 17, 18, 24, 26, 35, 37, 48, 50, 63, 65, 65536}) {
        check(!PTSLService::explicitTrackFormat(width, {}, true, false),
              QStringLiteral("unsupported N=") + number(width) +
                  QStringLiteral(" has no implicit format and stops before track creation"));
    }

    const auto unmasked = writeLayoutFixture(folder, QStringLiteral("poly-8-unmasked.wav"), 8, 0);
    // A mask that is present but zero must be reported as 0 and not as absent. It names no
    // speakers, so the layout stays empty and the width of 8 alone leads to 7_1.
    check(unmasked.speakerLayout.isEmpty() && unmasked.speakerMask == std::optional<uint32_t>(0) &&
              PTSLService::explicitTrackFormat(8, {}, false, false) == QStringLiteral("TF_7_1"),
          QStringLiteral("WAVE with CHnn/partial names but no mask uses a same-width container without speaker inference"));

    BWFOptions overmasked = bwf(48000, 1);
    overmasked.channels = 3;
    overmasked.format = {24, false, true};
    // 127 has seven bits set while the file has three channels. The reader must keep the mask
    // value but give no layout, rather than use the first three bits.
    overmasked.channelMask = 127;
    const auto over = WAVMetadataReader::read(makeBWF(folder, QStringLiteral("poly-3-overmasked.wav"), overmasked));
    // Only the last argument differs from the unmasked case: with false, three channels and no
    // layout give LCR; with true the same call must give nothing.
    check(over.speakerMask == std::optional<uint32_t>(127) && over.speakerLayout.isEmpty() &&
              !PTSLService::explicitTrackFormat(3, {}, true, true),
          QStringLiteral("a nonzero mask with bits beyond channel width is rejected rather than truncated"));

    // These are the six speakers of 5.1 with C and LFE swapped. Accepting them by width would send
    // two channels to the wrong speakers.
    check(!PTSLService::explicitTrackFormat(6, {"L", "R", "LFE", "C", "Ls", "Rs"}, true, false),
          QStringLiteral("a supported width with a different channel order is not silently remapped"));

    for (int width : {0, 17, 65536}) {
        check(!PTSLService::explicitTrackFormat(width, {}, true, false),
              QStringLiteral("unsupported or boundary width N=") + number(width) +
                  QStringLiteral(" has no implicit native format"));
    }

    // 17 is the first width past the unbroken run from 1 to 16. The phrases are matched without
    // regard to case, so a change of capitals alone does not fail the check.
    const QString rejection = PTSLService::polyLayoutRejection(17, {}, QStringLiteral("2024.10"), std::nullopt);
    check(rejection.contains(QStringLiteral("17-channel")) &&
              rejection.contains(QStringLiteral("no supported native format"), Qt::CaseInsensitive) &&
              rejection.contains(QStringLiteral("no track or audio was created"), Qt::CaseInsensitive),
          QStringLiteral("an unsupported poly layout explains the reason before host mutation"));
}

// The spot method is fixed here, so differences between the contexts come from the version numbers
// alone.
PTSLSpotContext routeContext(int major, int minor, const std::filesystem::path& folder) {
    return explicitNewTrackContext(major, minor, LegacySpotMethod::appleEvents, folder);
}

// The capture that anchorContext, acceptsAnchor and refusesAnchor all share. The track lists
// further down are variations on its ID and name.
const PTSLSelectedTrack anchorTrack {QStringLiteral("anchor-id"), QStringLiteral("Music"), 2, std::nullopt};
const PTSLSelectedTrack createdTrack {QStringLiteral("created-id"), QStringLiteral("Poly"), 4, std::nullopt};

// A click-time capture of "Music" in session "s", with a chain of its own.
PTSLSpotContext anchorContext() {
    // Each call builds a new context. The check that one capture does not disturb another depends
    // on this, as it advances one context and then compares it with a second.
    PTSLSpotContext context = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, std::nullopt);
    context.sessionID = QStringLiteral("s");
    context.sessionName = std::nullopt;
    context.sessionSampleRate = std::nullopt;
    context.capturedInsertionAnchor = anchorTrack;
    context.insertionAnchorSelectionCount = 1;
    return context;
}

// The chain's value once an insert advanced it, else the click-time capture.
std::optional<PTSLSelectedTrack> effectiveAnchor(const PTSLSpotContext& context) {
    // Both a missing chain and a chain that nothing has advanced yet fall through to the captured
    // anchor.
    if (context.insertionAnchorChain) {
        if (auto value = context.insertionAnchorChain->current()) {
            return value;
        }
    }
    return context.capturedInsertionAnchor;
}

// Throwing counts as a refusal, like an absent answer.
bool acceptsAnchor(const std::vector<PTSLTrackIdentity>& tracks) {
    try {
        // The result must equal the whole captured track, not merely exist. For a track found
        // through its other ID this means the captured ID has to come back.
        return PTSLService::validatedInsertionAnchor(anchorTrack, tracks) == std::optional<PTSLSelectedTrack>(anchorTrack);
    } catch (...) {
        return false;
    }
}

// Not simply the opposite of acceptsAnchor: if validation returned some other track, both
// functions would give false and either kind of check would fail.
bool refusesAnchor(const std::vector<PTSLTrackIdentity>& tracks) {
    try {
        return !PTSLService::validatedInsertionAnchor(anchorTrack, tracks).has_value();
    } catch (...) {
        return true;
    }
}

// Keeps the exception itself so that a caller can look at its diagnostic. A null pointer means the
// reply was accepted; the track list it produced is dropped.
std::exception_ptr selectedReadError(const QString& output, int32_t exitCode) {
    try {
        PTSLService::completedSelectedTracks(output, exitCode);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void routingAnchorsAndSelectedReplies(const std::filesystem::path& folder) {
    // 2025.5 lies just below the switch: general Apple Events are already off there while those
    // for new tracks are still on. 2025.6 turns the latter off too.
    const PTSLSpotContext before = routeContext(2025, 5, folder);
    check(!before.usesLegacyAppleEvents() && before.usesLegacyNewTrackAppleEvents() &&
              !routeContext(2025, 6, folder).usesLegacyNewTrackAppleEvents(),
          QStringLiteral("route capabilities switch at Pro Tools 2025.6, including new-track Apple Events"));

    // Small major numbers switch at 4, but year numbers need a rule of their own: 2024.3 is far
    // above 4 and must still be refused, while 2024.6 is accepted.
    const std::tuple<int, int, bool> relative[] = {
        {3, 4, false}, {4, 4, true}, {5, 4, true}, {2024, 3, false}, {2024, 6, true}};
    for (const auto& [major, minor, expected] : relative) {
        check(routeContext(major, minor, folder).supportsRelativeNewTrackInsertion() == expected,
              QStringLiteral("relative insertion honors PTSL protocol 4/5 and the year-version 2024.6 gate"));
    }

    const QString poly = QStringLiteral("Poly");
    for (const char* format : {"TF_Quad", "TFormat_Quad"}) {
        // The surround request serves as the pattern, with only the format replaced. Comparing the
        // whole JSON then shows that no other field differs.
        nlohmann::json base = PTSLNewTrack::surroundTrackRequest(poly);
        base["track_format"] = format;
        const nlohmann::json request = PTSLNewTrack::explicitTrackRequest(poly, QLatin1String(format), std::nullopt);
        const auto& tracks = request.at("number_of_tracks");
        // The integer test is needed beside the comparison, because the JSON library treats 1 and
        // 1.0 as equal.
        check(request == base && tracks.is_number_integer() && tracks == 1 && request.at("track_format") == format,
              QStringLiteral("both APIs request exactly one native-format destination"));
    }

    const auto after = PTSLNewTrack::explicitTrackRequest(poly, QStringLiteral("TFormat_Quad"), anchorTrack);
    const auto last = PTSLNewTrack::explicitTrackRequest(poly, QStringLiteral("TFormat_Quad"), std::nullopt);
    // The "-" default tells a missing key from an empty one: a request for the last position must
    // still carry the track name, as an empty string.
    check(after.value("insertion_point_position", "") == "TIPoint_After" &&
              after.value("insertion_point_track_name", "-") == "Music" &&
              last.value("insertion_point_position", "") == "TIPoint_Last" &&
              last.value("insertion_point_track_name", "-") == "",
          QStringLiteral("new-track insertion uses the captured selected track, or Last with no selection"));

    const PTSLSelectedTrack a {QStringLiteral("a"), QStringLiteral("A"), 2, std::nullopt};
    const PTSLSelectedTrack b {QStringLiteral("b"), QStringLiteral("B"), 2, std::nullopt};
    check(PTSLService::selectedLast({a, b}) == std::optional<PTSLSelectedTrack>(b) && !PTSLService::selectedLast({}),
          QStringLiteral("new-track insertion anchors after the last selected track in Pro Tools order"));

    const PTSLSpotContext c = anchorContext();
    // Makes a new copy on each call, so it can be used both before and after the chain advances.
    const auto retargeted = [&] { return c.targeting(QStringLiteral("new-id"), 4, std::nullopt); };
    check(c.withSessionAudioFilesDirectory(std::nullopt).capturedInsertionAnchor == anchorTrack &&
              retargeted().capturedInsertionAnchor == anchorTrack,
          QStringLiteral("context copies preserve the click-time insertion anchor"));

    // The context is const, but the chain is reached through a pointer and can still change. The
    // copies made below must see the new value, while the captured anchor in each context stays as
    // it was.
    c.insertionAnchorChain->advance(createdTrack);
    // Created after the advance and still expected to show the click-time anchor, which would fail
    // if chains were shared between captures.
    const PTSLSpotContext d = anchorContext();
    check(effectiveAnchor(c.withSessionAudioFilesDirectory(std::nullopt)) == createdTrack &&
              effectiveAnchor(retargeted()) == createdTrack && effectiveAnchor(d) == anchorTrack,
          QStringLiteral("successful package inserts advance shared context copies without changing a separate capture"));

    const PTSLTrackIdentity music {QStringLiteral("anchor-id"), QStringLiteral("Music"), std::nullopt, 2};
    const std::vector<PTSLTrackIdentity> t1 {music};
    const std::vector<PTSLTrackIdentity> t2 {{QStringLiteral("anchor-id"), QStringLiteral("Renamed"), std::nullopt, 2}};
    // The listed ID differs, but the second ID field holds the captured one, and that has to be
    // enough for a match.
    const std::vector<PTSLTrackIdentity> t3 {
        {QStringLiteral("different-wire-id"), QStringLiteral("Music"), QStringLiteral("anchor-id"), 2}};
    // The first entry matches on both ID and name, yet the list must be refused: an insert request
    // names its anchor by track name, and two tracks called Music would leave the position open.
    const std::vector<PTSLTrackIdentity> t4 {music, {QStringLiteral("other-id"), QStringLiteral("Music"), std::nullopt, 2}};
    // The anchor's track deleted since the click.
    const std::vector<PTSLTrackIdentity> vanished {{QStringLiteral("other-id"), QStringLiteral("Other"), std::nullopt, 2}};
    check(acceptsAnchor(t1) && refusesAnchor(t2) && refusesAnchor(vanished),
          QStringLiteral("an anchor is accepted only while its captured ID and name still match"));
    check(acceptsAnchor(t3) && refusesAnchor(t4),
          QStringLiteral("compressed IDs are recognized while duplicate track names are rejected"));

    const QString head = QStringLiteral("{\"header\":{\"command\":\"GetTrackList\",\"status\":\"Completed\"}");
    // Puts a body behind the completed header and closes the outer object. The header alone,
    // closed without a body, is one of the failure cases below.
    const auto reply = [&](const QString& body) {
        return head + QStringLiteral(",\"responseBodyJson\":") + body + QLatin1Char('}');
    };
    const QString e1 = reply("{\"track_list\":[]}");
    // Ways to say that nothing is selected: an empty list, a list left out, or null in place of
    // the list or the paging values. None of them may claim rows that are not there.
    const QString empties[] = {
        e1,
        reply("{}"),
        reply("{\"pagination_response\":{\"total\":0,\"offset\":0}}"),
        reply("{\"track_list\":null,\"pagination_response\":null}"),
        reply("{\"track_list\":[],\"pagination_response\":{\"total\":null,\"offset\":null}}"),
    };
    for (const QString& output : empties) {
        bool empty = false;
        try {
            // If this throws, empty keeps its false and the check below reports it, so the handler
            // has nothing to do.
            empty = PTSLService::completedSelectedTracks(output, 0).empty();
        } catch (...) {
        }
        check(empty, QStringLiteral("completed empty selected-track replies support protobuf omission defaults"));
    }

    // Each entry breaks one thing: a Failed status with exit code 0, a completed reply with exit
    // code 1, and a completed header with no body. An empty body object is still valid, as the
    // list above shows; a missing one is not.
    const std::pair<QString, int32_t> failed[] = {
        {QStringLiteral("{\"header\":{\"command\":\"GetTrackList\",\"status\":\"Failed\"},"
                        "\"responseBodyJson\":{\"track_list\":[]}}"),
         0},
        {e1, 1},
        {head + QLatin1Char('}'), 0},
    };
    for (const auto& [output, exitCode] : failed) {
        check(selectedReadError(output, exitCode) != nullptr,
              QStringLiteral("a failed track-list read is never treated as no selection"));
    }
    // Repeats the exit code case to look at the reason. The test for a null pointer comes first,
    // so capture only ever gets a real exception.
    const auto failedRead = selectedReadError(e1, 1);
    check(failedRead && rawValue(DiagnosticErrorRecord::capture(failedRead, QString()).reason) ==
                            QStringLiteral("invalid_track_response"),
          QStringLiteral("a failed New destination read keeps its typed read-destination diagnostic"));

    // A full page of 8 of 9 selected tracks: the ninth is missing, so the read is incomplete.
    QString rows;
    for (int n = 1; n <= 8; ++n) {
        // Builds t1/T1 to t8/T8, since arg() fills every %1 in the text. Only the first row goes
        // without a leading comma.
        rows += (n > 1 ? QStringLiteral(",") : QString()) + QStringLiteral("{\"id\":\"t%1\",\"name\":\"T%1\"}").arg(n);
    }
    const QString eightOfNine = reply(QStringLiteral("{\"track_list\":[%1],\"pagination_response\":{\"limit\":8,"
                                                     "\"total\":9,\"offset\":0}}")
                                          .arg(rows));
    // In turn: a total of 1 with no rows, an offset past an empty total, one ID used twice, a
    // string where the list belongs, a null list with a total of 2, a queued message after the
    // completed one, and the short page. The null list was accepted above only because nothing
    // there contradicted it.
    const QString incomplete[] = {
        reply("{\"track_list\":[],\"pagination_response\":{\"total\":1,\"offset\":0}}"),
        reply("{\"track_list\":[],\"pagination_response\":{\"total\":0,\"offset\":1}}"),
        reply("{\"track_list\":[{\"id\":\"same\",\"name\":\"A\"},{\"id\":\"same\",\"name\":\"B\"}]}"),
        reply("{\"track_list\":\"empty\",\"pagination_response\":{\"total\":0,\"offset\":0}}"),
        reply("{\"track_list\":null,\"pagination_response\":{\"total\":2,\"offset\":0}}"),
        e1 + QStringLiteral("\n{\"header\":{\"command\":\"CId_GetTrackList\",\"status\":\"Queued\"},\"responseBodyJson\":{}}"),
        eightOfNine,
    };
    for (const QString& output : incomplete) {
        // Exit code 0 is passed throughout, so each refusal has to come from the content of the
        // reply.
        check(selectedReadError(output, 0) != nullptr,
              QStringLiteral("incomplete pagination and duplicate track IDs fail closed"));
    }
}

}  // namespace

// Runs both halves in one temporary folder. The first writes its WAV files there; the second uses
// the folder only as the session path in its contexts, so neither depends on the other.
void polyTrackLayoutSelection() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("poly-layout"));
    const std::filesystem::path folder = localPath(root.path());
    speakerMasksAndNativeFormats(folder);
    routingAnchorsAndSelectedReplies(folder);
}

}  // namespace lumeret::SpotContractsSelfCheck
