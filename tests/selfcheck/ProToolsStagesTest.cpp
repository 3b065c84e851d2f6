// The Pro Tools stages fail with their own texts when the code they check meets a broken input; a
// broken input never crashes them.
#include "FailureText.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

// Builds the expected text through SelfCheckError itself, so the quoting matches the stage's and
// needn't be written out by hand.
QString assertion(const char* message) { return SelfCheckError::assertion(QString::fromUtf8(message)).textForm(); }

// The track-list reader's own error, as the stage hands it on.
QString readerError(const char* message) { return QStringLiteral("Could not run PTSL bridge: ") + QString::fromUtf8(message); }

// The empty-list case puts this line of fifty hyphens before and after its JSON, to frame the
// reply.
QString separatorLine() { return QString(50, QLatin1Char('-')); }

// The baseline for the broken cases below: failureText gives an empty string when nothing was
// thrown.
TEST(NewTrackIdentificationStageTest, TheCannedAnswerPasses) {
    EXPECT_EQ(failureText([] { SelfCheck::newTrackIdentification(); }), QString());
}

TEST(NewTrackIdentificationStageTest, BrokenTrackListAnswersFailWithTheStageTextOrTheReadersClearError) {
    // The cases alter copies of this answer. QString::replace leaves a text alone when it doesn't
    // find the pattern, so if the canned answer changes its wording, a case stays unbroken and
    // shows up here as an empty failure text.
    const QString answer = SelfCheck::newTrackIdentificationAnswer();
    const QString newID = QStringLiteral("{00000000-2a000000-a7d20be7-39c349ad}");
    // Differs from newID only in the second group. Writing it over newID takes away the ID by
    // which the stage verifies the new track.
    const QString otherID = QStringLiteral("{00000000-11111111-a7d20be7-39c349ad}");
    QString oversized = answer;
    // The marker is 14 characters long, so the rows go in directly after the opening bracket. Each
    // ends with a comma and stands before the existing rows, which keeps the JSON valid; the
    // claimed total isn't raised to match the 1000 extra rows.
    oversized.insert(oversized.indexOf(QStringLiteral("\"track_list\":[")) + 14,
                     QStringLiteral("{\"id\":\"x\",\"name\":\"x\"},").repeated(1000));
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    // Two sources of failure are mixed here: replies that can be read but hold wrong data end in a
    // stage assertion, while incomplete or incoherent ones end in the reader's error. The empty
    // list is incoherent because it claims 13 tracks from offset 0 and brings none.
    const Case cases[] = {
        {"the new track's format replaced by stereo", QString(answer).replace(QStringLiteral("TFormat_5_1"), QStringLiteral("TFormat_Stereo")),
         assertion("track formats are decoded in the same GetTrackList response")},
        {"a page without its total", QString(answer).replace(QStringLiteral("\"total\":13"), QStringLiteral("\"total\":null")),
         assertion("PT 2026 pagination and rows parse")},
        {"duplicate ids", QString(answer).replace(newID, otherID),
         assertion("the new 5.1 track is verified by its braced ID")},
        {"more rows than the page claims", oversized, assertion("PT 2026 pagination and rows parse")},
        {"a truncated reply", answer.left(answer.size() / 2), readerError("Pro Tools did not return a completed track list.")},
        {"an empty list", separatorLine() + QStringLiteral(
             "\n{\"header\":{\"command\":\"CId_GetTrackList\",\"status\":\"Completed\"},\"responseBodyJson\":"
             "{\"pagination_response\":{\"total\":13,\"offset\":0},\"track_list\":[]}}\n") + separatorLine(),
         readerError("Pro Tools returned an incoherent empty track page.")},
        {"no reply at all", QString(), readerError("Pro Tools did not return a completed track list.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { SelfCheck::newTrackIdentification(c.input); }).toStdString(), c.expected.toStdString()) << c.name;
    }
}

TEST(PolyWAVTransfersStageTest, TheGeneratedFixturePasses) {
    EXPECT_EQ(failureText([] { SelfCheck::polywavTransfers(); }), QString());
}

TEST(PolyWAVTransfersStageTest, AFixtureWhoseIXMLNamesFewerTracksThanChannelsFailsWithTheStageText) {
    QByteArray fixture = SelfCheck::polywavFixture();
    // Drop the sixth track of the iXML list, keeping the chunk's size: the name becomes blanks.
    const QByteArray last = "<TRACK><CHANNEL_INDEX>8</CHANNEL_INDEX><INTERLEAVE_INDEX>6</INTERLEAVE_INDEX><NAME>Diror</NAME></TRACK>";
    // The track must be found before it is replaced; otherwise the test stops here and doesn't go
    // on with an unbroken fixture.
    const qsizetype at = fixture.indexOf(last);
    ASSERT_GE(at, 0);
    // Blanks of equal length leave later chunks at their offsets, and between XML elements they
    // are only whitespace, so the stage gets as far as comparing names with channels.
    fixture.replace(at, last.size(), QByteArray(last.size(), ' '));
    EXPECT_EQ(failureText([&] { SelfCheck::polywavTransfers(fixture); }),
              assertion("whole keeps iXML track names aligned with selected channels"));
}

}  // namespace
}  // namespace lumeret
