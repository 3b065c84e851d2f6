// The launch reads what the window needs before the search index starts loading, so that a large
// catalogue's index never holds the window back.
#include "AppTestProfile.h"

#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventPump.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Holds every block of the index load on the database queue until released, or for three seconds.
class HeldIndexLoad {
public:
    HeldIndexLoad() {
        SearchReader::setIndexLoadHook([this] {
            std::unique_lock lock(mutex_);
            entered_ = true;
            if (!changed_.wait_for(lock, 3s, [this] { return released_; })) {
                outwaited_ = true;
            }
        });
    }
    ~HeldIndexLoad() {
        release();
        SearchReader::setIndexLoadHook({});
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // A block held for the whole three seconds: something waited for the load.
    bool outwaited() {
        std::lock_guard lock(mutex_);
        return outwaited_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool outwaited_ = false;
};

TEST(LaunchOrder, TheWindowShowsWithItsLibrariesAndListsWhileTheIndexLoadIsHeld) {
    apptest::InProcessProfile profile;
    DiagnosticStore store{profile.support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore{store};
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    {
        std::filesystem::create_directories(profile.support);
        Database database(QString::fromStdString((profile.support / AppState::databaseFileName.toStdString()).string()));
        LibraryStore(database).addLibrary(QStringLiteral("Doors"), QString::fromStdString((profile.folder / "doors").string()),
                                          std::nullopt);
        FavoriteListStore(database).createFavoriteList(QStringLiteral("Creaks"), {});
    }

    HeldIndexLoad held;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.windowController());
        EXPECT_TRUE(delegate.windowController()->isVisible());
        EXPECT_FALSE(held.outwaited()) << "the launch waited for the index load";
        ASSERT_EQ(delegate.state()->libraries.size(), 1u);
        EXPECT_EQ(delegate.state()->libraries.front().name, QStringLiteral("Doors"));
        const auto& lists = delegate.state()->favoriteLists;
        EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [](const auto& list) { return list.name == QStringLiteral("Creaks"); }));

        // The load does start once the window is up, and finishes when let go.
        EXPECT_TRUE(testing::pumpUntil([&] { return held.entered(); }, 10s)) << "the index load never started";
        held.release();
        EXPECT_TRUE(testing::pumpUntil([&] { return SearchReader(delegate.state()->database()).indexIsCurrent(); }, 10s));
    }
    AlertPresenter::setShared(nullptr);
}

}  // namespace
}  // namespace lumeret
