/*
 * Tests the functions that read exported session text, from single names and times up to whole
 * reports. Most tests build a text with sessiontext::text, pass it to one PTSLAppleEvents reader
 * and compare the result, adding broken lines by hand where the builder cannot write them. The
 * last test sends an export through a fake host and checks both the request and the returned text.
 * The readers differ on bad input: some return an empty or negative result, others throw a
 * PTSLError, and the tests pin down which.
 */
#include "SessionTextFixtures.h"

#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

using sessiontext::FileLine;
using sessiontext::Row;
using sessiontext::Track;

// A track is found by its full header or by the name without the format suffix, after outer spaces
// are trimmed. A mere prefix such as Dialo finds nothing. If Dialog and Dialog (Stereo) both
// exist, the name Dialog fits two sections, and none is returned rather than the first.
TEST(SessionText, SectionIsFoundOnlyForExactlyOneMatchingTrack) {
    const QString dialogOnly = sessiontext::text({{"Dialog (Stereo)", {}}, {"FX", {}}});
    const QString both = sessiontext::text({{"Dialog", {}}, {"Dialog (Stereo)", {}}});
    const QString none = QStringLiteral("SESSION NAME:\tFake\nno tracks here\n");
    struct Case {
        QString text;
        QString track;
        bool found;
    } cases[] = {
        {dialogOnly, QStringLiteral("Dialog"), true},
        {dialogOnly, QStringLiteral("  Dialog  "), true},
        {dialogOnly, QStringLiteral("Dialog (Stereo)"), true},
        {dialogOnly, QStringLiteral("Dialo"), false},
        {both, QStringLiteral("Dialog"), false},
        {none, QStringLiteral("Dialog"), false},
        // Wrong spacing: a space instead of the tab after the colon is no track line.
        {QStringLiteral("TRACK NAME: Dialog\n1\t1\tA\t0\t10\n"), QStringLiteral("Dialog"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLAppleEvents::legacyEDLSection(c.text, c.track).has_value(), c.found) << c.track.toStdString();
    }
    const auto section = PTSLAppleEvents::legacyEDLSection(sessiontext::text({{"FX", {{1, 1, "Boom", 0, 10}}}}),
                                                           QStringLiteral("FX"));
    ASSERT_TRUE(section);
    // The section starts right after the header text, so its first character is the line break
    // that ends the header line.
    EXPECT_TRUE(section->startsWith(QLatin1Char('\n')));
    EXPECT_TRUE(section->contains(QStringLiteral("Boom")));
}

TEST(SessionText, NamesNormaliseAndClipNamesMatch) {
    // The two results show that the suffixes come off in a fixed order, (Mono) before (Stereo) and
    // each once. Dialog (Stereo) (Mono) loses both, while Dialog (Mono) (Stereo) loses only the
    // last.
    EXPECT_EQ(PTSLAppleEvents::normalizedEDLName(QStringLiteral("  Dialog (Stereo) (Mono) ")), QStringLiteral("Dialog"));
    EXPECT_EQ(PTSLAppleEvents::normalizedEDLName(QStringLiteral("Dialog (Mono) (Stereo)")), QStringLiteral("Dialog (Mono)"));
    // A clip may add a channel or number to the expected name, as in FX 12.L or FX 12-1, but not
    // another digit directly, so FX 123 is a different clip. With a file extension the number goes
    // before it: FX 12.3.wav fits FX 12.wav, while a letter or nothing between the dots does not.
    // Case matters, and an empty expected name matches no clip.
    struct Case {
        const char* clip;
        const char* expected;
        bool matches;
    } cases[] = {
        {"FX 12.L", "FX 12", true},   {"FX 123", "FX 12", false},         {"FX 12-1", "FX 12", true},
        {"FX 12", "FX 12", true},     {"FX 12.3.wav", "FX 12.wav", true}, {"FX 12.x.wav", "FX 12.wav", false},
        {"FX 12..wav", "FX 12.wav", false}, {"fx 12", "FX 12", false},    {"Anything", "", false},
        {"FX 12 (Mono)", "FX 12", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLAppleEvents::clipMatchesEDLName(QString::fromUtf8(c.clip), QString::fromUtf8(c.expected)), c.matches)
            << c.clip << " vs " << c.expected;
    }
}

// Zero parts at the end are dropped only from the third part on: 1|1|0|0 equals 1|1, but 12|0 does
// not equal 12. Spaces around the parts are ignored, and a plain sample number such as 480000 is
// compared as it is.
TEST(SessionText, TimeTextsDropTrailingZeroParts) {
    struct Case {
        const char* a;
        const char* b;
        bool matches;
    } cases[] = {{"12|3|000", "12|3", true}, {"12|3", "12|4", false},    {" 12 | 3 ", "12|3", true},
                 {"12|0", "12", false},      {"480000", "480000", true}, {"1|1|0|0", "1|1", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLAppleEvents::edlTimeMatches(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.matches)
            << c.a << " vs " << c.b;
    }
}

TEST(SessionText, ClipCountsPerChannel) {
    // The wanted clip starts at 480000 and lasts 48000, so it ends at 528000. Boom_2 fails by
    // name, the row ending at 528002 by length and the last row by position.
    const QString text = sessiontext::text({{"FX (Stereo)",
                                             {{1, 1, "Boom.L", 480000, 528000},
                                              {2, 1, "Boom.R", 480000, 528000},
                                              {1, 2, "Boom_2", 480000, 528000},
                                              {1, 3, "Boom", 480000, 528001},
                                              {1, 4, "Boom", 480000, 528002},
                                              {0, 5, "Boom", 480000, 528000},
                                              {1, 6, "Boom", 0, 48000}}}});
    const auto counts = PTSLAppleEvents::legacyClipCounts(text, QStringLiteral("FX"), QStringLiteral("Boom"), 480000,
                                                          48000, std::nullopt, std::nullopt);
    // Off by one sample counts, by two does not; channel 0 stays channel 0 without a count of 1.
    EXPECT_EQ(counts, (std::map<int, int>{{0, 1}, {1, 2}, {2, 1}}));
    // With an expected channel count of 1, the row on channel 0 is counted under channel 1. That
    // gives three there: Boom.L, the row one sample long, and the former channel 0 row.
    const auto mono = PTSLAppleEvents::legacyClipCounts(text, QStringLiteral("FX"), QStringLiteral("Boom"), 480000,
                                                        48000, std::nullopt, 1);
    EXPECT_EQ(mono, (std::map<int, int>{{1, 3}, {2, 1}}));
    // Given a pair of time texts, the start and end columns are compared with them and the numeric
    // start of 1 plays no part. There is no one-sample tolerance here, so the row ending at 528001
    // drops out and channel 1 falls to one.
    const auto located = PTSLAppleEvents::legacyClipCounts(
        text, QStringLiteral("FX"), QStringLiteral("Boom"), 1, std::nullopt,
        std::pair{QStringLiteral("480000"), QStringLiteral("528000")}, std::nullopt);
    EXPECT_EQ(located, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    // A track section that cannot be found is an error and not an empty map, which would look like
    // a track without the clip.
    try {
        PTSLAppleEvents::legacyClipCounts(QStringLiteral("no sections"), QStringLiteral("FX"), QStringLiteral("Boom"), 0,
                                          std::nullopt, std::nullopt, std::nullopt);
        FAIL() << "expected an unverified placement";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::legacyPlacementUnverified);
    }
}

TEST(SessionText, SplitTracksNeedOneClipOnChannelOneEach) {
    // Amb.C holds the same clip twice on channel 1, so it fails the rule of one clip per track.
    const QString text = sessiontext::text({{"Amb.L", {{1, 1, "Amb", 100, 200}}},
                                            {"Amb.R", {{1, 1, "Amb", 100, 200}}},
                                            {"Amb.C", {{1, 1, "Amb", 100, 200}, {1, 2, "Amb", 100, 200}}}});
    EXPECT_TRUE(PTSLAppleEvents::splitNewTrackEDLVerified(text, {QStringLiteral("Amb.L"), QStringLiteral("Amb.R")},
                                                          QStringLiteral("Amb"), 100, 100, std::nullopt));
    // One bad track spoils the whole set, although Amb.L alone would pass.
    EXPECT_FALSE(PTSLAppleEvents::splitNewTrackEDLVerified(text, {QStringLiteral("Amb.L"), QStringLiteral("Amb.C")},
                                                           QStringLiteral("Amb"), 100, 100, std::nullopt));
    // A track that is not in the text gives false here, with no exception.
    EXPECT_FALSE(PTSLAppleEvents::splitNewTrackEDLVerified(text, {QStringLiteral("Amb.X")}, QStringLiteral("Amb"), 100,
                                                           100, std::nullopt));
    // An empty track list counts as verified, since there is no track to fail. A caller must not
    // take this result as proof that something was placed.
    EXPECT_TRUE(PTSLAppleEvents::splitNewTrackEDLVerified(text, {}, QStringLiteral("Amb"), 100, 100, std::nullopt));
}

TEST(SessionText, MarkerRowsAndMalformedLines) {
    const QString text = sessiontext::text({{"Door (Stereo)",
                                             {{1, 1, "Door_3.L", 10, 20},
                                              {2, 1, "Door_3.R", 10, 20},
                                              {1, 2, "Door_3.1.L", 30, 40},
                                              {1, 3, "Door_30", 50, 60}}}});
    // Door_3.L, Door_3.R and Door_3.1.L belong to the marker because a dot follows it. Door_30
    // does not, though it begins with the same letters.
    const auto all = PTSLAppleEvents::legacyAppleEventRows(text, QStringLiteral("Door_3"), {});
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.rows[0], (LegacySpotEDLRow{QStringLiteral("Door (Stereo)"), 1, QStringLiteral("Door_3.L"), 10, 20}));
    EXPECT_EQ(all.trackHeaders, QStringList{QStringLiteral("Door (Stereo)")});
    EXPECT_FALSE(all.hasUnreadableRow);
    // Only Door_3.1 removes a row here. Door_30 had no row in the result to begin with, and Door
    // must not swallow Door_3, because the next character is an underscore and not a dot.
    const auto excluded = PTSLAppleEvents::legacyAppleEventRows(
        text, QStringLiteral("Door_3"), {QStringLiteral("Door_3.1"), QStringLiteral("Door_30"), QStringLiteral("Door")});
    EXPECT_EQ(excluded.rows.size(), 2u);

    // A marker row above the first track header belongs to no track, so the report is flagged.
    const QString before = QStringLiteral("1\t1\tDoor_3\t10\t20\n") + text;
    EXPECT_TRUE(PTSLAppleEvents::legacyAppleEventRows(before, QStringLiteral("Door_3"), {}).hasUnreadableRow);
    // The end equals the start, so the clip has no length. The row is left out of the rows but
    // raises the flag, so a caller can tell this from a text where the marker is absent.
    const QString backwards = sessiontext::text({{"Door", {{1, 1, "Door_3", 20, 20}}}});
    const auto report = PTSLAppleEvents::legacyAppleEventRows(backwards, QStringLiteral("Door_3"), {});
    EXPECT_TRUE(report.hasUnreadableRow);
    EXPECT_TRUE(report.rows.empty());
    const auto empty = PTSLAppleEvents::legacyAppleEventRows(QStringLiteral("nothing\n"), QStringLiteral("Door_3"), {});
    EXPECT_TRUE(empty.trackHeaders.isEmpty());
    EXPECT_TRUE(empty.rows.empty());
}

TEST(SessionText, TargetHeadersOfTheReport) {
    LegacySpotEDLReport report;
    // Dialog 2 is another track and Dialog (5.1 lacks its closing bracket, so neither counts. The
    // repeated Dialog stays in the result, which lets a caller see that the name is not unique.
    report.trackHeaders = {QStringLiteral("Dialog"), QStringLiteral("Dialog (Stereo)"), QStringLiteral("Dialog 2"),
                           QStringLiteral("Dialog (5.1"), QStringLiteral("Dialog")};
    EXPECT_EQ(report.targetHeaders(QStringLiteral("Dialog")),
              (QStringList{QStringLiteral("Dialog"), QStringLiteral("Dialog (Stereo)"), QStringLiteral("Dialog")}));
}

TEST(SessionText, MediaReferenceReadsOnlyTheOnlineFileList) {
    const QString text = sessiontext::text({}, {{"a.wav", "Media:Film:Audio Files:"}, {"b.wav", "System:Users:me:"}},
                                           {{"c.wav", "Media:Film:Audio Files:"}});
    // Stands in for the lookup of a volume name and ignores the path, so the test does not depend
    // on the disks of the machine.
    const auto volume = [](const QString& name) {
        return [name](const std::filesystem::path&) { return name; };
    };
    // The path is turned into the colon form of the list: /Volumes/Media/Film/Audio Files becomes
    // Media:Film:Audio Files: and must match along with the file name.
    EXPECT_TRUE(PTSLAppleEvents::legacyMediaReferencePresent(text, "/Volumes/Media/Film/Audio Files/a.wav",
                                                             volume(QStringLiteral("Media"))));
    // A path outside /Volumes gets the volume name in front, so /Users/me becomes System:Users:me:
    // and the next call shows that the prefix /System/Volumes/Data is dropped first.
    EXPECT_TRUE(PTSLAppleEvents::legacyMediaReferencePresent(text, "/Users/me/b.wav", volume(QStringLiteral("System"))));
    EXPECT_TRUE(PTSLAppleEvents::legacyMediaReferencePresent(text, "/System/Volumes/Data/Users/me/b.wav",
                                                             volume(QStringLiteral("System"))));
    // The location would match, but c.wav stands in the offline list, and an offline file does not
    // count as present.
    EXPECT_FALSE(PTSLAppleEvents::legacyMediaReferencePresent(text, "/Volumes/Media/Film/Audio Files/c.wav",
                                                              volume(QStringLiteral("Media"))));
    // Without a volume name no location can be formed, so the answer is false even though a.wav is
    // listed.
    EXPECT_FALSE(PTSLAppleEvents::legacyMediaReferencePresent(text, "/Volumes/Media/Film/Audio Files/a.wav",
                                                              volume(QString())));
    EXPECT_FALSE(PTSLAppleEvents::legacyMediaReferencePresent(sessiontext::text({}), "/Volumes/Media/Film/Audio Files/a.wav",
                                                              volume(QStringLiteral("Media"))));
    // A heading with single spaces between words is not the online file list.
    QString singleSpaced = text;
    singleSpaced.replace(QStringLiteral("O N L I N E  F I L E S  I N  S E S S I O N"),
                         QStringLiteral("O N L I N E F I L E S I N S E S S I O N"));
    EXPECT_FALSE(PTSLAppleEvents::legacyMediaReferencePresent(singleSpaced, "/Volumes/Media/Film/Audio Files/a.wav",
                                                              volume(QStringLiteral("Media"))));
}

TEST(SessionText, BadInputNeverThrowsFromTheReaders) {
    // Duplicate clip names on one track, a huge session, replacement characters from undecodable bytes.
    std::vector<Row> rows;
    // The filler clips start 10 samples apart and last 5, and none of their names matches Boom.
    for (int i = 0; i < 100000; ++i) rows.push_back({1, i + 1, "Rain_" + std::to_string(i), i * 10LL, i * 10LL + 5});
    // Two identical rows at the same place, which the readers must both keep and not merge.
    rows.push_back({1, 100001, "Boom", 5, 15});
    rows.push_back({1, 100002, "Boom", 5, 15});
    QString text = sessiontext::text({{"Big", rows}});
    // Rows written with spaces instead of tabs are no rows.
    text.replace(QStringLiteral("TRACK NAME:\tBig\n"), QStringLiteral("TRACK NAME:\tBig\n1 1 Boom 5 15\n"));
    // The bytes 0xff and 0xfe are not valid UTF-8 and become replacement characters in the header.
    // The row below has only five fields, without duration and state, and is still read.
    text += QString::fromUtf8(QByteArray("TRACK NAME:\tBad\xff\xfe\n1\t1\tBoom\t5\t15\n"));
    const auto report = PTSLAppleEvents::legacyAppleEventRows(text, QStringLiteral("Boom"), {});
    // Two rows from Big and one from the damaged track. The line written with spaces adds nothing.
    EXPECT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.trackHeaders.size(), 2);
    EXPECT_EQ(PTSLAppleEvents::legacyClipCounts(text, QStringLiteral("Big"), QStringLiteral("Boom"), 5, 10,
                                                std::nullopt, 1),
              (std::map<int, int>{{1, 2}}));
    // The position fits, from 5 to 15, but a mono spot needs a single row and the marker has
    // three.
    EXPECT_EQ(PTSLAppleEvents::legacyAppleEventPlacement(std::nullopt, text, QStringLiteral("Big"), QStringLiteral("Boom"),
                                                         5, 10, 1, false, {}),
              LegacySpotPlacementResult::ambiguous);
}

// A missing track count and a count of 0 share the value 10.0. That is more than the 7.0 for 40
// tracks, so 0 is treated as unknown and not as a very small session.
TEST(SessionText, ExportTimeoutGrowsWithTracks) {
    EXPECT_DOUBLE_EQ(PTSLAppleEvents::legacyEDLTimeout(600), 30.0);
    EXPECT_DOUBLE_EQ(PTSLAppleEvents::legacyEDLTimeout(40), 7.0);
    EXPECT_DOUBLE_EQ(PTSLAppleEvents::legacyEDLTimeout(std::nullopt), 10.0);
    EXPECT_DOUBLE_EQ(PTSLAppleEvents::legacyEDLTimeout(0), 10.0);
}

TEST(SessionText, ExportRunsThroughTheHost) {
    const QString session = sessiontext::text({{"FX", {{1, 1, "Boom", 0, 10}}}});
    const nlohmann::json script = {
        {"commands", {{"ExportSessionInfoAsText", {{"body", {{"session_info", session.toStdString()}}}}}}}};
    ptsltest::Bench bench(script.dump());
    // The text must come back unchanged, tabs and padding included, since the readers depend on
    // them.
    EXPECT_EQ(PTSLAppleEvents::legacyAppleEventEDL(QStringLiteral("fake-session-1"), bench.ptslcmd(), true, false, true, 3),
              session);
    const auto requests = bench.host().requests();
    ASSERT_FALSE(requests.empty());
    const auto body = nlohmann::json::parse(requests.back().json);
    // Compared as parsed JSON, so the order of the keys does not matter. The three flags must
    // reach the request in the order they were passed.
    EXPECT_EQ(body, PTSLAppleEvents::legacyEDLRequest(true, false, true));

    // The host answers without a failure but leaves out session_info. That has to raise an error,
    // as an empty text could pass for a session without clips.
    ptsltest::Bench empty(R"({"commands": {"ExportSessionInfoAsText": {"body": {"other": 1}}}})");
    try {
        PTSLAppleEvents::legacyAppleEventEDL(QStringLiteral("fake-session-1"), empty.ptslcmd(), false, false, true,
                                             std::nullopt);
        FAIL() << "expected no EDL text";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::appleEventPlacementUnverified);
        EXPECT_EQ(error.text(), QStringLiteral("Pro Tools returned no EDL text."));
    }
}

}  // namespace
}  // namespace lumeret
