// The display rule for file names and paths is plain text work (platform/text), but what it promises is
// where a text layout puts the pieces, so it is checked here, where Qt Gui lays text out.
#include "fixtures/ScriptNames.h"
#include "fixtures/TextRunRecorder.h"
#include "platform/text/PathDisplay.h"

#include <QFont>
#include <QPainter>
#include <QTextOption>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using fixtures::TextRunRecorder;

// Draws the text as a label does (its direction from its own letters) and answers the runs of the line.
std::vector<TextRunRecorder::Run> drawn(const QString& text) {
    TextRunRecorder device(2000, 40);
    {
        QPainter painter(&device);
        QFont font;
        font.setPixelSize(13);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, 2000, 40), text, QTextOption());
    }
    return device.line(20);
}

double leftOf(const std::vector<TextRunRecorder::Run>& runs, const QString& piece) {
    const auto run = TextRunRecorder::find(runs, piece);
    EXPECT_TRUE(run) << "no run holds " << piece.toStdString() << " in " << TextRunRecorder::visualOrder(runs).toStdString();
    return run ? run->left : -1;
}

double rightmostLeft(const std::vector<TextRunRecorder::Run>& runs) {
    double rightmost = -1e9;
    for (const auto& run : runs) rightmost = std::max(rightmost, run.left);
    return rightmost;
}

TEST(PathDisplay, TheExtensionStaysAtTheRightAndEachNameKeepsItsOwnDirection) {
    for (const fixtures::ScriptName& name : fixtures::scriptNames()) {
        SCOPED_TRACE(name.script);
        const QString firstWord = name.stem.left(1);
        const QString number = name.stem.right(1);
        // Alone, and inside a sentence of either direction.
        for (const QString& shown : {PathDisplay::fileName(name.fileName()),
                                     QStringLiteral(u"נשמע ") + PathDisplay::fileName(name.fileName()) + QStringLiteral(u" היטב"),
                                     QStringLiteral("Playing ") + PathDisplay::fileName(name.fileName()) + QStringLiteral(" now")}) {
            const auto runs = drawn(shown);
            SCOPED_TRACE(TextRunRecorder::visualOrder(runs).toStdString());
            const double extension = leftOf(runs, name.extension);
            EXPECT_GT(extension, leftOf(runs, firstWord));
            EXPECT_GT(extension, leftOf(runs, number));
            // A right-to-left name reads from the right: its first word right of its number.
            EXPECT_EQ(leftOf(runs, firstWord) > leftOf(runs, number), name.rightToLeft);
        }
        // Only the sentence around it may come after the extension.
        const auto alone = drawn(PathDisplay::fileName(name.fileName()));
        EXPECT_EQ(leftOf(alone, name.extension), rightmostLeft(alone));
    }
    // Without the rule a right-to-left name is laid out from the right, its extension at the far left.
    const fixtures::ScriptName& hebrew = fixtures::scriptNames().front();
    const auto raw = drawn(hebrew.fileName());
    EXPECT_LT(leftOf(raw, hebrew.extension), leftOf(raw, hebrew.stem.left(1)));
}

TEST(PathDisplay, FoldersStayInOrderWhateverTheirScript) {
    const QString& hebrew = fixtures::hebrewFolder;
    const QString& arabic = fixtures::arabicFolder;
    const QString japanese = QStringLiteral(u"雨");
    const QString path = QStringLiteral("/home/editor/") + hebrew + QLatin1Char('/') + arabic + QLatin1Char('/') +
                         japanese + QStringLiteral(u"/רעם_01.wav");
    const auto runs = drawn(PathDisplay::path(path));
    SCOPED_TRACE(TextRunRecorder::visualOrder(runs).toStdString());
    EXPECT_TRUE(TextRunRecorder::inOrder(runs, {QStringLiteral("home"), QStringLiteral("editor"), hebrew, arabic,
                                                japanese, QStringLiteral(u"רעם"), QStringLiteral("wav")}));
    // Without the rule the two right-to-left folders change places.
    const auto raw = drawn(path);
    EXPECT_GT(leftOf(raw, hebrew), leftOf(raw, arabic));
}

TEST(PathDisplay, AnOverrideInsideANameEndsWithTheName) {
    // "invoice" + RIGHT-TO-LEFT OVERRIDE + "fdp" would read "invoicepdf"; the real extension stays last.
    const QString name = QStringLiteral(u"invoice\u202Efdp.exe");
    for (const QString& shown : {PathDisplay::fileName(name), PathDisplay::path(QStringLiteral("/tmp/") + name)}) {
        const auto runs = drawn(shown);
        SCOPED_TRACE(TextRunRecorder::visualOrder(runs).toStdString());
        // The extension is the last run, apart from the reversed letters of the override.
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(runs.back().text.endsWith(QStringLiteral("exe")) && !runs.back().text.contains(QStringLiteral("fdp")));
    }
}

TEST(PathDisplay, NamesWithoutAnExtensionAndTheTextItself) {
    // The shown text holds the name's characters in their order, with marks only around them.
    const struct {
        QString name;
        QString shownWithoutMarks;
    } cases[] = {
        {QStringLiteral("kick.wav"), QStringLiteral("kick.wav")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {QStringLiteral("take."), QStringLiteral("take.")},
        {QStringLiteral("a.b.wav"), QStringLiteral("a.b.wav")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        QString shown = PathDisplay::fileName(c.name);
        shown.remove(QChar(0x2066)).remove(QChar(0x2068)).remove(QChar(0x2069));
        EXPECT_EQ(shown, c.shownWithoutMarks) << c.name.toStdString();
    }
    QString path = PathDisplay::path(QStringLiteral("/a//b/c.wav"));
    path.remove(QChar(0x2066)).remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_EQ(path, QStringLiteral("/a//b/c.wav"));
}

}  // namespace
}  // namespace lumeret
