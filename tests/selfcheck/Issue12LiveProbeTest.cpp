/*
 * Runs the probe's channel parser, its host and session check and its send planner over tables of
 * rows, without touching a live host. Parser and planner report bad input by throwing, so their
 * calls go through failureText, which turns the throw into text that a row can name; the host
 * check returns a bool and is compared directly. The helpers track and selection build the
 * contexts the planner reads. Results are written into a variable outside the lambda so that they
 * can be compared after the call.
 */
#include "FailureText.h"

#include "selfcheck/probes/Issue12LiveProbe.h"

#include <gtest/gtest.h>

namespace lumeret::Issue12LiveProbe {
// A send as a failed expectation shows it: channels, then the track and its index.
void PrintTo(const SendSpec& send, std::ostream* out) {
    *out << "{[";
    // The comma goes before each channel but the first. A send of channels 2 and 0 to a new track
    // prints as {[2,0] new -1}, where "new" and -1 stand for an absent track ID and an absent
    // index.
    for (std::size_t i = 0; i < send.sourceChannels.size(); ++i) *out << (i ? "," : "") << send.sourceChannels[i];
    *out << "] " << send.trackID.value_or(QStringLiteral("new")).toStdString() << " " << send.trackIndex.value_or(-1) << "}";
}
}  // namespace lumeret::Issue12LiveProbe

namespace lumeret {
namespace {

using Issue12LiveProbe::SendSpec;

// Rows hold the bare message, and this adds the wrapper that failureText's result carries, so the
// two compare as whole strings.
QString assertion(const char* message) { return QStringLiteral("assertion(\"") + QString::fromUtf8(message) + QStringLiteral("\")"); }

TEST(Issue12LiveProbeTest, ChannelSelectionsAreDistinctZeroBasedIndicesInTheOrderWritten) {
    struct Row {
        const char* text;
        int sourceChannels;
        // Compared for accepted rows; the empty lists in rejected rows are placeholders.
        std::vector<int> selection;
        const char* failure;  // null: accepted
    };
    const char* invalid = "channel selection must use valid zero-based source indices";
    // "all" in any case is accepted and yields an empty list, not the written-out indices. "2,0"
    // of 3 channels stays {2, 0}, unsorted. With 2 channels the valid indices are 0 and 1, so "2"
    // is refused. A sign is tolerated in "+1", but a leading space or an empty item is not.
    // Duplicates have a message of their own.
    const Row rows[] = {
        {"all", 2, {}, nullptr},
        {"ALL", 6, {}, nullptr},
        {"All", 1, {}, nullptr},
        {"2,0", 3, {2, 0}, nullptr},
        {"+1", 2, {1}, nullptr},
        {"0,1,2,3,4,5", 6, {0, 1, 2, 3, 4, 5}, nullptr},
        {"", 2, {}, invalid},
        {"0,,1", 2, {}, invalid},
        {",0", 2, {}, invalid},
        {"0,", 2, {}, invalid},
        {" 1", 2, {}, invalid},
        {"2", 2, {}, invalid},
        {"-1", 2, {}, invalid},
        {"all,1", 2, {}, invalid},
        {"1,1", 2, {}, "channel selection cannot contain duplicates"},
        {"2,0,2", 3, {}, "channel selection cannot contain duplicates"},
    };
    for (const Row& row : rows) {
        std::vector<int> parsed;
        const QString failure =
            failureText([&] { parsed = Issue12LiveProbe::parseChannels(QString::fromUtf8(row.text), row.sourceChannels); });
        // A null failure becomes an empty QString, which is what failureText returns when the
        // parser did not throw.
        EXPECT_EQ(failure, row.failure ? assertion(row.failure) : QString()) << row.text;
        if (!row.failure) EXPECT_EQ(parsed, row.selection) << row.text;
    }
}

TEST(Issue12LiveProbeTest, OnlyTheRequestedHostYearAndAnUntitledSessionPass) {
    struct Row {
        int year;
        const char* version;
        // Empty optional: no session name is known, which must not pass.
        std::optional<QString> session;
        bool passes;
    };
    const std::optional<QString> untitled = QStringLiteral("Untitled");
    // Two-digit years count as the full year, so "26.2" passes for 2026. For 2024 the release
    // matters too: "2024.10" passes while "2024.6.0" and a bare "2024" do not. 2025 is refused
    // even when the version agrees with it. The session name is compared without regard to case or
    // surrounding whitespace, but "untitled 2" is a different name.
    const Row rows[] = {
        {2026, "2026.1", untitled, true},
        {2026, "2026.4.0", untitled, true},
        {2026, "26.2", untitled, true},
        {2024, "2024.10", untitled, true},
        {2024, "2024.10.1", untitled, true},
        {2024, "24.10", untitled, true},
        {2024, "2024.6.0", untitled, false},
        {2024, "2024", untitled, false},
        {2024, "2026.1", untitled, false},
        {2026, "2024.10", untitled, false},
        {2025, "2025.10", untitled, false},
        {0, "2026.1", untitled, false},
        {2026, "", untitled, false},
        {2026, "2026.1", QStringLiteral("  Untitled\n"), true},
        {2026, "2026.1", QStringLiteral("UNTITLED"), true},
        {2026, "2026.1", QStringLiteral("untitled 2"), false},
        {2026, "2026.1", std::nullopt, false},
    };
    for (const Row& row : rows) {
        // The "(none)" text is for the failure output alone; the call itself receives the empty
        // optional.
        EXPECT_EQ(Issue12LiveProbe::hostAndSessionMatch(row.year, QString::fromUtf8(row.version), row.session), row.passes)
            << row.year << " " << row.version << " " << row.session.value_or(QStringLiteral("(none)")).toStdString();
    }
}

// One text fills both leading fields, so a row tells tracks apart by a single short id. Channels
// and index may be absent, which is how unknown width and missing index are expressed.
PTSLSelectedTrack track(const char* id, std::optional<int> channels, std::optional<int> index) {
    return {QString::fromUtf8(id), QString::fromUtf8(id), channels, index};
}

PTSLSpotContext selection(std::vector<PTSLSelectedTrack> tracks, std::optional<QString> selectedTrackID = std::nullopt) {
    PTSLSpotContext context;
    // Without an explicit ID the first track becomes the context's selected track; with no tracks
    // the ID stays empty. The ID has to be read here, before the vector is moved from below.
    if (!selectedTrackID && !tracks.empty()) selectedTrackID = tracks.front().id;
    context.selectedTrackID = selectedTrackID;
    context.selectedTracks = std::move(tracks);
    return context;
}

TEST(Issue12LiveProbeTest, SendsArePlannedPerDestinationAndSelectedTracks) {
    struct Row {
        const char* name;
        PTSLSpotDestination destination;
        PTSLSpotContext context;
        int sourceChannels;
        QStringList channelNames;
        std::vector<int> selected;
        // Left empty in rows that expect a failure.
        std::vector<SendSpec> sends;
        const char* failure;  // null: planned
    };
    const auto current = PTSLSpotDestination::currentTrack;
    // Width 2 and index 7: a planned send to this track must carry index 7, while a new-track send
    // carries neither ID nor index.
    const auto stereoFX = selection({track("fx", 2, 7)});
    // For several tracks the channels are dealt out in track order. With {3, 1} selected from four
    // channels, the first mono track gets source channel 3 and the second gets 1, not positions 0
    // and 1. Track indexes are used if all are present and distinct, as with 4 and 9. Indexes 3
    // and 3, or a missing one beside 5, are replaced for the whole selection by 0 and 1.
    const Row rows[] = {
        {"a new track takes the selection in its order", PTSLSpotDestination::newTrack, stereoFX, 3, {}, {2, 0},
         {{{2, 0}, std::nullopt, std::nullopt}}, nullptr},
        {"a new track never looks at the selected tracks", PTSLSpotDestination::newTrack, selection({}), 6, {}, {},
         {{{0, 1, 2, 3, 4, 5}, std::nullopt, std::nullopt}}, nullptr},
        {"one stereo track takes two of six channels", current, stereoFX, 6, {}, {0, 1},
         {{{0, 1}, QStringLiteral("fx"), 7}}, nullptr},
        {"one stereo track refuses all six channels", current, stereoFX, 6, {}, {}, {},
         "live current-track probe needs a selected track matching the requested channel count"},
        {"one track that is not the context's selected track", current, selection({track("fx", 2, 7)}, QStringLiteral("other")),
         2, {}, {}, {}, "live current-track probe needs a selected track matching the requested channel count"},
        {"one track of unknown width", current, selection({track("fx", std::nullopt, 7)}), 2, {}, {}, {},
         "live current-track probe needs a selected track matching the requested channel count"},
        {"no selected track", current, selection({}), 2, {}, {}, {}, "live current-track probe needs selected tracks"},
        {"two mono tracks share a stereo source, by their own indexes", current,
         selection({track("l", 1, 4), track("r", 1, 9)}), 2, {}, {},
         {{{0}, QStringLiteral("l"), 4}, {{1}, QStringLiteral("r"), 9}}, nullptr},
        {"repeated indexes give way to the places in the selection", current,
         selection({track("l", 1, 3), track("r", 1, 3)}), 2, {}, {},
         {{{0}, QStringLiteral("l"), 0}, {{1}, QStringLiteral("r"), 1}}, nullptr},
        {"missing indexes give way to the places in the selection", current,
         selection({track("l", 1, std::nullopt), track("r", 1, 5)}), 2, {}, {},
         {{{0}, QStringLiteral("l"), 0}, {{1}, QStringLiteral("r"), 1}}, nullptr},
        {"selected channels are mapped back to the source's", current,
         selection({track("l", 1, 0), track("r", 1, 1)}), 4, {}, {3, 1},
         {{{3}, QStringLiteral("l"), 0}, {{1}, QStringLiteral("r"), 1}}, nullptr},
        {"two mono tracks cannot carry three channels", current,
         selection({track("a", 1, 0), track("b", 1, 1)}), 3, {}, {}, {},
         "selected tracks cannot cover the requested source channels unambiguously"},
        {"a repeated selection", current, stereoFX, 2, {}, {1, 1}, {}, "source channel selection is invalid"},
        {"a selection past the source", PTSLSpotDestination::newTrack, stereoFX, 2, {}, {2}, {},
         "source channel selection is invalid"},
        {"no source channel", PTSLSpotDestination::newTrack, stereoFX, 0, {}, {}, {}, "source channel selection is invalid"},
    };
    for (const Row& row : rows) {
        // Fresh for each row: when the planner throws, the assignment does not happen and the list
        // stays empty, so the comparison of sends below holds for failing rows as well.
        std::vector<SendSpec> sends;
        const QString failure = failureText([&] {
            sends = Issue12LiveProbe::plannedSends(row.destination, row.context, row.sourceChannels, row.channelNames,
                                                   {}, std::nullopt, row.selected);
        });
        EXPECT_EQ(failure.toStdString(), row.failure ? assertion(row.failure).toStdString() : std::string()) << row.name;
        EXPECT_EQ(sends, row.sends) << row.name;
    }
}

}  // namespace
}  // namespace lumeret
