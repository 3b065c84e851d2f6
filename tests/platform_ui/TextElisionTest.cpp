#include "fixtures/ScriptNames.h"
#include "platform/ui/TextElision.h"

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

}  // namespace
}  // namespace lumeret
