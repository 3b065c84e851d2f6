/*
 * Checks the diagnostic snapshot of a window: the names of its image files, the text form of
 * rectangles, and the layout line and three images made from a set of widgets. The first two tests
 * call pure helpers. The last builds a small widget tree, passes a few of its widgets in a Views
 * value, and compares the text and the image sizes with the live geometry. It ends with two inputs
 * that must throw.
 */
#include "mainwindow/snapshot/UISnapshot.h"
#include "fixtures/Snapshots.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Only the last extension gives way to the suffix: shot.tar.png keeps ".tar", and the dot in the
// folder a.b is left alone.
TEST(UISnapshot, CompanionFilesReplaceOrAppendTheExtension) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/tmp/shot.png", "/tmp/shot.list.png"},
        {"/tmp/shot", "/tmp/shot.list.png"},
        {"/tmp/a.b/shot.png", "/tmp/a.b/shot.list.png"},
        {"/tmp/shot.tar.png", "/tmp/shot.tar.list.png"},
        {"shot.png", "shot.list.png"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(UISnapshot::companionPath(path, "list.png"), expected);
    EXPECT_EQ(UISnapshot::companionPath("/tmp/shot", "header.png"), "/tmp/shot.header.png");
}

TEST(UISnapshot, RectanglesHaveFractionalParts) {
    // Whole numbers still print one decimal, while 10.25 below keeps both of its digits.
    EXPECT_EQ(UISnapshot::rect(QRectF(0, 0, 1180, 760)), "(0.0, 0.0, 1180.0, 760.0)");
    EXPECT_EQ(UISnapshot::rect(QRectF(1.5, -2, 10.25, 3)), "(1.5, -2.0, 10.25, 3.0)");
    EXPECT_EQ(UISnapshot::rect(QRectF()), "(0.0, 0.0, 0.0, 0.0)");
}

TEST(UISnapshot, WritesTheLayoutLineAndThreeImages) {
    // A window laid out like the main one: a header with the search field, a list, a player.
    QWidget content;
    content.resize(400, 300);
    // The layouts reparent the widgets added to them, so the plain pointers below end up owned by
    // content, which lives on the stack.
    auto* column = new QVBoxLayout(&content);
    // Without margins the header spans the full width, which gives the exact 400 by 40 expected
    // below.
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget;
    header->setFixedHeight(40);
    auto* headerRow = new QHBoxLayout(header);
    auto* search = new QLineEdit;
    search->setText("rain");
    headerRow->addWidget(search);
    auto* list = new QLabel("results");
    list->setAutoFillBackground(true);
    list->setStyleSheet("background: #204060; color: white;");
    auto* playerArea = new QWidget;
    auto* playerRow = new QHBoxLayout(playerArea);
    auto* player = new QLabel("player");
    playerRow->addWidget(player);
    column->addWidget(header);
    // The stretch of 1 gives the list the height left over by the header and the player area.
    column->addWidget(list, 1);
    column->addWidget(playerArea);
    // Showing the window runs the layout; before that the geometries compared below would not be
    // final.
    content.show();

    // The header and the player area are not passed in, yet both appear in the output, so they
    // have to be found from the search field and the player.
    UISnapshot::Views views{&content, list, search, player, 42};
    const QString line = UISnapshot::layoutLine(views);
    // The prefix stops at the search rectangle, whose numbers depend on the style and font.
    EXPECT_TRUE(line.startsWith("UI SNAPSHOT content=(0.0, 0.0, 400.0, 300.0) main=(0.0, 0.0, 400.0, 300.0) header=(0.0, 0.0, 400.0, 40.0) search="))
        << line.toStdString();
    EXPECT_TRUE(line.contains(" hidden=false list=" + UISnapshot::rect(list->geometry()) + " player=" +
                              UISnapshot::rect(playerArea->geometry()) + " playerView=" + UISnapshot::rect(player->geometry()) +
                              " model=42"))
        << line.toStdString();

    const QString folder = fixtures::snapshotFolder();
    const QString shot = folder + "/ui-snapshot.png";
    // Images left by an earlier run would satisfy the size checks, so they go first. A file that
    // was not written loads as a null image of size 0 by 0 and fails them.
    for (const char* name : {"/ui-snapshot.png", "/ui-snapshot.list.png", "/ui-snapshot.header.png"}) QFile::remove(folder + name);
    UISnapshot::write(views, shot);
    EXPECT_EQ(QImage(shot).size(), content.size());
    EXPECT_EQ(QImage(folder + "/ui-snapshot.list.png").size(), list->size());
    EXPECT_EQ(QImage(folder + "/ui-snapshot.header.png").size(), header->size());

    // No content view; a folder that does not exist.
    try {
        UISnapshot::write({}, shot);
        ADD_FAILURE() << "no content view";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.domain(), NativeError::fileDomain);
        EXPECT_EQ(error.code(), UISnapshot::featureUnsupported);
    }
    fixtures::TempDir dir{"snapshot"};
    // The temporary folder exists but "missing" inside it does not: the write must throw, not
    // create it.
    EXPECT_THROW(UISnapshot::write(views, QString::fromStdString((dir / "missing" / "shot.png").string())), NativeError);
}

}  // namespace
}  // namespace lumeret
