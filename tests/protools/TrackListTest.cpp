/*
 * Feeds hand-written ptslcmd output to the static parsers of PTSLService and checks the values or
 * the exact error texts. No host or process is started: page() and document() build the text, a
 * parser reads it, and errorText() turns a thrown error into a string that can be compared. Many
 * cases come in pairs, setting a lenient reader that skips what it can't use against a strict one
 * that throws. The message texts are part of what is checked, so rewording one means changing it
 * here too.
 */
#include "ProToolsTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "protools/PTSLService.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using ptsltest::document;

// One track list response. Results can be joined with + to imitate output that holds several
// documents.
QString page(const std::string& body, const std::string& status = "Completed") {
    return document("CId_GetTrackList", status, body);
}

// An empty result means nothing was thrown. A PTSLError gives its own text, whether thrown
// directly or carried inside a DiagnosticFailure; a failure without one gives "failure:" and the
// reason number. Other exception types pass through and fail the test.
QString errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const PTSLError& error) {
        return error.text();
    } catch (const DiagnosticFailure& failure) {
        if (failure.underlying) {
            try {
                // Rethrowing is the way to learn the type behind an exception_ptr. If it is not a
                // PTSLError, control drops to the reason number below.
                std::rethrow_exception(failure.underlying);
            } catch (const PTSLError& error) {
                return error.text();
            } catch (...) {
            }
        }
        return QStringLiteral("failure:") + QString::number(int(failure.reason()));
    }
    return {};
}

TEST(PTSLTrackLists, StrictPageTable) {
    struct Case {
        QString output;
        QString error;  // empty: valid
        size_t rows;
    };
    // Absent or null pagination counts as no total, and the status is compared without regard to
    // case. One failed document spoils the whole output, even after a good page. With a total of
    // 2, a missing track_list and an empty one are told apart by their messages. Rows must be
    // objects, and a total must be a number that is not negative.
    const std::vector<Case> cases = {
        {page(R"({"track_list":[]})"), {}, 0},
        {page(R"({"track_list":[],"pagination_response":{"total":0}})"), {}, 0},
        {page(R"({"track_list":null,"pagination_response":{"total":null,"offset":1000}})"), {}, 0},
        {page(R"({"track_list":[{"id":"1","name":"A"}]})") + page("{}", "Failed"),
         "Pro Tools did not return a completed track list.", 0},
        {page("{}", "Queued"), "Pro Tools did not return a completed track list.", 0},
        {page(R"({"track_list":[{"id":"1","name":"A"}]})", "completed"), {}, 1},
        {page(R"({"track_list":"empty"})"), "Pro Tools returned a malformed track list.", 0},
        {page(R"({"track_list":[1]})"), "Pro Tools returned a malformed track list.", 0},
        {page(R"({"pagination_response":{"total":2}})"), "Pro Tools omitted rows from a nonempty track page.", 0},
        {page(R"({"track_list":[],"pagination_response":{"total":2}})"), "Pro Tools returned an incoherent empty track page.", 0},
        {page(R"({"track_list":[],"pagination_response":{"total":-1}})"), "Pro Tools returned malformed track pagination.", 0},
        {page(R"({"track_list":[],"pagination_response":{"total":"x"}})"), "Pro Tools returned malformed track pagination.", 0},
        {page(R"({"track_list":[],"pagination_response":[]})"), "Pro Tools returned malformed track pagination.", 0},
        {QStringLiteral("nothing"), "Pro Tools did not return a completed track list.", 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, so a valid case passes only if the parser really returned. When
        // it throws, rows stays at 99 and is not compared.
        size_t rows = 99;
        const QString error = errorText([&] { rows = PTSLService::completedTrackPage(c.output, QStringLiteral("track")).rows.size(); });
        EXPECT_EQ(error, c.error) << c.output.toStdString();
        if (c.error.isEmpty()) EXPECT_EQ(rows, c.rows) << c.output.toStdString();
    }
    // Reading the full list also checks the content of each row, here one that has a name but no
    // id.
    EXPECT_EQ(errorText([] { PTSLService::completedTrackList(page(R"({"track_list":[{"name":"A"}]})")); }),
              "Pro Tools returned a track without a readable ID or name.");
    // The second argument names the kind of list in the message, so the same failure reads
    // "selected-track" here and "track" in the table above.
    EXPECT_EQ(errorText([] { PTSLService::completedTrackPage(page("{}", "Failed"), QStringLiteral("selected-track")); }),
              "Pro Tools did not return a completed selected-track list.");
}

TEST(PTSLTrackLists, FormatsToChannels) {
    // A TF_ or TFormat_ prefix is required, in that exact case. Numbers are added up: 7_1_4 gives
    // 7 + 1 + 4 = 12 and 7_0_SDDS gives 7. Seventh-order ambisonics gives (7 + 1) squared = 64. A
    // part that can't be read, as in 5_x, makes the whole format unknown rather than giving a
    // partial sum.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"TF_Stereo", 2},          {"TFormat_Stereo", 2}, {"Stereo", std::nullopt},     {"TFormat_7_1_4", 12},
        {"TF_7_1_4", 12},          {"TFormat_5_1", 6},    {"TFormat_7_0_SDDS", 7},      {"TFormat_7thOrderAmbisonics", 64},
        {"TFormat_Unknown", std::nullopt}, {"TF_None", std::nullopt}, {"TFormat_Mono", 1}, {"TFormat_9_1_6", 16},
        {"TFormat_LCRS", 4},       {"TFormat_2_1", 3},    {"TFormat_5_x", std::nullopt}, {"TFormat_", std::nullopt},
        {"tformat_Mono", std::nullopt}};
    for (const auto& [format, channels] : cases)
        EXPECT_EQ(PTSLService::channelCount(QString::fromLatin1(format)), channels) << format;
}

TEST(PTSLTrackLists, IdsAndChannelLookups) {
    // Outer white space goes first, then the braces, then upper case. Spaces inside the braces are
    // kept, so "{ a }" becomes " a " and does not equal "a".
    EXPECT_EQ(PTSLService::normalizedTrackID(QStringLiteral("  {Track-1}\n")), QStringLiteral("track-1"));
    EXPECT_EQ(PTSLService::normalizedTrackID(QStringLiteral("{}")), QString());
    EXPECT_EQ(PTSLService::normalizedTrackID(QStringLiteral("{ a }")), QStringLiteral(" a "));
    // Two documents in one output: the lookup of "cd" succeeds only if the second one is searched
    // as well.
    const QString output =
        page(R"({"track_list":[{"id":"{AB}","name":"A","format":"TFormat_Stereo","id_compressed":"c1"}]})") +
        page(R"({"track_list":[{"id":"{CD}","name":"C","format":"TFormat_Mono"}]})");
    EXPECT_EQ(PTSLService::trackChannelCount(QStringLiteral("{AB}"), output), 2);
    EXPECT_EQ(PTSLService::trackChannelCount(QStringLiteral("ab"), output), 2);
    // Matches through id_compressed rather than id, also without regard to case.
    EXPECT_EQ(PTSLService::trackChannelCount(QStringLiteral("C1"), output), 2);
    EXPECT_EQ(PTSLService::trackChannelCount(QStringLiteral("cd"), output), 1);
    EXPECT_FALSE(PTSLService::trackChannelCount(QStringLiteral("zz"), output));
    // The lenient reader drops rows that lack an id or a name instead of throwing. An empty name
    // still counts as present, so one of these three rows survives.
    const auto lenient = PTSLService::trackIdentities(
        page(R"({"track_list":[{"id":"1"}]})") + page(R"({"track_list":[{"id":"2","name":""},{"name":"x"}]})"));
    ASSERT_EQ(lenient.size(), 1u);
    EXPECT_EQ(lenient[0].id, QStringLiteral("2"));
}

TEST(PTSLTrackLists, InsertionAnchorMustStayUnique) {
    const std::vector<PTSLTrackIdentity> tracks = {{QStringLiteral("{A}"), QStringLiteral("Dialog"), QStringLiteral("ca"), 1},
                                                   {QStringLiteral("{B}"), QStringLiteral("FX"), std::nullopt, 2}};
    // The id is written differently from "{A}" in the list, so the match has to go through the
    // normalized form.
    const PTSLSelectedTrack anchor{QStringLiteral("a"), QStringLiteral("Dialog"), 1, 1};
    EXPECT_EQ(PTSLService::validatedInsertionAnchor(anchor, tracks), anchor);
    // Having no anchor is a valid request and passes through as empty, without an error.
    EXPECT_FALSE(PTSLService::validatedInsertionAnchor(std::nullopt, tracks));
    const QString changed =
        "The selected insertion track changed or is no longer uniquely identifiable. No track was created.";
    auto renamed = anchor;
    renamed.name = QStringLiteral("Dialogue");
    EXPECT_EQ(errorText([&] { PTSLService::validatedInsertionAnchor(renamed, tracks); }), changed);
    auto twice = tracks;
    // The id of the anchor is still unique here, but a second track now shares its name, and that
    // alone is enough to reject it.
    twice.push_back({QStringLiteral("{C}"), QStringLiteral("Dialog"), std::nullopt, 1});
    EXPECT_EQ(errorText([&] { PTSLService::validatedInsertionAnchor(anchor, twice); }), changed);
    // Only the FX track is left, so the anchor is not found at all.
    EXPECT_EQ(errorText([&] { PTSLService::validatedInsertionAnchor(anchor, {tracks[1]}); }), changed);
    // A missing name has its own message, distinct from that of a changed track.
    auto nameless = anchor;
    nameless.name = QString();
    EXPECT_EQ(errorText([&] { PTSLService::validatedInsertionAnchor(nameless, tracks); }),
              "The selected insertion track has no readable name. No track was created.");
}

TEST(PTSLCaptureParsers, SelectedTrackReaders) {
    // The second row has neither format nor index, and both the lenient and the strict reader
    // still accept it.
    const QString two =
        page(R"({"track_list":[{"id":"{A}","name":"A","format":"TFormat_Stereo","index":3},{"id":"{B}","name":"B"}],"pagination_response":{"total":2,"offset":0}})");
    const auto lenient = PTSLService::selectedTracks(two);
    ASSERT_EQ(lenient.size(), 2u);
    // The stereo format becomes 2 channels and the index 3 is carried over, while the id keeps its
    // braces.
    EXPECT_EQ(lenient[0], (PTSLSelectedTrack{QStringLiteral("{A}"), QStringLiteral("A"), 2, 3}));
    EXPECT_EQ(PTSLService::completedSelectedTracks(two, 0).size(), 2u);
    // With several tracks selected, the first row is the destination.
    EXPECT_EQ(PTSLService::destinationTrack(two, 0), QStringLiteral("{A}"));

    struct Case {
        QString output;
        int exitCode;
        QString error;
    };
    // The first case pairs good output with exit code 1, which is enough to reject it. One row of
    // a total of 3 is incomplete. Duplicates are found on normalized ids: "{x}" and " X " both
    // become "x".
    const std::vector<Case> strict = {
        {two, 1, "Pro Tools selected-track read did not complete successfully."},
        {page(R"({"track_list":[{"id":"1","name":"A"}],"pagination_response":{"total":3}})"), 0,
         "Pro Tools returned an incomplete selected-track page."},
        {page(R"({"track_list":[{"id":"1","name":""}]})"), 0,
         "Pro Tools returned a selected track without a readable ID or name."},
        {page(R"({"track_list":[{"id":"{x}","name":"A"},{"id":" X ","name":"B"}]})"), 0,
         "Pro Tools returned duplicate selected-track IDs."},
        {page(R"({"track_list":"no"})"), 0, "Pro Tools returned a malformed selected-track list."},
    };
    for (const auto& c : strict)
        EXPECT_EQ(errorText([&] { PTSLService::completedSelectedTracks(c.output, c.exitCode); }), c.error)
            << c.output.toStdString();
    // An empty selection is a valid answer for this reader, whereas destinationTrack throws for it
    // further down.
    EXPECT_TRUE(PTSLService::completedSelectedTracks(page(R"({"track_list":[]})"), 0).empty());

    // The destination needs just the first row, so 1 row of 80 will do here, though the strict
    // reader turns down such a partial page. An offset of 5 is refused, because the page then
    // doesn't begin at the first selected track.
    const QString many = page(R"({"track_list":[{"id":"1","name":"A"}],"pagination_response":{"total":80,"offset":0}})");
    EXPECT_EQ(PTSLService::destinationTrack(many, 0), QStringLiteral("1"));
    EXPECT_EQ(errorText([&] {
                  PTSLService::destinationTrack(page(R"({"track_list":[{"id":"1","name":"A"}],"pagination_response":{"offset":5}})"), 0);
              }),
              "Pro Tools returned an incoherent selected-track page.");
    // Caught by hand because errorText() would lose the fields. ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
        PTSLService::destinationTrack(page(R"({"track_list":[]})"), 0);
        ADD_FAILURE();
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::noSelectedTracks);
        EXPECT_EQ(failure.fields.value("selected_track_count"), "0");
        // The document carries no version, which is reported as 0.0.
        EXPECT_EQ(failure.fields.value("ptsl_version"), "0.0");
    }
}

TEST(PTSLCaptureParsers, SampleRates) {
    const auto rate = [](const std::string& body) {
        return PTSLService::sessionSampleRate(document("CId_GetSessionSampleRate", "Completed", body));
    };
    // The rate is the number after SR_. A missing number, a zero and a plain JSON number all give
    // no rate.
    EXPECT_EQ(rate(R"({"sample_rate":"SR_48000"})"), 48000.0);
    EXPECT_FALSE(rate(R"({"sample_rate":"SR_"})"));
    EXPECT_FALSE(rate(R"({"sample_rate":"SR_0"})"));
    EXPECT_FALSE(rate(R"({"sample_rate":48000})"));
}

TEST(PTSLSessionFolder, SessionPathsAndFolders) {
    // In plain text the label matches in any case and with any run of spaces between its words,
    // and the value is trimmed.
    EXPECT_EQ(PTSLService::sessionPath(QStringLiteral("x\n  Session   PATH :  /Sessions/Film/Film.ptx  \n")),
              QStringLiteral("/Sessions/Film/Film.ptx"));
    // These fragments are not whole JSON documents, so the keys are found by searching the text.
    // session_path wins over path even when it comes second.
    EXPECT_EQ(PTSLService::sessionPath(QStringLiteral(R"("path":"/b" "session_path":"/a")")), QStringLiteral("/a"));
    // An empty session_path still wins: the result is present but empty, not a fall back to path.
    EXPECT_EQ(PTSLService::sessionPath(QStringLiteral(R"("session_path":"" "path":"/b")")), QString());
    EXPECT_FALSE(PTSLService::sessionPath(QStringLiteral("nothing")));
    // A .ptx path, in any case, stands for a session file whether or not it exists, so its parent
    // folder is used.
    EXPECT_EQ(PTSLService::audioFilesDirectory(QStringLiteral("/Sessions/Film/Film.PTX")),
              std::filesystem::path("/Sessions/Film/Audio Files"));
    // Nothing exists at this path and the extension is a different one, so it is taken as the
    // session folder itself.
    EXPECT_EQ(PTSLService::audioFilesDirectory(QStringLiteral("/nowhere/Film.session")),
              std::filesystem::path("/nowhere/Film.session/Audio Files"));
    fixtures::TempDir folder;
    EXPECT_EQ(PTSLService::audioFilesDirectory(QString::fromStdString(folder.path().string())), folder.path() / "Audio Files");
    // An existing file is recognized as a file whatever its extension, so its parent is used,
    // unlike the missing path above.
    ptsltest::writeScript(folder.path(), "file.txt", "");
    EXPECT_EQ(PTSLService::audioFilesDirectory(QString::fromStdString((folder.path() / "file.txt").string())),
              folder.path() / "Audio Files");
    // White space alone gives no folder rather than a relative "Audio Files".
    EXPECT_FALSE(PTSLService::audioFilesDirectory(QStringLiteral("  \n")));
}

}  // namespace
}  // namespace lumeret
