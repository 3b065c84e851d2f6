// The real main window over the real shared state: whatever selects a sidebar row (the user, a new
// group, a deleted group, a removed library, a move into a group) leaves the highlight, the current
// row, the library filter and the results in agreement.
#include "../MainWindowTestSupport.h"
#include "../WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarModel.h"
#include "mainwindow/sidebar/SidebarRules.h"
#include "mainwindow/sidebar/SidebarView.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

class SidebarSelectionTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"sidebar-selection"};
    fs::path dataRoot = dir / "root";
    std::unique_ptr<mainwindowtest::WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;

    void SetUp() override {
        environment = std::make_unique<mainwindowtest::WindowTestEnvironment>(dataRoot);
        const std::vector<std::pair<const char*, const char*>> files{
            {"Rain", "Rain Light.wav"}, {"Rain", "Rain Heavy.wav"}, {"Wind", "Wind Gust.wav"}};
        for (const auto& [folder, name] : files) {
            fs::create_directories(dir / folder);
            fixtures::WavBuilder()
                .format(fixtures::SampleFormat::int16, 1, 48000)
                .samples({fixtures::sine(4800, 48000, 440)})
                .write(dir / folder / name);
        }
        state = std::make_unique<AppState>();
        window = std::make_unique<MainWindowShell>(*state);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        controller().addLibraryURLs({path("Rain"), path("Wind")}, std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return state->libraries.size() == 2 && !controller().isBusyForUpdate(); }));
        ASSERT_TRUE(settled(3));
        view().setFocus();
    }

    void TearDown() override {
        window.reset();
        state.reset();
        environment.reset();
    }

    QString path(const char* folder) { return QString::fromStdString((dir / folder).string()); }
    MainWindowController& controller() { return window->controller(); }
    SidebarView& view() { return *controller().sidebar().view(); }
    SidebarModel& model() { return *controller().sidebar().model(); }
    ContinuousResultsModel& results() { return state->results(); }
    qint64 libraryID(const QString& name) {
        for (const LibraryRoot& library : state->libraries) {
            if (library.name == name) return library.id;
        }
        return 0;
    }
    QString key(const QString& library) { return SidebarRules::libraryKey(libraryID(library)); }
    QString keyOf(const QModelIndex& index) {
        const SidebarNode* node = model().nodeAt(index);
        return node ? node->key() : QString();
    }
    void click(const QString& rowKey) {
        const QModelIndex index = model().indexForKey(rowKey);
        QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::NoModifier, view().visualRect(index).center());
    }
    // The catalogue's answers are in, and a search on the current filter has finished with `count` sounds.
    bool settled(qint64 count) {
        return pumpUntil([&] {
            controller().waitForCatalogue();
            const std::set<qint64> filter(state->selectedLibraryIDs.begin(), state->selectedLibraryIDs.end());
            return !results().isSearching() && results().query().libraryIDs == filter && results().count() == count;
        }, 5000);
    }
    // The keys, the highlighted rows, the current row, the filter and the last search agree.
    void expectSelected(const QSet<QString>& keys, qint64 sounds) {
        EXPECT_TRUE(settled(sounds)) << "the search shows " << results().count() << " sounds";
        EXPECT_EQ(controller().selectedSidebarKeys(), keys);
        EXPECT_EQ(controller().sidebar().selectedKeys(), keys);
        EXPECT_TRUE(keys.contains(keyOf(view().currentIndex()))) << "current row " << keyOf(view().currentIndex()).toStdString();
        EXPECT_EQ(state->selectedLibraryIDs,
                  SidebarRules::libraryFilter(keys, state->libraryGroups, state->libraries));
        const std::set<qint64> filter(state->selectedLibraryIDs.begin(), state->selectedLibraryIDs.end());
        EXPECT_EQ(results().query().libraryIDs, filter);
    }
};

TEST_F(SidebarSelectionTest, TheSearchFollowsEverySelectionTheProgramMakes) {
    click(key("Rain"));
    expectSelected({key("Rain")}, 2);

    // File ▸ New Library Group…: the new, empty group is selected and nothing is found.
    environment->alerts.enqueue(0, [](QWidget* field) { static_cast<QLineEdit*>(field)->setText("Foley"); });
    controller().createLibraryGroup();
    ASSERT_TRUE(pumpUntil([&] { return state->libraryGroups.size() == 1; }));
    const QString foley = SidebarRules::groupKey(state->libraryGroups.front().id);
    expectSelected({foley}, 0);
    EXPECT_EQ(state->selectedLibraryIDs, QSet<qint64>{-1});
    // The arrow keys start from the new group: the next row is the first ungrouped library.
    QTest::keyClick(&view(), Qt::Key_Down);
    expectSelected({key("Rain")}, 2);

    // Rain moved into the selected group: the group now finds Rain's sounds.
    click(foley);
    expectSelected({foley}, 0);
    std::vector<LibraryRoot> moved = state->libraries;
    for (LibraryRoot& library : moved) {
        if (library.name == "Rain") library.groupID = state->libraryGroups.front().id;
    }
    controller().persistSidebarOrganization(state->libraryGroups, moved);
    expectSelected({foley}, 2);

    // Deleting the selected group selects All Libraries and finds everything.
    environment->alerts.enqueue(0);
    controller().deleteLibraryGroup(state->libraryGroups.front());
    ASSERT_TRUE(pumpUntil([&] { return state->libraryGroups.empty(); }));
    expectSelected({SidebarRules::allKey}, 3);

    // Removing the one selected library falls back to All Libraries and finds what is left; the key
    // of the gone row stays, ignored.
    click(key("Wind"));
    expectSelected({key("Wind")}, 1);
    const QString windKey = key("Wind");
    environment->alerts.enqueue(0);
    controller().removeLibrary();
    ASSERT_TRUE(pumpUntil([&] { return state->libraries.size() == 1; }));
    EXPECT_TRUE(settled(2));
    EXPECT_EQ(controller().sidebar().selectedKeys(), QSet<QString>{SidebarRules::allKey});
    EXPECT_EQ(keyOf(view().currentIndex()), SidebarRules::allKey);
    EXPECT_EQ(controller().selectedSidebarKeys(), QSet<QString>{windKey});
    EXPECT_TRUE(state->selectedLibraryIDs.isEmpty());
}

}  // namespace
}  // namespace lumeret
