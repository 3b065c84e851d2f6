#include "AppTestSupport.h"

#include "app/SingleInstance.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/Spawn.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/ui/AlertPresenter.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        fs::create_directories(data);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        AlertPresenter::setShared(&alerts);
    }
    ~SingleInstanceTest() override { AlertPresenter::setShared(nullptr); }

    fixtures::TempDir folder {"lumeret-instance"};
    fs::path data = folder / "data";
    fs::path runtime = folder / "runtime";
    fixtures::EnvironmentGuard environment;
    ScriptedAlertPresenter alerts;
};

// The first start answers on its own thread at once; the window comes forward on the main thread. A
// connection that sends nothing is dropped after a second and holds nobody up meanwhile.
TEST_F(SingleInstanceTest, TheFirstStartAnswersAndDropsIdleConnections) {
    SingleInstance first(text(data));
    ASSERT_TRUE(first.isPrimary());
    int activations = 0;
    first.onActivate = [&] { ++activations; };
    const QString socketPath = first.announcedSocket();
    ASSERT_FALSE(socketPath.isEmpty());
    EXPECT_TRUE(socketPath.startsWith(text(runtime)));

    QLocalSocket idle;
    idle.connectToServer(socketPath);
    ASSERT_TRUE(idle.waitForConnected(1000));
    QElapsedTimer elapsed;
    elapsed.start();

    SingleInstance second(text(data));
    EXPECT_FALSE(second.isPrimary());
    EXPECT_EQ(second.deferToPrimary(true, 3000), 0);
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_TRUE(apptest::pumpUntil([&] { return activations == 1; }, 3000));

    EXPECT_TRUE(idle.state() == QLocalSocket::UnconnectedState || idle.waitForDisconnected(3000));
    const qint64 dropped = elapsed.elapsed();
    EXPECT_GE(dropped, SingleInstance::idleLimitMilliseconds - 100);
    // Far below the old wait of 15 s, with room for a loaded machine.
    EXPECT_LT(dropped, 6000);
}

// A first start that holds the lock but answers nothing: the later start gives up within its time,
// says so on standard error and, where there is a display, in an alert.
TEST_F(SingleInstanceTest, AFirstStartThatDoesNotAnswerIsReportedToTheUser) {
    // Listens (the system accepts connections) but never reads, as a stopped process does.
    QLocalServer silent;
    const QString socketPath = text(runtime / "silent.socket");
    ASSERT_TRUE(silent.listen(socketPath));
    // The lock lies beside the data folder.
    const fs::path lock = folder / SingleInstance::lockFileName.toStdString();
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QByteArray announcement = QFile::encodeName(socketPath) + '\n';
    ASSERT_EQ(::write(held, announcement.constData(), size_t(announcement.size())), announcement.size());

    SingleInstance second(text(data));
    ASSERT_FALSE(second.isPrimary());
    EXPECT_EQ(second.announcedSocket(), socketPath);
    EXPECT_EQ(second.deferToPrimary(false, 1000), 1);
    EXPECT_TRUE(alerts.presented().empty());

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(second.deferToPrimary(true, 1000), 1);
    EXPECT_LT(elapsed.elapsed(), 6000);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const AlertRequest& alert = alerts.presented().front().request;
    EXPECT_EQ(alert.messageText, QStringLiteral("Lumeret is already running but did not answer"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Quit it, then open Lumeret again. If it does not quit, end it in your desktop's system monitor."));
    EXPECT_EQ(alert.buttons, QStringList({QStringLiteral("OK")}));
    ::close(held);

    // Once the holder is gone, the next start is the first.
    SingleInstance next(text(data));
    EXPECT_TRUE(next.isPrimary());
}

// A start refused for what stands in the lock's way tells it on standard error alone when there is no
// display, and also in an alert when there is one; either way it ends with status 1.
TEST_F(SingleInstanceTest, ARefusedStartShowsItsReasonInAnAlertWhereThereIsADisplay) {
    const fs::path lock = folder / SingleInstance::lockFileName.toStdString();
    fs::create_directories(lock);
    SingleInstance refused(text(data));
    ASSERT_FALSE(refused.isPrimary());
    ASSERT_FALSE(refused.refusal().isEmpty());
    EXPECT_EQ(refused.reportRefusal(false), 1);
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_EQ(refused.reportRefusal(true), 1);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const AlertRequest& alert = alerts.presented().front().request;
    EXPECT_EQ(alert.messageText.toStdString(), "Lumeret cannot tell whether it is already running");
    EXPECT_EQ(alert.informativeText.toStdString(),
              "Its lock file \u201C" + lock.string() + "\u201D is a folder, not a file. Move that folder elsewhere, then open Lumeret again.");
    EXPECT_EQ(alert.buttons, QStringList({QStringLiteral("OK")}));
    EXPECT_EQ(alert.style, AlertStyle::warning);
}

// What a message box shows: each text as it is shown (what a screen reader reads of it), and whether
// any of its labels would read its text as markup.
struct ShownAlert {
    QStringList texts;
    bool markup = false;
};

ShownAlert shownIn(const QWidget& box) {
    ShownAlert shown;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // the icon
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        shown.texts << (read ? read->text(QAccessible::Name) : QStringLiteral("(not readable)"));
        shown.markup = shown.markup || label->textFormat() != Qt::PlainText;
    }
    return shown;
}

// The real alert box each modal alert is shown in, read instead of waited for: a test before may
// have ended the application's event loop, which ends a modal loop at once.
class ReadingPresenter : public AlertPresenter {
public:
    int runModal(const AlertRequest& request) override {
        const std::unique_ptr<QWidget> box(QtAlertPresenter::build(request));
        shown.push_back(shownIn(*box));
        return firstButtonReturn;
    }
    void beginSheet(const AlertRequest&, QWidget*, std::function<void(int)>) override { ADD_FAILURE() << "no sheet expected"; }

    std::vector<ShownAlert> shown;
};

// The real alerts show their texts as written: a path named "<b>x</b>" or "a&lt;b" is no markup, so
// the command given to paste is the one meant. The refusal and the alert of a first start that does
// not answer show through the one presenter, as a sheet does (the launch's note on an earlier
// installation's remains, which names paths).
TEST_F(SingleInstanceTest, TheAlertsShowTheirTextsAsWritten) {
    ReadingPresenter reading;
    AlertPresenter::setShared(&reading);
    const fs::path marked = folder / "<b>x</b> a&lt;b";
    const fs::path lock = marked / SingleInstance::lockFileName.toStdString();
    fs::create_directories(lock);
    SingleInstance refused(text(marked / "data"));
    ASSERT_TRUE(refused.refusal().contains(text(lock))) << refused.refusal().toStdString();
    EXPECT_EQ(refused.reportRefusal(true), 1);

    // Held, and never answering.
    fs::remove(lock);
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    SingleInstance second(text(marked / "data"));
    ASSERT_FALSE(second.isPrimary());
    ASSERT_TRUE(second.refusal().isEmpty()) << second.refusal().toStdString();
    EXPECT_EQ(second.deferToPrimary(true, 500), 1);
    ::close(held);

    ASSERT_EQ(reading.shown.size(), 2u);
    EXPECT_EQ(reading.shown[0].texts, QStringList({QStringLiteral("Lumeret cannot tell whether it is already running"), refused.refusal()}))
        << "shown: " << reading.shown[0].texts.join(u'|').toStdString();
    EXPECT_FALSE(reading.shown[0].markup);
    EXPECT_EQ(reading.shown[1].texts.value(0), QStringLiteral("Lumeret is already running but did not answer"));
    EXPECT_FALSE(reading.shown[1].markup);

    QtAlertPresenter presenter;
    QWidget window;
    AlertRequest sheet;
    sheet.messageText = QStringLiteral("Some previous installation files remain");
    sheet.informativeText = QStringLiteral("The previous settings file \u201C") + text(marked / "preferences.json") +
                            QStringLiteral("\u201D was kept.");
    int answered = 0;
    presenter.beginSheet(sheet, &window, [&](int answer) { answered = answer; });
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    const ShownAlert shown = shownIn(*box);
    box->reject();
    EXPECT_TRUE(apptest::pumpUntil([&] { return answered != 0; }, 3000));
    EXPECT_EQ(shown.texts, QStringList({sheet.messageText, sheet.informativeText})) << "shown: " << shown.texts.join(u'|').toStdString();
    EXPECT_FALSE(shown.markup);
}

// No data folder yet (an earlier installation's folder may still be moved into its place): it is not
// made, and the guard holds all the same, in a support root made when missing. Two such data folders
// are two programs, each with a socket of its own.
TEST_F(SingleInstanceTest, WithoutItsDataFolderTheGuardStillHolds) {
    std::vector<std::unique_ptr<SingleInstance>> firsts;
    QStringList sockets;
    for (const fs::path& support : {folder.path(), folder / "missing-root"}) {
        SCOPED_TRACE(support.string());
        const fs::path missing = support / "missing";
        firsts.push_back(std::make_unique<SingleInstance>(text(missing)));
        EXPECT_TRUE(firsts.back()->isPrimary());
        sockets << firsts.back()->announcedSocket();
        SingleInstance second(text(missing));
        EXPECT_FALSE(second.isPrimary()) << "a second start on the same data folder was primary too";
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_TRUE(fs::is_regular_file(support / SingleInstance::lockFileName.toStdString()));
    }
    EXPECT_FALSE(sockets.contains(QString())) << "a first start announced no socket";
    EXPECT_NE(sockets.at(0).toStdString(), sockets.at(1).toStdString());
}

// What the guard on `data` answers: its refusal, else whether it holds the lock.
std::string guardOn(const QString& data) {
    SingleInstance guard(data);
    if (guard.isPrimary()) return "(holds the lock)";
    return guard.refusal().isEmpty() ? "(another start holds the lock)" : guard.refusal().toStdString();
}

// Runs `body` as an ordinary user: in a child that is that user through and through when the tests
// run as root (the guard asks whom a file belongs to), here otherwise. Answers what the body said.
std::string asOrdinaryUser(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int channel[2];
    if (::pipe(channel) != 0) return "(no pipe)";
    const int status = fixtures::UnprivilegedFileAccess::runAsUser([&] {
        ::close(channel[0]);
        const std::string said = body();
        return ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1;
    });
    ::close(channel[1]);
    const std::string said = fixtures::readToEnd(channel[0]);
    ::close(channel[0]);
    return status == 0 ? said : "(the child failed with " + std::to_string(status) + ")";
}

void writeFile(const fs::path& path, const QByteArray& bytes, fs::perms permissions) {
    QFile file(text(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    fs::permissions(path, permissions, fs::perm_options::replace);
}

// What stands in the lock's way, made in a folder whose name has a quote: the commands given must
// paste into a shell as they are.
struct LockWay {
    fixtures::TempDir folder {"lumeret-instance"};
    // The lock's folder and what the suggested commands make of its path.
    fs::path base = folder / "it's here";
    fs::path support = base / "support";
    fs::path lock = support / SingleInstance::lockFileName.toStdString();
    std::string shellBase = std::string("'").append(folder.path().string()).append("/it'\\''s here");
    std::string lockText = "\u201C" + lock.string() + "\u201D";
    std::string supportText = "\u201C" + support.string() + "\u201D";
    // Where a link in the lock folder's place leads, beside it.
    fs::path elsewhere = base / "elsewhere";
    std::string elsewhereText = "\u201C" + elsewhere.string() + "\u201D";
    std::string linkedSupport = supportText + " (a symbolic link to " + elsewhereText + ")";
    std::string removeLink = "\u201Crm " + shellBase + "/support'\u201D";

    struct Row {
        const char* name;
        std::function<void()> make;
        std::vector<fs::path> othersOwn;  // given to the superuser once the rest is the ordinary user's
        std::string said;
        bool noDataFolder = false;
    };

    // Each row on a fresh folder, judged by the guard as an ordinary user.
    void expect(const std::vector<Row>& rows) {
        using fs::perms;
        const bool root = ::geteuid() == 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(row.othersOwn.empty() || root) << "only the superuser can give a file to someone else";
            fs::create_directories(support);
            row.make();
            if (root) {
                fixtures::UnprivilegedFileAccess::handOver({folder.path()});
                for (const fs::path& path : row.othersOwn) ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0) << path;
            }
            const QString data = row.noDataFolder ? QString() : text(support / "data");
            EXPECT_EQ(asOrdinaryUser([&] { return guardOn(data); }), row.said);
            std::error_code ignored;
            fs::permissions(base, perms::owner_all, ignored);
            fs::permissions(support, perms::owner_all, ignored);
            fs::permissions(elsewhere, perms::owner_all, ignored);
            fs::remove_all(base, ignored);
        }
    }
};

// A lock that cannot be opened for reading and writing is never taken, not even read-only: the start
// is refused, told which file or folder is in the way, why, and what to do. A lock folder that is a
// symbolic link to a folder is that folder (its rights count, and it is named with where it leads);
// only a link that leads to no folder stands in the way, and removing the link is all it asks.
TEST(SingleInstanceRefusalTest, WhatStandsInTheLocksWayIsNamedWithWhatToDo) {
    using fs::perms;
    LockWay way;
    const std::vector<LockWay::Row> rows {
        {"own lock file without read and write", [&] { writeFile(way.lock, "", perms::owner_read); }, {},
         "Your user may not read and write its lock file " + way.lockText + ". Give it that access with \u201Cchmod u+rw " +
             way.shellBase + "/support/.lumeret-instance.lock'\u201D, then open Lumeret again."},
        {"symbolic link in its place",
         [&] {
             writeFile(way.support / "elsewhere", "", perms::owner_read | perms::owner_write);
             fs::create_symlink(way.support / "elsewhere", way.lock);
         },
         {},
         "Its lock file " + way.lockText + " is a symbolic link, not a file. Remove the link with \u201Crm " + way.shellBase +
             "/support/.lumeret-instance.lock'\u201D, then open Lumeret again."},
        {"lock folder without write access", [&] { fs::permissions(way.support, perms::owner_read | perms::owner_exec); }, {},
         "Its lock file " + way.lockText + " cannot be made because your user may not write in " + way.supportText +
             ". Give your user write access to it with \u201Cchmod u+wx " + way.shellBase + "/support'\u201D, then open Lumeret again."},
        {"lock folder to be made where it cannot be",
         [&] {
             fs::remove(way.support);
             fs::permissions(way.base, perms::owner_read | perms::owner_exec);
         },
         {},
         "Its lock file " + way.lockText + " cannot be made because your user may not write in \u201C" + way.base.string() +
             "\u201D. Give your user write access to it with \u201Cchmod u+wx " + way.shellBase + "'\u201D, then open Lumeret again."},
        {"file in the lock folder's place",
         [&] {
             fs::remove(way.support);
             writeFile(way.support, "kept", perms::owner_read | perms::owner_write);
         },
         {},
         "Its lock file " + way.lockText + " cannot be made because " + way.supportText +
             " is not a folder. Move that elsewhere, then open Lumeret again."},
        {"lock folder that is a link to a folder without write access",
         [&] {
             fs::remove(way.support);
             fs::create_directories(way.elsewhere);
             fs::create_directory_symlink(way.elsewhere, way.support);
             fs::permissions(way.elsewhere, perms::owner_read | perms::owner_exec);
         },
         {},
         "Its lock file " + way.lockText + " cannot be made because your user may not write in " + way.linkedSupport +
             ". Give your user write access to it with \u201Cchmod u+wx " + way.shellBase + "/elsewhere'\u201D, then open Lumeret again."},
        {"lock folder that is a link to a file",
         [&] {
             fs::remove(way.support);
             writeFile(way.elsewhere, "kept", perms::owner_read | perms::owner_write);
             fs::create_symlink(way.elsewhere, way.support);
         },
         {},
         "Its lock file " + way.lockText + " cannot be made because " + way.supportText + " is a symbolic link to " +
             way.elsewhereText + ", which is not a folder. Remove the link with " + way.removeLink + ", then open Lumeret again."},
        {"lock folder that is a link leading nowhere",
         [&] {
             fs::remove(way.support);
             fs::create_directory_symlink("elsewhere", way.support);
         },
         {},
         "Its lock file " + way.lockText + " cannot be made because " + way.supportText + " is a symbolic link to " +
             way.elsewhereText + ", which does not exist. Make the folder it leads to, or remove the link with " + way.removeLink +
             ", then open Lumeret again."},
        {"no data folder", [] {}, {}, "It has no folder for its data. Set HOME to your home folder, then open Lumeret again.", true},
    };
    way.expect(rows);
}

// The same where the superuser left what is in the way, or owns the folder a link leads to: only the
// superuser can give a file to someone else, so a run as anyone else skips these.
TEST(SingleInstanceRefusalTest, WhatAnotherUserLeftInTheLocksWayIsNamedWithWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give files to another user";
    using fs::perms;
    LockWay way;
    const std::string sudoRemove = "Its lock file " + way.lockText +
                                   " belongs to another user (root). Quit any Lumeret that runs as that user, remove the file "
                                   "with \u201Csudo rm " + way.shellBase + "/support/.lumeret-instance.lock'\u201D, then open Lumeret again.";
    const std::vector<LockWay::Row> rows {
        {"lock file of another user",
         [&] { writeFile(way.lock, "/run/user/0/lumeret-0.socket\n", perms::owner_read | perms::owner_write); }, {way.lock},
         sudoRemove},
        // It opens for reading and could be locked so, but the first start could announce no socket there.
        {"lock file of another user that anyone may read",
         [&] { writeFile(way.lock, "", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read); },
         {way.lock}, sudoRemove},
        {"folder in its place", [&] { fs::create_directories(way.lock / "kept"); }, {way.lock},
         "Its lock file " + way.lockText + " is a folder, not a file. Move that folder elsewhere, then open Lumeret again."},
        {"lock folder of another user", [] {}, {way.support},
         "Its lock file " + way.lockText + " cannot be made because your user may not write in " + way.supportText +
             ", which belongs to another user (root). Give your user write access to it, then open Lumeret again."},
        // As ~/.local/share linked to a shared folder: the folder it leads to is not the user's to write.
        {"lock folder that is a link to a folder of another user",
         [&] {
             fs::remove(way.support);
             fs::create_directories(way.elsewhere);
             fs::create_directory_symlink(way.elsewhere, way.support);
         },
         {way.elsewhere},
         "Its lock file " + way.lockText + " cannot be made because your user may not write in " + way.linkedSupport +
             ", which belongs to another user (root). Give your user write access to it, then open Lumeret again."},
    };
    way.expect(rows);
}

// On a file system mounted read-only, rights are no help: the refusal names the file system, whether
// the lock file is there, still to be made, or its folder too.
TEST(SingleInstanceRefusalTest, AReadOnlyFileSystemIsNamed) {
    LUMERET_IN_OWN_MOUNTS();
    fixtures::TempDir folder {"lumeret-instance"};
    const fs::path mounted = folder / "mounted";
    const std::string remount = ". Remount that file system read-write, then open Lumeret again.";
    const auto lockIn = [](const fs::path& support) {
        return "Its lock file \u201C" + (support / SingleInstance::lockFileName.toStdString()).string() + "\u201D";
    };
    fs::create_directories(mounted / "with lock");
    fs::create_directories(mounted / "without lock");
    writeFile(mounted / "with lock" / SingleInstance::lockFileName.toStdString(), "", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(fixtures::OwnMounts::bind(mounted, mounted), "");
    ASSERT_EQ(::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const std::vector<std::pair<fs::path, std::string>> rows {
        {mounted / "with lock", lockIn(mounted / "with lock") + " cannot be written: it is on a read-only file system" + remount},
        {mounted / "without lock", lockIn(mounted / "without lock") + " cannot be written: it is on a read-only file system" + remount},
        {mounted / "to be made", lockIn(mounted / "to be made") + " cannot be made because \u201C" + mounted.string() +
                                     "\u201D is on a read-only file system" + remount},
    };
    for (const auto& [support, said] : rows) {
        SCOPED_TRACE(support.string());
        EXPECT_EQ(guardOn(text(support / "data")), said);
    }
    EXPECT_EQ(fixtures::OwnMounts::unmount(mounted), "");
}

}  // namespace
}  // namespace lumeret
