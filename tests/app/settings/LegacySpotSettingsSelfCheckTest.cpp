// The Settings window's legacy Spot selector check, and the --verify-spot-progress row of the real binary.
#include "../AppTestSupport.h"
#include "fixtures/Snapshots.h"
#include "app/settings/LegacySpotSettingsSelfCheck.h"
#include "app/settings/SegmentedControl.h"
#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace lumeret {
namespace {

using Check = LegacySpotSettingsSelfCheck;

// A 300×200 content view holding the two controls; `change` breaks it the way a case needs.
struct Content {
    // Declared first because group takes its address as its parent. The raw pointers below belong
    // to the widget tree, so they go when root is destroyed and need no delete of their own.
    QWidget root;
    QWidget* group = new QWidget(&root);
    SegmentedControl* selector = new SegmentedControl({QStringLiteral("PTSL"), QStringLiteral("Apple Events")}, group);
    QLabel* footer = new QLabel(QStringLiteral("Changes are saved automatically."), group);
    Content() {
        root.setFixedSize(300, 200);
        // The group ends at 280 across and 190 down, so unchanged content lies wholly inside the
        // 300×200 root.
        group->setGeometry(20, 10, 260, 180);
        auto* stack = new QVBoxLayout(group);
        // Without margins the selector's corner is the group's own corner, which is why a group
        // moved to x -10 is reported with -10.0, 10.0.
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(selector);
        // The stretch holds the selector at the top and the footer at the bottom. In a group 400
        // high the footer therefore ends at 410, below the root's 200, while the selector stays
        // inside, so the footer is the one reported.
        stack->addStretch(1);
        stack->addWidget(footer);
    }
};

TEST(LegacySpotSettingsCheck, FindsBothControlsOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void(Content&)> change;
        QString expected;  // empty: passes
    };
    // The expected texts are beginnings, since the clipping messages go on with the figures of the
    // rectangles. The root is never shown, so a control counts as hidden here only through an
    // explicit hide on itself or on a parent.
    const std::vector<Case> cases {
        {"whole", [](Content&) {}, {}},
        {"selector renamed", [](Content& c) { c.selector->segment(1)->setText("AppleScript"); },
         "Legacy Spot method selector was not found"},
        {"footer reworded", [](Content& c) { c.footer->setText("Changes are saved."); },
         "Settings saved-changes footer was not found"},
        {"selector's parent hidden", [](Content& c) { c.group->hide(); }, "legacy Spot selector is hidden"},
        {"footer hidden", [](Content& c) { c.footer->hide(); }, "saved-changes footer is hidden"},
        {"group runs past the bottom", [](Content& c) { c.group->setGeometry(20, 10, 260, 400); },
         "saved-changes footer is clipped by the Settings window ("},
        {"group starts left of the window", [](Content& c) { c.group->setGeometry(-10, 10, 260, 180); },
         "legacy Spot selector is clipped by the Settings window ((-10.0, 10.0, "},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one case's change does not reach the next.
        Content content;
        c.change(content);
        const auto failure = Check::verify(&content.root);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(failure) << c.name << ": " << failure.value_or(QString()).toStdString();
        } else {
            // Asserted because the next line dereferences the failure; when there is none, the
            // whole test ends here and the later cases do not run.
            ASSERT_TRUE(failure) << c.name;
            EXPECT_TRUE(failure->startsWith(c.expected)) << c.name << ": " << failure->toStdString();
        }
    }
    {
        // The loop looks only at how a message begins. This looks at its end, which gives the
        // root's own rectangle with one decimal.
        Content clipped;
        clipped.group->setGeometry(20, 10, 260, 400);
        const auto failure = Check::verify(&clipped.root);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->endsWith(" outside (0.0, 0.0, 300.0, 200.0))")) << failure->toStdString();
    }
    EXPECT_EQ(Check::verify(nullptr), QStringLiteral("Settings window has no content view"));
}

TEST(LegacySpotSettingsCheck, VisibilityStopsAtTheRootAndDescendantsArePreOrder) {
    QWidget root;
    QWidget outside;
    auto* a = new QWidget(&root);
    auto* a1 = new QWidget(a);
    auto* b = new QWidget(&root);
    // Pre-order puts a1 before b, although b is the root's direct child, and the root itself is
    // left out.
    EXPECT_EQ(Check::descendants(&root), (QList<QWidget*> {a, a1, b}));
    EXPECT_TRUE(Check::isVisible(a1, &root));
    // Nothing is hidden yet, but outside is not among the parents of a1, and that alone makes the
    // answer no.
    EXPECT_FALSE(Check::isVisible(a1, &outside));
    // a1 is not hidden itself; it is lost through its parent, while b beside that parent stays
    // visible.
    a->hide();
    EXPECT_FALSE(Check::isVisible(a1, &root));
    EXPECT_TRUE(Check::isVisible(b, &root));
}

TEST(LegacySpotSettingsCheck, RealSettingsWindowPassesAndWritesItsPicture) {
    fixtures::TempDir folder("lumeret-legacy-settings");
    const std::filesystem::path output = folder / "nested" / "settings.png";
    // The folder "nested" does not exist yet, so run has to make it as well as the picture.
    ASSERT_NO_THROW(Check::run(output));
    const QImage picture(QString::fromStdString(output.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width() / picture.devicePixelRatio(), 640);
    const QString copy = fixtures::snapshotPath(QStringLiteral("app-legacy-spot-settings.png"));
    // QFile::copy refuses to overwrite, so a picture left by an earlier run goes first. There may
    // be none, so the result of the removal is not looked at.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(output.string()), copy));
}

TEST(SpotProgressDispatch, RowRunsBothChecksThroughTheRealBinary) {
    for (const bool testProfile : {true, false}) {
        // A fresh folder for each pass, so that the picture written with the test profile cannot
        // be found by the pass without it.
        fixtures::TempDir profile("lumeret-spot-progress");
        const std::filesystem::path home = profile / "home";
        const std::filesystem::path root = profile / "root";
        for (const char* sub : {"config", "data", "cache"}) {
            std::filesystem::create_directories(home / sub);
        }
        QMap<QString, QString> environment;
        if (testProfile) {
            environment.insert(QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string()));
        }
        const auto result = apptest::runLumeret({"--verify-spot-progress"}, home, environment);
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_EQ(QString::fromUtf8(result.standardOutput), QStringLiteral("Spot progress and Settings verification passed\n"));
        EXPECT_FALSE(result.standardError.contains("verification failed")) << result.standardError.toStdString();
        // One comparison for both passes: the picture must be there with the test profile and must
        // be absent without it.
        EXPECT_EQ(std::filesystem::exists(root / "UI" / "legacy-spot-settings.png"), testProfile);
        // A check mode never opens the catalogue.
        EXPECT_FALSE(std::filesystem::exists(root / "Application Support" / "lumeret.sqlite"));
    }
}

}  // namespace
}  // namespace lumeret
