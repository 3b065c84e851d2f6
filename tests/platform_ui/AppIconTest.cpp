#include "platform/ui/AppIcon.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

namespace lumeret {
namespace {

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void writePicture(const QString& path, int size, QColor colour) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

// Each size shows the picture drawn for it; a picture under another name or outside a size folder is
// not part of the icon.
TEST(AppIcon, EachSizeShowsThePictureDrawnForIt) {
    fixtures::TempDir prefix;
    const BundleInfo bundle(qpath(prefix / "bin"));
    const QString theme = bundle.iconThemeDirectory();
    const QString file = "/apps/" + BundleInfo::applicationId + ".png";
    EXPECT_TRUE(AppIcon::icon(bundle).isNull());

    writePicture(theme + "/16x16" + file, 16, Qt::red);
    writePicture(theme + "/48x48" + file, 48, Qt::blue);
    writePicture(theme + "/32x32/apps/other.png", 32, Qt::green);
    writePicture(theme + "/scalable" + file, 24, Qt::green);
    const QIcon icon = AppIcon::icon(bundle);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize> {QSize(16, 16), QSize(48, 48)}));
    const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage();
    ASSERT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(small.pixelColor(8, 8), QColor(Qt::red));
    // A size between two drawn ones takes the larger picture, scaled down.
    const QImage middle = icon.pixmap(QSize(32, 32), 1.0).toImage();
    ASSERT_EQ(middle.size(), QSize(32, 32));
    EXPECT_EQ(middle.pixelColor(16, 16), QColor(Qt::blue));
}

}  // namespace
}  // namespace lumeret
