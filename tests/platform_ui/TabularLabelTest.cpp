#include "platform/ui/TabularLabel.h"
#include "platform/ui/Theme.h"

#include "fixtures/BrandFace.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

QImage drawn(const QFont& font, const std::function<void(QPainter&, const QRectF&)>& draw) {
    QImage image(220, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    draw(painter, QRectF(4, 0, 212, 24));
    painter.end();
    return image;
}

// Columns holding ink, left to right.
std::vector<int> inkColumns(const QImage& image) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

// The widest blank between two stretches of ink, from the first ink to the last.
int widestBlank(const std::vector<int>& columns) {
    int widest = 0;
    for (size_t i = 1; i < columns.size(); ++i) widest = std::max(widest, columns[i] - columns[i - 1] - 1);
    return widest;
}

// In a face whose plain figures are proportional, a running number is drawn in the face's own tabular
// figures: "11" keeps one width with no more blank between its ones than the face sets between plain
// ones, where a narrow one centred in the widest digit's cell left a gap a reader sees.
TEST(TabularLabelTest, AFaceWithTabularFiguresDrawsThem) {
    const std::optional<QFont> face = fixtures::brandFace(20);
    if (!face) {
        GTEST_SKIP() << "the brand font is not in the build";
    }
    const QFont& font = *face;
    const QFontMetricsF metrics(font);
    ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("1")), metrics.horizontalAdvance(QStringLiteral("8")))
        << "the face's plain figures are not proportional";
    for (const QString& number : {QStringLiteral("11"), QStringLiteral("111"), QStringLiteral("1:11")}) {
        SCOPED_TRACE(number.toStdString());
        const auto figures = inkColumns(drawn(font, [&](QPainter& p, const QRectF& r) {
            Theme::drawFigures(p, r, Qt::AlignLeft | Qt::AlignVCenter, number);
        }));
        const auto plain = inkColumns(drawn(font, [&](QPainter& p, const QRectF& r) {
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, number);
        }));
        ASSERT_FALSE(figures.empty());
        EXPECT_LE(widestBlank(figures), widestBlank(plain) + 1);
    }
    QString eights = QStringLiteral("88");
    EXPECT_DOUBLE_EQ(Theme::figuresWidth(font, QStringLiteral("11")), Theme::figuresWidth(font, eights));
}

// Numbers of as many digits take one width whatever their digits, and a colon or point after the
// first digit stands in one place.
TEST(TabularLabelTest, DigitsTakeOneWidth) {
    const QFont font = Theme::counterFont();
    const QStringList counters{QStringLiteral("0:00.000"), QStringLiteral("1:11.111"), QStringLiteral("8:58.888"),
                               QStringLiteral("4:47.170")};
    TabularLabel label;
    label.setFont(font);
    label.setText(counters.front());
    const QSize first = label.sizeHint();
    const double cellAndColon = Theme::figuresWidth(font, QStringLiteral("0:"));
    for (const QString& text : counters) {
        label.setText(text);
        EXPECT_EQ(label.sizeHint(), first) << text.toStdString();
        EXPECT_DOUBLE_EQ(Theme::figuresWidth(font, text.left(2)), cellAndColon) << text.toStdString();
    }
}

// Text that needs its bidirectional layout (a right-to-left name, Arabic figures) is drawn whole, as
// plain text is.
TEST(TabularLabelTest, RightToLeftTextKeepsItsLayout) {
    const QFont font = Theme::counterFont();
    for (const QString& text : {QStringLiteral("\u05D2\u05E9\u05DD_01.wav"), QStringLiteral("\u0645\u0637\u0631 12"),
                                QStringLiteral("\u0661\u0662\u0663 sounds")}) {
        const QImage figures = drawn(font, [&](QPainter& p, const QRectF& r) {
            Theme::drawFigures(p, r, Qt::AlignLeft | Qt::AlignVCenter, text);
        });
        const QImage plain = drawn(font, [&](QPainter& p, const QRectF& r) {
            const QFontMetricsF m(font);
            p.drawText(QPointF(r.left(), r.top() + (r.height() - m.height()) / 2 + m.ascent()), text);
        });
        EXPECT_EQ(inkColumns(figures), inkColumns(plain)) << text.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
