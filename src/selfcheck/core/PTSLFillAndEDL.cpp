// Groups of the stage ptslSpotSchemas: Fill Selection cuts on new and old hosts, Apple Events
// placement verdicts, session-text clip counts, track formats, imported clip ids and the baseline.
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/CurrentTrackPlacement.h"
#include "protools/engine/DirectImportMaterial.h"

#include <nlohmann/json.hpp>

#include <QStringList>

namespace lumeret::SelfCheck {

namespace {

using Counts = std::map<int, int>;
using Range = TransferRequest::Range;

// Tab-separated columns: channel, event, clip name, start and end. This clip is 72000 - 48000 =
// 24000 samples long and the next one 12000. The names end in .A1, yet the checks ask for them
// without it.
const QString t1 = QStringLiteral("TRACK NAME:\tGuide\n1\t1\tfield_mvFragment.A1\t48000\t72000\n");
const QString t2 = QStringLiteral("TRACK NAME:\tGuide\n1\t1\tfield_mvFragment.A1\t48000\t60000\n");
// Two decoys surround the stereo pair: the same clip 48 samples later on channel 1, and the same
// clip at the same start on another track. Counting either would raise channel 1 above one.
const QString t3 = QStringLiteral(
    "TRACK NAME:\tFX (Stereo)\n1\t1\tclip.L\t 23975952\t 24023952\n2\t2\tclip.R\t 23975952\t 24023952\n"
    "1\t3\tclip.L\t 23976000\t 24024000\nTRACK NAME:\tOther\n1\t1\tclip.L\t 23975952\t 24023952\n");
// Both clips are on channel 1 at the same samples, so only the track and the .L or .R ending tell
// them apart.
const QString t5 = QStringLiteral(
    "TRACK NAME:\tLeft\n1\t1\tsource.L\t 100\t 480100\nTRACK NAME:\tRight\n1\t1\tsource.R\t 100\t 480100\n");
// Here a version number stands between the clip name and the channel letter.
const QString t6 = QStringLiteral(
    "TRACK NAME:\tLeft\n1\t1\tstereoA_48k.1.L\t 100\t 48100\nTRACK NAME:\tRight\n1\t1\tstereoA_48k.1.R\t 100\t 48100\n");
// Positions are given as bars and beats, so no sample number can be found in this text.
const QString t7 = QStringLiteral(
    "TRACK NAME:\tLeft\n1\t1\tstereoA_48k.1.L\t 1956|1\t 1956|3\nTRACK NAME:\tRight\n1\t1\tstereoA_48k.1.R\t 1956|1\t 1956|3\n");
// Has channel 0, a track name with a trailing space and (Mono) after both names.
const QString t8 = QStringLiteral("TRACK NAME:\tBoom (Mono) \n0\t1\tTake (Mono)\t 100\t 48100\n");

// The one number fills all three places, so channel, event and name suffix agree. The clip lasts
// 24023952 - 23975952 = 48000 samples. The exact text also matters because a check below deletes a
// line by searching for it.
QString channelLine(int k) {
    return QStringLiteral("%1\t%1\tclip.Ch%1\t23975952\t24023952").arg(k);
}

// A track of format f with one clip per channel 1 ... n, then another track.
QString multichannelText(const QString& format, int n) {
    // The second track repeats channel 1 at the same position, so a count that ignored track names
    // would find two clips there.
    QStringList lines;
    for (int k = 1; k <= n; ++k) lines << channelLine(k);
    return QStringLiteral("TRACK NAME:\tFX (") + format + QStringLiteral(")\n") + lines.join(QLatin1Char('\n')) +
           QStringLiteral("\nTRACK NAME:\tOther\n1\t1\tclip.Ch1\t23975952\t24023952\n");
}

// Answers how many matching clips each channel has, keyed by channel number from 1. A channel
// without a match is absent from the map, so an empty map means nothing matched.
Counts counts(const QString& text, const char* track, const char* name, int64_t start,
              std::optional<int64_t> duration = std::nullopt,
              std::optional<std::pair<QString, QString>> locations = std::nullopt,
              std::optional<int> channelCount = std::nullopt) {
    return PTSLAppleEvents::legacyClipCounts(text, QString::fromUtf8(track), QString::fromUtf8(name), start, duration,
                                             locations, channelCount);
}

// The selection from 48000 to 72000 is 24000 samples, or 0.5 seconds at 48000 Hz. The expected
// ranges in modernFill follow from that length.
PTSLSpotContext fillContext() {
    PTSLSpotContext context;
    context.destination = PTSLSpotDestination::currentTrack;
    context.sessionID = QStringLiteral("test");
    context.samplePosition = QStringLiteral("48000");
    context.selectionEnd = QStringLiteral("72000");
    context.selectedTrackID = QStringLiteral("track");
    context.hostMajorVersion = 2025;
    context.hostMinorVersion = 6;
    context.sessionName = QStringLiteral("test");
    context.sessionSampleRate = 48000;
    context.selectedTrackChannelCount = 1;
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

void modernFill() {
    const PTSLSpotContext context = fillContext();
    const TransferRequest request(std::filesystem::path("/tmp/field.wav"), std::nullopt, {0}, 24, 0);
    struct Row {
        TransferRequest request;
        double sourceDuration;
        std::optional<Range> expected;
        const char* message;
    };
    // The cut ends at the source start plus 0.5 seconds, or earlier if the source or fragment ends
    // first. A start of 0.25 gives 0.75. A source of 0.25 seconds keeps no range at all, and the
    // fragment from 0.25 to 0.4 comes back as it was.
    const Row rows[] = {
        {request, 1.0, Range {0.0, 0.5}, "modern Fill prepares exactly the destination edit range"},
        {request.withRange({0.25, 1.0}), 1.0, Range {0.25, 0.75}, "modern Fill keeps the selected source start"},
        {request, 0.25, std::nullopt, "modern Fill keeps a short source intact at the destination TC In"},
        {request.withRange({0.25, 0.4}), 1.0, Range {0.25, 0.4}, "modern Fill keeps a short selected fragment intact"},
    };
    for (const Row& row : rows) {
        const TransferRequest cut = PTSLService::modernFillRequest(row.request, context, row.sourceDuration, 48000.0);
        expect(cut.range == row.expected, QString::fromUtf8(row.message));
    }
}

void legacyFill() {
    using Placement = PTSLAppleEvents::FillPlacement;
    // The length is the smaller of the source and the selection: 72000 - 48000 = 24000 against a
    // source of 48000. The flag is true only in the second case, where the 12000 samples of the
    // source all fit.
    expect(PTSLAppleEvents::legacyFillPlacement(48000, 48000, QStringLiteral("72000")) == Placement {24000, false},
           QStringLiteral("legacy Fill trims a longer source to the edit selection"));
    expect(PTSLAppleEvents::legacyFillPlacement(12000, 48000, QStringLiteral("72000")) == Placement {12000, true},
           QStringLiteral("legacy Fill spots a shorter source whole from TC In"));
}

void appleEventVerdicts() {
    using Result = LegacySpotPlacementResult;
    struct Row {
        QString after;
        int64_t duration;
        Result expected;
        const char* message;
    };
    // The third row asks for 48000 samples where the text shows 24000 at the right start. A clip
    // is there but is not proven to be the placed one, so the verdict is ambiguous and not
    // verified.
    const Row rows[] = {
        {t1, 24000, Result::verified, "legacy Fill verifies the placed selection duration"},
        {t2, 12000, Result::verified, "legacy Fill verifies the short source duration from TC In"},
        {t1, 48000, Result::ambiguous, "legacy Fill does not mistake the whole source for the placed duration"},
    };
    for (const Row& row : rows) {
        const Result verdict = PTSLAppleEvents::legacyAppleEventPlacement(
            std::nullopt, row.after, QStringLiteral("Guide"), QStringLiteral("field_mvFragment"), 48000, row.duration, 1,
            false, {});
        expect(verdict == row.expected, QString::fromUtf8(row.message));
    }
}

void stereoAndMultichannelCounts() {
    // The clip is asked for without a channel suffix, so .L and .R both count, each under its own
    // channel.
    expect(counts(t3, "FX", "clip", 23975952) == Counts {{1, 1}, {2, 1}},
           QStringLiteral("legacy EDL verification matches both channels at the exact sample and target track"));
    // The channel number is the sum of the format's digits: 5 + 1 = 6 and 7 + 1 + 4 = 12.
    for (const auto& [format, n] : {std::pair(QStringLiteral("5.1"), 6), std::pair(QStringLiteral("7.1.4"), 12)}) {
        Counts every;
        for (int k = 1; k <= n; ++k) every[k] = 1;
        const QString text = multichannelText(format, n);
        expect(counts(text, "FX", "clip", 23975952, 48000) == every,
               QStringLiteral("PTSL EDL verifies every ") + format + QStringLiteral(" channel on the intended track"));
        // Works on a copy, because replace changes the string in place. Only the last channel's
        // line goes, leaving an empty line that the reader has to get past.
        const QString missing = QString(text).replace(channelLine(n), QString());
        expect(!counts(missing, "FX", "clip", 23975952, 48000).contains(n),
               QStringLiteral("PTSL EDL detects a missing ") + format + QStringLiteral(" channel"));
    }
}

void trackFormats() {
    // The digits add up whichever prefix is used, so 7_1_4 is 12 and 7_0 is 7. Ambisonics follows
    // another rule: order 7 has (7 + 1) squared = 64 channels.
    const std::pair<const char*, int> rows[] = {
        {"TFormat_5_1", 6},     {"TFormat_7_1_4", 12},    {"TF_7_1_4", 12},
        {"TF_7_1_SDDS", 8},     {"TFormat_7_0_SDDS", 7},  {"TFormat_7thOrderAmbisonics", 64},
    };
    for (const auto& [format, channels] : rows) {
        expect(PTSLService::channelCount(QString::fromUtf8(format)) == channels,
               QStringLiteral("PTSL parses exact multichannel track formats on both protocol spellings"));
    }
}

void importedClipIDs() {
    // One imported file with twelve destination entries, each holding a list of a single ID.
    // Reading only the first entry would lose eleven channels. The lists are compared in order, so
    // clip-10 must come after clip-9 and not after clip-1.
    nlohmann::json entries = nlohmann::json::array();
    QStringList expected;
    for (int k = 1; k <= 12; ++k) {
        const QString id = QStringLiteral("clip-%1").arg(k);
        entries.push_back({{"clip_id_list", nlohmann::json::array({id.toStdString()})}});
        expected << id;
    }
    const nlohmann::json response = {
        {"responseBodyJson", {{"file_list", nlohmann::json::array({{{"destination_file_list", entries}}})}}}};
    const QByteArray bytes = QByteArray::fromStdString(response.dump());
    const QString text = QString::fromUtf8(bytes);
    expect(text.toUtf8() == bytes && CurrentTrackPlacement::allImportedClipIDs(text) == expected,
           QStringLiteral("modern PTSL collects every imported 7.1.4 clip ID"));
}

void durations() {
    const Counts both {{1, 1}, {2, 1}};
    expect(counts(t3, "FX", "clip", 23975952, 48000) == both,
           QStringLiteral("EDL accepts exact duration on both stereo channels"));
    // One sample less than the real 48000 is accepted, while 48002 below is two samples off and is
    // refused.
    expect(counts(t3, "FX", "clip", 23975952, 47999) == both,
           QStringLiteral("EDL tolerates one sample of conversion rounding"));
    expect(counts(t3, "FX", "clip", 23975952, 48002).empty(), QStringLiteral("EDL rejects a wrong duration"));

    expect(PTSLDirectImport::expectedDurationSamples(1.0, 48000.0) == 48000 &&
               !PTSLDirectImport::expectedDurationSamples(std::nullopt, 48000.0),
           QStringLiteral("verification requires known duration and session rate"));
    // The one-sample tolerance is for the length only: a start one sample late finds nothing.
    expect(counts(t3, "FX", "clip", 23975953).empty(), QStringLiteral("legacy EDL verification rejects the wrong sample"));
}

void monoAndSuffixes() {
    // Asking for a name with its channel letter ties the result to that side; the .R clip at the
    // same samples on the other track must not count for Left.
    expect(counts(t5, "Left", "source.L", 100, 480000) == Counts {{1, 1}}, QStringLiteral("left mono verifies only its track"));
    expect(counts(t5, "Left", "source.R", 100, 480000).empty(),
           QStringLiteral("right mono on another track cannot verify left"));

    expect(counts(t6, "Left", "stereoA_48k.L", 100, 48000) == Counts {{1, 1}},
           QStringLiteral("M02 accepts Pro Tools version suffix before L"));
    expect(counts(t6, "Left", "stereoA_48k.R", 100, 48000).empty(), QStringLiteral("M02 never treats L as R"));
    // Start and end are also passed as bars and beats, because the sample start cannot be compared
    // with this text.
    expect(counts(t7, "Left", "stereoA_48k.L", 187680000, 48000, std::pair(QStringLiteral("1956|1"), QStringLiteral("1956|3"))) ==
               Counts {{1, 1}},
           QStringLiteral("M02 verifies Bars|Beats EDL on the correct track"));

    // With a channel count of 1, channel 0 in the text is reported under key 1, the key used for
    // every other mono result.
    expect(counts(t8, "Boom", "Take", 100, 48000, std::nullopt, 1) == Counts {{1, 1}},
           QStringLiteral("mono EDL channel 0 and (Mono) names normalize to the single channel"));
}

void placementBaseline() {
    struct Row {
        Counts after;
        Counts before;
        int channels;
        bool expected;
    };
    // The count after must exceed the count before on each channel, and an absent channel counts
    // as zero. One clip before and one after proves nothing, as it may be the old one. In the
    // third row channel 2 gained nothing, so a half-placed stereo clip fails.
    const Row rows[] = {
        {{{1, 2}}, {{1, 1}}, 1, true},
        {{{1, 1}}, {{1, 1}}, 1, false},
        {{{1, 1}}, {}, 2, false},
        {{{1, 1}, {2, 1}}, {}, 2, true},
    };
    for (const Row& row : rows) {
        expect(CurrentTrackPlacement::placementAdvanced(row.after, row.before, row.channels) == row.expected,
               QStringLiteral("placement verification requires every channel to gain a clip over the baseline"));
    }
}

}  // namespace

// The groups share only constant texts and helpers, so their order is free. The first failure ends
// the run and the later groups are not reached.
void ptslFillAndEDLChecks() {
    modernFill();
    legacyFill();
    appleEventVerdicts();
    stereoAndMultichannelCounts();
    trackFormats();
    importedClipIDs();
    durations();
    monoAndSuffixes();
    placementBaseline();
}

}  // namespace lumeret::SelfCheck
