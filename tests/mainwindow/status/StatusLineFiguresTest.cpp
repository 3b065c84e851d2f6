#include "mainwindow/status/StatusLine.h"

#include <QImage>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// The last column with ink of the line as drawn.
int lastInkColumn(StatusLine& line) {
    QImage image(line.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    line.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) > 60) {
                return x;
            }
        }
    }
    return -1;
}

// A scan's counts keep their digits one width wide, so what follows them does not shiver as they run.
TEST(StatusLineFigures, ScanCountsKeepWhatFollowsThemInPlace) {
    StatusLine line;
    line.resize(600, 16);
    std::optional<int> end;
    for (const char* text : {"Indexing 11% \u00B7 1111 of 9999", "Indexing 88% \u00B7 8888 of 9999",
                             "Indexing 47% \u00B7 4704 of 9999"}) {
        line.setStatus(QString::fromUtf8(text));
        const int ink = lastInkColumn(line);
        ASSERT_GE(ink, 0);
        EXPECT_EQ(ink, end.value_or(ink)) << text;
        end = ink;
    }
}

}  // namespace
}  // namespace lumeret
