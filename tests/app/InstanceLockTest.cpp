// Starts of the real program whose single-instance lock cannot be taken: something of another user,
// a folder, or a folder that cannot be written stands where the lock belongs, or its file system takes
// no locks. Two starts at once must never both run; each says what is in the way and ends, and leaves
// it as it was.
#include "AppTestSupport.h"

#include "app/SingleInstance.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <QFile>
#include <QImage>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

const QByteArray refused = "Lumeret cannot tell whether it is already running. ";

struct Profile {
    fixtures::TempDir folder {"lumeret-instance-lock"};
    fs::path root = folder / "root";
    fs::path home = folder / "home";
    fs::path support = root / "Application Support";

    Profile() {
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        // Everything the launch writes outside the lock's folder exists, so that only the lock stands in
        // the way of a window.
        for (const char* sub : {"Application Support", "Caches", "Preferences"}) fs::create_directories(root / sub);
    }
};

void writeFile(const fs::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Blocked {
    const char* name;
    // Puts what is in the way in place, before the profile is handed to the user the program runs as.
    std::function<void(const Profile&)> make;
    // After the hand-over: what must belong to someone else (the superuser) again.
    std::function<std::vector<fs::path>(const Profile&)> foreign;
    // What must stay as it was, and what the refusal must say besides its path.
    std::function<fs::path(const Profile&)> inTheWay;
    std::function<std::vector<QString>(const Profile&)> said;
    // No test data root: the user's own folders, where an earlier installation waits to be moved.
    bool userProfile = false;
    // Rights bind the superuser too (a read-only file system): the program runs as whoever runs the tests.
    bool asOrdinaryUser = true;
    std::function<void(const Profile&)> undo = {};
};

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

fs::path testLock(const Profile& p) { return p.root / SingleInstance::lockFileName.toStdString(); }
fs::path userLock(const Profile& p) { return p.home / "data" / SingleInstance::lockFileName.toStdString(); }
fs::path earlierFolder(const Profile& p) { return p.home / "data" / "Quillmet"; }

// Two starts at once on the profile, as an ordinary user (the program is run as one when the tests run
// as root) unless the row says otherwise. Neither runs: both say what is in the way, which stays as it
// was, and end before the launch opens or moves anything.
void startTwiceAtOnce(const Blocked& blocked) {
    SCOPED_TRACE(blocked.name);
    Profile profile;
    blocked.make(profile);
    QStringList launcher;
    if (blocked.asOrdinaryUser) {
        for (const auto& word : fixtures::UnprivilegedFileAccess::launcher()) launcher << QString::fromStdString(word);
    }
    const std::vector<fs::path> foreign = blocked.foreign(profile);
    ASSERT_TRUE(foreign.empty() || !launcher.isEmpty()) << "only the superuser can give a file to someone else";
    if (!launcher.isEmpty()) {
        fixtures::UnprivilegedFileAccess::handOver({profile.folder.path()});
        for (const fs::path& path : foreign) ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0) << path;
    }
    const fs::path inTheWay = blocked.inTheWay(profile);
    const std::string before = apptest::treeState(inTheWay);
    const std::string earlierBefore = apptest::treeState(earlierFolder(profile));

    const fs::path lock = blocked.userProfile ? userLock(profile) : testLock(profile);
    const std::array<fs::path, 2> snapshots {profile.folder / "a.png", profile.folder / "b.png"};
    std::array<std::future<ChildProcess::Result>, 2> starts;
    for (size_t i = 0; i < starts.size(); ++i) {
        QMap<QString, QString> environment {{QStringLiteral("LUMERET_UI_SNAPSHOT"), text(snapshots[i])}};
        if (blocked.userProfile) {
            environment.insert(QStringLiteral("HOME"), text(profile.home));
            environment.insert(QStringLiteral("TMPDIR"), text(profile.folder.path()));
        } else {
            environment.insert(QStringLiteral("LUMERET_TEST_DATA_ROOT"), text(profile.root));
        }
        starts[i] = std::async(std::launch::async, [&profile, environment, launcher] {
            return apptest::runLumeret({}, profile.home, environment, launcher);
        });
    }
    int windows = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const ChildProcess::Result result = starts[i].get();
        const std::string output = result.standardError.toStdString();
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_TRUE(result.standardError.contains(refused + "Its lock file \u201C" + text(lock).toUtf8() + "\u201D")) << output;
        EXPECT_FALSE(result.standardError.contains("Lumeret is already running")) << output;
        for (const QString& words : blocked.said(profile)) {
            EXPECT_TRUE(result.standardError.contains(words.toUtf8())) << "missing: " << words.toStdString() << "\nin: " << output;
        }
        windows += QImage(text(snapshots[i])).isNull() ? 0 : 1;
    }
    EXPECT_EQ(windows, 0) << "starts that showed a window";
    EXPECT_EQ(apptest::treeState(inTheWay), before);
    // Nothing of the launch ran: no catalogue was opened, no earlier installation moved.
    EXPECT_FALSE(fs::exists(profile.support / "lumeret.sqlite"));
    EXPECT_FALSE(fs::exists(profile.home / "data" / "Lumeret"));
    EXPECT_EQ(apptest::treeState(earlierFolder(profile)), earlierBefore);
    EXPECT_FALSE(apptest::traceLabels(profile.root).contains("didFinishLaunching"));
    if (blocked.undo) blocked.undo(profile);
    std::error_code ignored;
    fs::permissions(profile.root, fs::perms::owner_all, fs::perm_options::add, ignored);
}

// Puts the profile's root (the lock's folder) elsewhere, and a symbolic link to it in its place, as
// ~/.local/share kept on another disk: the folder it leads to is the lock's folder all the same.
fs::path linkedRoot(const Profile& p) { return p.folder / "elsewhere"; }
void linkRoot(const Profile& p) {
    fs::rename(p.root, linkedRoot(p));
    fs::create_directory_symlink(linkedRoot(p), p.root);
}
QString linkedRootNamed(const Profile& p) {
    return QStringLiteral("\u201C") + text(p.root) + QStringLiteral("\u201D (a symbolic link to \u201C") +
           text(fs::canonical(linkedRoot(p))) + QStringLiteral("\u201D)");
}

// A lock folder the user may not write in, also where it is a link to that folder.
TEST(InstanceLock, TwoStartsThatCannotTakeTheLockBothEndSayingWhatIsInTheWay) {
    const auto readOnly = [](const fs::path& folder) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    };
    const std::vector<Blocked> rows {
        {"lock folder the user may not write in", [&](const Profile& p) { readOnly(p.root); },
         [](const Profile&) { return std::vector<fs::path> {}; }, [](const Profile& p) { return p.root; },
         [](const Profile& p) {
             return std::vector<QString> {QStringLiteral(" cannot be made because your user may not write in \u201C") + text(p.root) +
                                          QStringLiteral("\u201D. Give your user write access to it with \u201Cchmod u+wx '") +
                                          text(p.root) + QStringLiteral("'\u201D, then open Lumeret again.")};
         }},
        {"lock folder that is a link to a folder the user may not write in",
         [&](const Profile& p) {
             linkRoot(p);
             readOnly(linkedRoot(p));
         },
         [](const Profile&) { return std::vector<fs::path> {}; }, [](const Profile& p) { return p.root; },
         [](const Profile& p) {
             return std::vector<QString> {QStringLiteral(" cannot be made because your user may not write in ") + linkedRootNamed(p) +
                                          QStringLiteral(". Give your user write access to it with \u201Cchmod u+wx '") +
                                          text(fs::canonical(linkedRoot(p))) + QStringLiteral("'\u201D, then open Lumeret again.")};
         }},
    };
    for (const Blocked& row : rows) {
        startTwiceAtOnce(row);
        if (HasFatalFailure()) return;
    }
}

// What a run as the superuser left (sudo lumeret): a lock file readable by nobody else, a folder where
// the lock file belongs; and a lock folder that is a link to a folder of another user. Only the
// superuser can give a file to someone else, so a run as anyone else skips these.
TEST(InstanceLock, TwoStartsMeetingAnotherUsersFilesBothEndSayingWhatIsInTheWay) {
    if (fixtures::UnprivilegedFileAccess::launcher().empty()) {
        GTEST_SKIP() << "needs the superuser, to give files to another user and run the program as an ordinary one";
    }
    const QByteArray announcement = "/run/user/0/lumeret-0123456789abcdef.socket\n";
    const auto othersLock = [&](const fs::path& lock) {
        writeFile(lock, announcement);
        fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    };
    const auto sudoRemove = [](const fs::path& lock) {
        return std::vector<QString> {QStringLiteral(" belongs to another user (root)."),
                                     QStringLiteral("remove the file with \u201Csudo rm '") + text(lock) +
                                         QStringLiteral("'\u201D, then open Lumeret again.")};
    };
    const std::vector<Blocked> rows {
        {"lock file of another user", [&](const Profile& p) { othersLock(testLock(p)); },
         [](const Profile& p) { return std::vector<fs::path> {testLock(p)}; }, testLock,
         [&](const Profile& p) { return sudoRemove(testLock(p)); }},
        {"lock file of another user, where an earlier installation waits",
         [&](const Profile& p) {
             fs::create_directories(earlierFolder(p));
             sqlite3* connection = nullptr;
             ASSERT_EQ(sqlite3_open((earlierFolder(p) / "Quillmet.sqlite").c_str(), &connection), SQLITE_OK);
             sqlite3_exec(connection,
                          "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
                          " is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL); INSERT INTO libraries(name, path) VALUES('Kept', '/kept');",
                          nullptr, nullptr, nullptr);
             sqlite3_close(connection);
             othersLock(userLock(p));
         },
         [](const Profile& p) { return std::vector<fs::path> {userLock(p)}; }, userLock,
         [&](const Profile& p) { return sudoRemove(userLock(p)); }, true},
        {"folder in the lock file's place",
         [](const Profile& p) {
             fs::create_directories(testLock(p) / "kept");
             writeFile(testLock(p) / "kept" / "notes.txt", "kept");
         },
         [](const Profile& p) {
             return std::vector<fs::path> {testLock(p), testLock(p) / "kept", testLock(p) / "kept" / "notes.txt"};
         },
         testLock,
         [](const Profile&) {
             return std::vector<QString> {QStringLiteral(" is a folder, not a file. Move that folder elsewhere, then open Lumeret again.")};
         }},
        // As ~/.local/share linked to a shared folder the user may not write: moving it would move a
        // folder every other program uses, so the words are about rights, never "not a folder".
        {"lock folder that is a link to a folder of another user", linkRoot,
         [](const Profile& p) { return std::vector<fs::path> {linkedRoot(p)}; }, [](const Profile& p) { return p.root; },
         [](const Profile& p) {
             return std::vector<QString> {QStringLiteral(" cannot be made because your user may not write in ") + linkedRootNamed(p) +
                                          QStringLiteral(", which belongs to another user (root). Give your user write access to it, "
                                                         "then open Lumeret again.")};
         }},
    };
    for (const Blocked& row : rows) {
        startTwiceAtOnce(row);
        if (HasFatalFailure()) return;
    }
}

// The lock's folder on a file system mounted read-only: rights are no help, and the refusal says so.
TEST(InstanceLock, OnAReadOnlyFileSystemBothStartsEndSayingSo) {
    LUMERET_IN_OWN_MOUNTS();
    const Blocked row {"read-only lock folder",
                       [](const Profile& p) {
                           ASSERT_EQ(::mount(p.root.c_str(), p.root.c_str(), nullptr, MS_BIND, nullptr), 0);
                           ASSERT_EQ(::mount(nullptr, p.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
                       },
                       [](const Profile&) { return std::vector<fs::path> {}; }, [](const Profile& p) { return p.root; },
                       [](const Profile&) {
                           return std::vector<QString> {QStringLiteral(
                               " cannot be written: it is on a read-only file system. Remount that file system read-write, "
                               "then open Lumeret again.")};
                       },
                       false, false,
                       [](const Profile& p) { EXPECT_EQ(fixtures::OwnMounts::unmount(p.root), ""); }};
    startTwiceAtOnce(row);
}

// The lock's folder on a share whose file system takes no locks, as a network home without a lock
// service: flock answers every start alike, so no start may take it for another that runs. Both say
// that locks are not supported there and what to do, and end; the share is left as it was. Another
// failure of the lock is told in the system's words, never as a start that runs.
TEST(InstanceLock, WhereTheFileSystemTakesNoLocksBothStartsEndSayingSo) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    const auto unsupported = [](const Profile& p) {
        return std::vector<QString> {QStringLiteral(" cannot be locked: the file system of \u201C") + text(p.root) +
                                     QStringLiteral("\u201D does not support file locks. Keep Lumeret's data folder on a local disk, "
                                                    "or set XDG_DATA_HOME to a folder on one, then open Lumeret again.")};
    };
    const struct {
        const char* name;
        int error;
        std::function<std::vector<QString>(const Profile&)> said;
    } answers[] = {
        {"no locks available", ENOLCK, unsupported},
        {"locks not implemented", ENOSYS, unsupported},
        {"locks not supported", EOPNOTSUPP, unsupported},
        {"a lock that fails on the share", EIO,
         [](const Profile&) {
             return std::vector<QString> {QStringLiteral(" cannot be locked: Input/output error. Mend that, then open Lumeret again.")};
         }},
    };
    for (const auto& answer : answers) {
        std::unique_ptr<fixtures::FaultyShare> share;
        // The share's backing holds what the profile's root holds, the lock file of an earlier run
        // with it: the share makes no file.
        const auto backing = [](const Profile& p) { return p.folder / "share"; };
        const Blocked row {
            answer.name,
            [&](const Profile& p) {
                for (const char* sub : {"Application Support", "Caches", "Preferences"}) fs::create_directories(backing(p) / sub);
                writeFile(backing(p) / SingleInstance::lockFileName.toStdString(), "");
                share = std::make_unique<fixtures::FaultyShare>(backing(p), p.root, fixtures::FaultyShare::Mounted::readWrite);
                ASSERT_EQ(share->error(), "");
                share->fail(fixtures::FaultyShare::Step::lock, SingleInstance::lockFileName.toStdString(), answer.error);
            },
            [](const Profile&) { return std::vector<fs::path> {}; }, backing, answer.said, false,
            // The share serves its owners' files as they are; rights are not what this is about.
            false, [&](const Profile&) { share.reset(); }};
        startTwiceAtOnce(row);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace lumeret
