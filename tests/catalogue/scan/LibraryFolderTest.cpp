// The one availability rule for a library folder, state by state, on real folders: real mounts in a
// namespace of the test's own, a real permission refusal, and a real listing that fails once opened.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::OwnMounts;
namespace fs = std::filesystem;
using State = LibraryFolder::State;

// What a check answered, as one line: the state, with the error or the mount point it names.
std::string answer(const LibraryFolder::Check& check) {
    std::string line = stateName(check.state);
    if (check.error != 0) line += std::string(" (") + std::strerror(check.error) + ")";
    if (!check.mountPoint.isEmpty()) line += " on " + check.mountPoint.toStdString();
    return line;
}

// Why a scan failed, for the failure message.
std::string failure(const ScanRun& run) {
    if (!run.error) return "no failure";
    try {
        std::rethrow_exception(run.error);
    } catch (const LibraryFolderUnavailable& unavailable) {
        return unavailable.userMessage().toStdString();
    } catch (const std::exception& other) {
        return other.what();
    }
}

// A process that has ended and is not reaped yet: its /proc/<pid>/net folder still opens, but reading
// its listing fails (EINVAL), as a folder whose listing breaks off does.
class EndedProcess {
public:
    EndedProcess() {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(0);
        siginfo_t info{};
        if (pid_ > 0) ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    ~EndedProcess() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    EndedProcess(const EndedProcess&) = delete;
    EndedProcess& operator=(const EndedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    fs::path netFolder() const { return fs::path("/proc") / std::to_string(pid_) / "net"; }

private:
    pid_t pid_ = -1;
};

void writeSound(const fs::path& file) {
    fs::create_directories(file.parent_path());
    writeWav(file);
}

TEST(LibraryFolderTest, EachFolderAnswersTheStateItIsIn) {
    LUMERET_IN_OWN_MOUNTS();
    fixtures::TempDir dir("library-folder");
    DiagnosticsRecorder diagnostics;
    const fs::path unmounted = dir / "Sound Effects";
    const fs::path mounted = dir / "Field Recordings";
    fs::create_directories(unmounted / "Rain");
    // Left on the bare mount point: only fstab tells it is not the share.
    std::ofstream(unmounted / "notes.txt") << "written before the share was mounted";
    fs::create_directories(mounted);
    writeSound(dir / "nas" / "rain-1.wav");
    ASSERT_EQ(OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming({unmounted, mounted})), "");
    ASSERT_EQ(OwnMounts::bind(dir / "nas", mounted), "");
    writeSound(dir / "Library" / "rain-1.wav");
    fs::create_directories(dir / "Empty");
    fs::create_directories(dir / "Hidden only");
    std::ofstream(dir / "Hidden only" / ".DS_Store") << "left by another system";
    std::ofstream(dir / "a file") << "not a folder";
    fs::create_directories(dir / "Locked");
    // Drives whose library is their root: a file system as it is made holds its lost+found, which lists
    // before or after the sounds put there.
    const fs::path lostFoundFirst = dir / "Drive 1";
    const fs::path soundFirst = dir / "Drive 2";
    const fs::path lostFoundOnly = dir / "Drive 3";
    for (const fs::path& drive : {lostFoundFirst, soundFirst, lostFoundOnly}) {
        fs::create_directories(drive);
        ASSERT_EQ(OwnMounts::mountEmpty(drive), "");
    }
    fs::create_directory(lostFoundFirst / "lost+found");
    writeSound(lostFoundFirst / "rain-1.wav");
    writeSound(soundFirst / "rain-1.wav");
    fs::create_directory(soundFirst / "lost+found");
    fs::create_directory(lostFoundOnly / "lost+found");
    const EndedProcess ended;
    ASSERT_TRUE(ended.started());

    struct Case {
        const char* name;
        fs::path folder;
        bool holdsRows;
        std::string answer;
        bool unprivileged = false;  // checked with an ordinary user's permissions
    };
    const std::string point = text(unmounted).toStdString();
    const Case cases[] = {
        {"a folder with a sound", dir / "Library", true, "available"},
        {"a mounted fstab mount point", mounted, true, "available"},
        {"a drive's root holding its lost+found, then a sound", lostFoundFirst, true, "available"},
        {"a drive's root holding a sound, then its lost+found", soundFirst, true, "available"},
        {"a drive's root holding only its lost+found, the library with sounds", lostFoundOnly, true, "emptied"},
        {"an empty folder of a library without sounds", dir / "Empty", false, "available"},
        {"an empty folder of a library with sounds", dir / "Empty", true, "emptied"},
        {"only hidden entries, the library with sounds", dir / "Hidden only", true, "emptied"},
        {"nothing at the path", dir / "Gone", true, "missing (No such file or directory)"},
        {"a file, not a folder", dir / "a file", true, "missing (Not a directory)"},
        {"an fstab mount point with nothing mounted", unmounted, true, "unmounted on " + point},
        {"a folder below it", unmounted / "Rain", true, "unmounted on " + point},
        {"opening refused", dir / "Locked", true, "unreadable (Permission denied)", true},
        {"the listing fails once opened, the library with sounds", ended.netFolder(), true, "unreadable (Invalid argument)"},
        {"the listing fails once opened, the library without sounds", ended.netFolder(), false,
         "unreadable (Invalid argument)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fixtures::UnprivilegedFileAccess> user;
        if (c.unprivileged) {
            fs::permissions(c.folder, fs::perms::none);
            user = std::make_unique<fixtures::UnprivilegedFileAccess>(std::vector<fs::path>{dir.path()});
        }
        EXPECT_EQ(answer(LibraryFolder::check(text(c.folder), [&] { return c.holdsRows; })), c.answer);
    }
}

// The catalogue's refresh of the online flags goes by the same rule: a folder whose listing fails is
// offline, also for a library that holds no sound yet, where an empty listing would be fine.
TEST(LibraryFolderTest, RefreshingAvailabilityMarksALibraryWhoseListingFailsOffline) {
    fixtures::TempDir dir("library-folder");
    const EndedProcess ended;
    ASSERT_TRUE(ended.started());
    writeSound(dir / "Library" / "rain-1.wav");
    Database database(QStringLiteral(":memory:"));
    LibraryStore store(database);
    store.addLibrary(QStringLiteral("Listing fails"), text(ended.netFolder()), std::nullopt);
    store.addLibrary(QStringLiteral("Readable"), text(dir / "Library"), std::nullopt);

    store.refreshLibraryAvailability();
    QStringList flags;
    for (const LibraryRoot& library : store.libraries()) flags << library.name + (library.isOnline ? " online" : " offline");
    EXPECT_EQ(flags.join(", ").toStdString(), "Listing fails offline, Readable online");
}

// Without /proc (a chroot, a sandbox) nothing tells what is mounted: fstab's "/" must not make every
// folder unmounted; the other rules judge.
TEST(LibraryFolderTest, WithoutAMountTableTheOtherRulesJudge) {
    // The child unmounts /proc, where a leak checker cannot look at the end of the process: it goes
    // without one (in a sanitizer build).
    fixtures::EnvironmentGuard environment;
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    environment.set("LSAN_OPTIONS", std::string(leakOptions ? leakOptions : "") + ":detect_leaks=0");
    LUMERET_IN_OWN_MOUNTS();
    fixtures::TempDir dir("library-folder");
    DiagnosticsRecorder diagnostics;
    const fs::path share = dir / "Sound Effects";
    const fs::path bare = dir / "Ambiences";
    for (int i = 1; i <= 3; ++i) writeSound(dir / "nas" / ("rain-" + std::to_string(i) + ".wav"));
    writeSound(dir / "Library" / "wind-1.wav");
    fs::create_directories(share);
    fs::create_directories(bare);
    ASSERT_EQ(OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming({share, bare})), "");
    ASSERT_EQ(OwnMounts::bind(dir / "nas", share), "");
    ASSERT_EQ(OwnMounts::unmount("/proc", true), "");
    ASSERT_FALSE(fs::exists("/proc/self/mountinfo"));

    struct Case {
        const char* name;
        fs::path folder;
        std::string answer;
    };
    const Case cases[] = {
        {"a folder on the root", dir / "Library", "available"},
        {"a share mounted on an fstab mount point", share, "available"},
        {"an fstab mount point left empty, the library with sounds", bare, "emptied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(LibraryFolder::check(text(c.folder), [] { return true; })), c.answer);
    }

    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    const ScanRun scan = runScan(indexer, LibraryStore(database).addLibrary(QStringLiteral("Sound Effects"), text(share), std::nullopt));
    ASSERT_TRUE(scan.outcome) << failure(scan);
    EXPECT_EQ(scan.outcome->scanned, 3);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 3);
    EXPECT_TRUE(LibraryStore(database).libraries().at(0).isOnline);
}

}  // namespace
}  // namespace lumeret
