#include "fixtures/ScriptNames.h"
#include "platform/text/PathDisplay.h"
#include "platform/ui/TextElision.h"

#include <QStringList>

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Every description of every script, cut at every width from 20 to 400 points: the shaped line fits and
// keeps its ellipsis.
TEST(TextElision, TheCutLineFitsWithItsEllipsis) {
    const QString missingFonts = fixtures::missingScriptFonts();
    ASSERT_TRUE(missingFonts.isEmpty()) << missingFonts.toStdString();
    QFont font;
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const QChar ellipsis(0x2026);
    int cut = 0;
    for (const fixtures::ScriptName& name : fixtures::scriptNames()) {
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle}) {
            for (double width = 20; width <= 400; width += 1) {
                const QString elided = elidedToFit(name.description, font, mode, width);
                SCOPED_TRACE(std::string(name.script) + " " + std::to_string(width) + " " + elided.toStdString());
                ASSERT_LE(metrics.horizontalAdvance(elided), width + 0.01);
                if (metrics.horizontalAdvance(name.description) > width) {
                    ASSERT_TRUE(elided.contains(ellipsis));
                    ++cut;
                } else {
                    ASSERT_EQ(elided, name.description);
                }
            }
        }
    }
    EXPECT_GT(cut, 1000);  // the table really cuts
}

QString withoutMarks(QString text) {
    for (const QChar mark : {QChar(0x2066), QChar(0x2068), QChar(0x2069)}) text.remove(mark);
    return text;
}

// File names and paths cut at every width from 1 to 400 points: never nothing, never wider than the
// width where an ellipsis fits, and the extension kept whole with its dot wherever "…" and it fit.
TEST(TextElision, NamesAndPathsFitAndKeepTheirExtensionAtEveryWidth) {
    const QString missingFonts = fixtures::missingScriptFonts();
    ASSERT_TRUE(missingFonts.isEmpty()) << missingFonts.toStdString();
    QFont font;
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const QString ellipsis(QChar(0x2026));
    QStringList names{QStringLiteral("DOORWood_Creak Slow Old Hinge_ACME_Close Mic_01.wav"),
                      QStringLiteral("Rain Roof_03.aiff")};
    for (const fixtures::ScriptName& name : fixtures::scriptNames()) names << name.fileName();
    for (const QString& name : names) {
        const QString extension = name.sliced(name.lastIndexOf(QLatin1Char('.')));
        const QString path = QStringLiteral("/Volumes/SFX Library/Doors and Hinges/") + name;
        for (double width = 1; width <= 400; width += 1) {
            const QString cutName = elidedFileNameToFit(name, font, width);
            const QString cutPath = elidedPathToFit(path, font, width);
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(width) + ": " + cutName.toStdString() + " | " +
                         cutPath.toStdString());
            ASSERT_FALSE(withoutMarks(cutName).isEmpty());
            ASSERT_FALSE(withoutMarks(cutPath).isEmpty());
            if (width >= metrics.horizontalAdvance(ellipsis)) {
                ASSERT_LE(metrics.horizontalAdvance(cutName), width + 0.01);
                ASSERT_LE(metrics.horizontalAdvance(cutPath), width + 0.01);
            }
            if (width >= metrics.horizontalAdvance(ellipsis + extension) + 2) {
                ASSERT_TRUE(withoutMarks(cutName).endsWith(extension));
                ASSERT_TRUE(withoutMarks(cutPath).endsWith(extension));
            }
        }
    }
    // Any text, however narrow the room: at least the ellipsis.
    for (double width = 0; width <= 12; width += 0.5) {
        EXPECT_FALSE(elidedToFit(QStringLiteral("Thunder"), font, Qt::ElideMiddle, width).isEmpty()) << width;
        EXPECT_FALSE(elidedToFit(QStringLiteral("Thunder"), font, Qt::ElideRight, width).isEmpty()) << width;
    }
}

// U+009C, which Qt takes for the separator of a text's length variants, is drawn as U+FFFD so the
// whole text shows; nothing but the display changes.
TEST(TextElision, AVariantSeparatorShowsAsAStrayCharacter) {
    QFont font;
    font.setPixelSize(13);
    const QString name = QStringLiteral("c\u009Cur_01.wav");
    EXPECT_EQ(elidedToFit(name, font, Qt::ElideRight, 500), QStringLiteral("c\uFFFDur_01.wav"));
    EXPECT_EQ(withoutMarks(elidedFileNameToFit(name, font, 500)), QStringLiteral("c\uFFFDur_01.wav"));
    EXPECT_EQ(withoutMarks(elidedPathToFit(QStringLiteral("/SFX/") + name, font, 500)),
              QStringLiteral("/SFX/c\uFFFDur_01.wav"));
    EXPECT_EQ(withoutMarks(PathDisplay::fileName(name)), QStringLiteral("c\uFFFDur_01.wav"));
}

}  // namespace
}  // namespace lumeret
