// Reveal through the real D-Bus route on a private bus: a stand-in file manager selects the file;
// with no file manager on the bus, the file's folder opens.
#include "platform/ui/FileViewer.h"

#include "fixtures/PrivateSessionBus.h"
#include "fixtures/TempDir.h"
#include "support/EventPump.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>

#include <fstream>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

class FileViewerRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.available()) << bus.why();
        std::filesystem::create_directories(folder / "Rain #2");
        std::ofstream(sound) << "RIFF";
        FileViewer::setRouteForTesting(
            {QDBusConnection::connectToBus(QString::fromStdString(bus.address()), connection),
             [this](const QUrl& url) {
                 openedFolders << url.scheme() + QLatin1Char(' ') + url.toLocalFile();
                 return folderOpens;
             }});
    }
    void TearDown() override {
        FileViewer::setRouteForTesting({});
        QDBusConnection::disconnectFromBus(connection);
    }
    // The URIs the file manager was asked to select, one a line.
    std::string shownItems() const {
        QFile file(QString::fromStdString(record.string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString() : std::string();
    }

    const QString connection = QStringLiteral("reveal-test");
    fixtures::PrivateSessionBus bus;
    fixtures::TempDir folder{"reveal"};
    std::filesystem::path sound = folder / "Rain #2" / "Rain Roof é.wav";
    std::filesystem::path record = folder / "shown.txt";
    QStringList openedFolders;
    bool folderOpens = true;
    int unanswered = 0;
};

TEST_F(FileViewerRevealTest, TheFileManagerSelectsTheFile) {
    ASSERT_TRUE(bus.startService({LUMERET_DESKTOP_BUS_STAND_IN, bus.address(), "file-manager", record.string()}));
    FileViewer::reveal(QString::fromStdString(sound.string()));
    ASSERT_TRUE(testing::pumpUntil([&] { return !shownItems().empty(); }, 10s));
    EXPECT_EQ(shownItems(), "file://" + folder.path().string() + "/Rain%20%232/Rain%20Roof%20%C3%A9.wav");
    testing::pumpFor(100ms);
    EXPECT_EQ(openedFolders.join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(FileViewerRevealTest, WithoutAFileManagerTheFolderOpens) {
    FileViewer::reveal(QString::fromStdString(sound.string()), [this] { ++unanswered; });
    ASSERT_TRUE(testing::pumpUntil([&] { return !openedFolders.isEmpty(); }, 10s));
    EXPECT_EQ(openedFolders.join(QLatin1Char('\n')).toStdString(), "file " + (folder / "Rain #2").string());
    EXPECT_EQ(shownItems(), "");
    testing::pumpFor(100ms);
    EXPECT_EQ(unanswered, 0);
}

// Neither a file manager nor anything that opens folders: the caller hears of it, once.
TEST_F(FileViewerRevealTest, WhenNothingAnswersTheCallerIsTold) {
    folderOpens = false;
    FileViewer::reveal(QString::fromStdString(sound.string()), [this] { ++unanswered; });
    ASSERT_TRUE(testing::pumpUntil([&] { return unanswered > 0; }, 10s));
    EXPECT_EQ(openedFolders.size(), 1);
    testing::pumpFor(100ms);
    EXPECT_EQ(unanswered, 1);
}

}  // namespace
}  // namespace lumeret
