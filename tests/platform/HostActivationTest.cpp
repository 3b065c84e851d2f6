/*
 * Checks how a running host is chosen by identifier and activated, how host processes are counted
 * for one user, and how the frontmost question is answered. The lookup of running hosts, the
 * activator and the frontmost provider are handed in as lambdas, so those cases need no real host.
 * The counting case starts real processes and waits on /proc until they carry the host's name. The
 * environment variable and the provider outlive a single test, so the tests that set them also
 * clear them.
 */
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/ChildProcess.h"
#include "platform/HostActivity.h"
#include "platform/HostWindowControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace lumeret {
namespace {

// Two spellings that differ only in case. A lookup that ignores case matches the first, so the
// expected results name com.avid.ProTools.
const QStringList proTools = {QStringLiteral("com.avid.ProTools"), QStringLiteral("com.avid.protools")};

TEST(HostActivation, TheHostIsChosenByIdentifierIgnoringCase) {
    struct Row {
        const char* name;
        QStringList running;  // identifiers the running test knows, in any case
        QStringList wanted;
        std::optional<QString> activated;
    };
    // The result carries the wanted spelling, not the running one: COM.AVID.PROTOOLS runs, and
    // com.avid.ProTools comes back.
    const std::vector<Row> rows = {
        {"upper-case identifier", {"COM.AVID.PROTOOLS"}, proTools, QStringLiteral("com.avid.ProTools")},
        {"not running", {}, proTools, std::nullopt},
        {"only a name containing the host's name", {"com.example.protools-helper"}, proTools, std::nullopt},
        {"first wanted identifier that runs", {"com.cockos.reaper", "com.avid.protools"},
         {"com.cockos.reaper", "com.avid.ProTools"}, QStringLiteral("com.cockos.reaper")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup compares whole identifiers, so com.example.protools-helper does not count as
        // com.avid.protools.
        HostActivity activity([running = row.running](const QString& identifier) {
            return running.contains(identifier, Qt::CaseInsensitive);
        });
        QStringList activated;
        activity.setActivator([&](const QString& identifier) { activated << identifier; });
        EXPECT_EQ(activity.activate(row.wanted), row.activated);
        // The activator must be called exactly once with the returned identifier, and not at all
        // when nothing wanted is running.
        EXPECT_EQ(activated, row.activated ? QStringList {*row.activated} : QStringList {});
    }
}

TEST(HostActivation, TheConfiguredCommandGetsTheIdentifier) {
    ::unsetenv(HostActivity::activationCommandVariable);
    EXPECT_TRUE(HostActivity::activationCommand(QStringLiteral("com.avid.ProTools")).isEmpty());
    ::setenv(HostActivity::activationCommandVariable, "\"/opt/raise host\" --window", 1);
    // The quotes keep the space inside the program's path, so the text splits into two arguments,
    // and the identifier is appended as the third.
    EXPECT_EQ(HostActivity::activationCommand(QStringLiteral("com.avid.ProTools")),
              (QStringList {"/opt/raise host", "--window", "com.avid.ProTools"}));
    ::unsetenv(HostActivity::activationCommandVariable);
}

TEST(HostActivation, WithoutACommandNothingHappensButTheTargetIsNamed) {
    ::unsetenv(HostActivity::activationCommandVariable);
    // Every identifier counts as running here, and neither an activator nor a command is set, so
    // the first wanted identifier is still returned.
    HostActivity activity([](const QString&) { return true; });
    EXPECT_EQ(activity.activate(proTools), QStringLiteral("com.avid.ProTools"));
}

// Counting host processes counts this user's only: another user's process of the host's name (a
// colleague's Pro Tools on a shared machine) is not ours to spot into.
TEST(HostActivation, AnotherUsersProcessOfTheHostsNameIsNotCounted) {
    const std::vector<std::string> asOtherUser = fixtures::UnprivilegedFileAccess::launcher();
    if (asOtherUser.empty()) GTEST_SKIP() << "only root can start a process as another user";
    fixtures::TempDir folder("host-owner");
    // The other user must be able to enter this folder to run the copy in it.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    // The kernel takes a process's comm from the file name it runs and cuts it to 15 characters;
    // this name has 13 and stays whole.
    const std::filesystem::path host = folder.path() / "LmrtOwnerHost";
    std::filesystem::copy_file("/bin/sleep", host);
    const QStringList names {QStringLiteral("LmrtOwnerHost")};
    // Started and turned into the host program (setpriv keeps its process id when it runs it); true
    // once it runs under the host's name.
    const auto started = [&](QStringList command, std::unique_ptr<ChildProcess>& process) {
        // The command is taken by value, so the caller's launcher stays as it was. An empty one
        // runs the host directly as this user. The 30 seconds bound how long a process lasts if an
        // assertion ends the test early.
        command << QString::fromStdString(host.string()) << QStringLiteral("30");
        process = std::make_unique<ChildProcess>(command);
        const std::filesystem::path comm = "/proc/" + std::to_string(process->pid()) + "/comm";
        // Up to 500 tries 10 ms apart give about five seconds. The file is opened anew each time,
        // because the name changes once the launcher runs the host.
        for (int i = 0; i < 500; ++i) {
            std::ifstream name(comm);
            std::string text;
            if (std::getline(name, text) && text == "LmrtOwnerHost") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    QStringList launcher;
    for (const std::string& part : asOtherUser) launcher << QString::fromStdString(part);
    std::unique_ptr<ChildProcess> theirs;
    std::unique_ptr<ChildProcess> ours;
    // It runs, under the host's name, as the other user; none of it is this user's.
    ASSERT_TRUE(started(launcher, theirs));
    EXPECT_EQ(HostActivity::countProc(names), 0);
    EXPECT_FALSE(HostActivity::scanProc(names));
    ASSERT_TRUE(started({}, ours));
    // Two processes now run under the name, so a count of 1 shows that the other user's is left
    // out.
    EXPECT_EQ(HostActivity::countProc(names), 1);
    for (ChildProcess* process : {theirs.get(), ours.get()}) {
        process->kill();
        process->waitForExit(std::chrono::seconds(5));
    }
}

TEST(HostWindowControlTest, TheDesktopCannotTellUnlessAProviderKnows) {
    HostWindowControl::setProvider({});
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.avid.ProTools")), HostWindowControl::Frontmost::unknown);
    // The three answers a provider can give: true becomes yes, false becomes no, and no value
    // becomes unknown, the same as having no provider.
    HostWindowControl::setProvider([](const QString& id) -> std::optional<bool> {
        if (id == QLatin1String("com.cockos.reaper")) return std::nullopt;
        return id == QLatin1String("com.avid.ProTools");
    });
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.avid.ProTools")), HostWindowControl::Frontmost::yes);
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.example")), HostWindowControl::Frontmost::no);
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.cockos.reaper")), HostWindowControl::Frontmost::unknown);
    // The provider is static and would otherwise answer in later tests too.
    HostWindowControl::setProvider({});
}

}  // namespace
}  // namespace lumeret
