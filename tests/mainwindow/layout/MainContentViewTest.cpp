#include "mainwindow/layout/MainContentView.h"

#include "fixtures/TempDir.h"
#include "support/EventPump.h"
#include "../WindowTestEnvironment.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// A panel that needs more height where it is narrow, as the player panel does when its transport wraps.
class NarrowNeedsMore : public QWidget {
public:
    int narrowHeight = 260;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width < 600 ? narrowHeight : 150; }
};

TEST(MainContentView, ThePlayerAreaIsNeverLowerThanThePanelNeeds) {
    fixtures::TempDir root;
    mainwindowtest::WindowTestEnvironment environment(root.path());
    MainContentView content(new QLabel);
    auto* panel = new NarrowNeedsMore;
    content.setPlayerPanel(panel);
    content.resize(800, 700);
    content.show();
    testing::pumpFor(10ms);
    EXPECT_EQ(panel->height(), 200 - 29);  // the stored or standard height where that is enough
    content.resize(500, 700);
    testing::pumpFor(10ms);
    EXPECT_EQ(panel->height(), 260);
    // The panel's needs change with what it shows.
    panel->narrowHeight = 300;
    panel->updateGeometry();
    ASSERT_TRUE(testing::pumpUntil([&] { return panel->height() == 300; }));
    content.resize(900, 700);
    testing::pumpFor(10ms);
    EXPECT_EQ(panel->height(), 200 - 29);
}

}  // namespace
}  // namespace lumeret
