#include "AppTestSupport.h"

#include "app/SingleInstance.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/TempDir.h"
#include "platform/ui/AlertPresenter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace
}  // namespace lumeret
