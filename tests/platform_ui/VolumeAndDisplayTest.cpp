/*
 * Checks how mounted volumes are watched and how a display gets a lasting identity. The monitor is
 * handed a function that lists the volumes, so two cases give it a local list, change that list
 * and let the monitor compare it with the one it knew. Another case makes real mounts and waits
 * for the kernel's notice, while a recorder connected to the signals keeps a log to compare. The
 * display cases show which fields decide an identity and when there is none.
 */
#include "../support/EventPump.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "platform/ui/DisplayIdentity.h"
#include "platform/ui/VolumeMonitor.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Volumes built here differ only in root and device, the two things that tell one volume from
// another in the cases below.
MountedVolume volume(const char* root, const char* device) {
    return {QString::fromLatin1(root), QString::fromLatin1(root), QString::fromLatin1(device),
            QStringLiteral("ext4"), false};
}

// Logs mounts as "+root" and unmounts as "-root" in order of arrival, and counts volumesChanged
// apart from them. The lambdas hold this and no receiver object ends the connections, so a
// recorder must not be moved or copied after watch() and must outlive the monitor's last signal.
struct Recorder {
    QStringList events;
    int changes = 0;
    void watch(VolumeMonitor& monitor) {
        QObject::connect(&monitor, &VolumeMonitor::volumeMounted,
                         [this](const MountedVolume& v) { events << "+" + v.rootPath; });
        QObject::connect(&monitor, &VolumeMonitor::volumeUnmounted,
                         [this](const MountedVolume& v) { events << "-" + v.rootPath; });
        QObject::connect(&monitor, &VolumeMonitor::volumesChanged, [this] { ++changes; });
    }
};

TEST(VolumeMonitorTest, ReportsMountsAndUnmountsBetweenPolls) {
    QList<MountedVolume> current{volume("/", "/dev/sda1"), volume("/media/a", "/dev/sdb1")};
    // The list is captured by reference, so assigning to it is all it takes to change what the
    // next poll sees.
    VolumeMonitor monitor([&current] { return current; });
    Recorder recorder;
    recorder.watch(monitor);
    EXPECT_EQ(monitor.volumes().size(), 2);  // the starting list is no change

    monitor.poll();
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(recorder.changes, 0);

    current = {volume("/", "/dev/sda1"), volume("/media/b", "/dev/sdc1")};
    monitor.poll();
    // Departures are reported before arrivals. The two events belong to one poll, so
    // volumesChanged is sent once, not once per volume.
    EXPECT_EQ(recorder.events, (QStringList{"-/media/a", "+/media/b"}));
    EXPECT_EQ(recorder.changes, 1);
    EXPECT_EQ(monitor.volumes(), current);

    // Another device on the same root path is a new volume.
    recorder.events.clear();
    current = {volume("/", "/dev/sda1"), volume("/media/b", "/dev/sdd1")};
    monitor.poll();
    // The same path with a device changed from sdc1 to sdd1 gives a removal and then an addition,
    // so a listener can drop what it held for the old disk first.
    EXPECT_EQ(recorder.events, (QStringList{"-/media/b", "+/media/b"}));
    EXPECT_EQ(recorder.changes, 2);

    // Order of the list and changed details of the same volume are no change.
    recorder.events.clear();
    MountedVolume renamed = volume("/media/b", "/dev/sdd1");
    renamed.name = QStringLiteral("Field Recordings");
    current = {renamed, volume("/", "/dev/sda1")};
    monitor.poll();
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(recorder.changes, 2);
}

TEST(VolumeMonitorTest, PollsOnItsTimerOnceStarted) {
    QList<MountedVolume> current{volume("/", "/dev/sda1")};
    VolumeMonitor monitor([&current] { return current; });
    Recorder recorder;
    recorder.watch(monitor);
    monitor.start(5);
    EXPECT_TRUE(monitor.isRunning());
    // Added after the start but before any events are processed, so the timer cannot have fired in
    // between and the new volume is sure to be found by a timed poll.
    current.append(volume("/media/usb", "/dev/sdb1"));
    // The timer fires only while this thread handles events, so they are pumped by hand. The loop
    // ends at the first change, and its 200 rounds of at most about 6 ms keep a failure near 1.2
    // seconds.
    for (int i = 0; i < 200 && recorder.changes == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    EXPECT_EQ(recorder.events, QStringList{"+/media/usb"});
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

// Real mounts in a namespace of the test's own: the kernel's word that the table changed is what makes
// the monitor read it; no timer runs.
TEST(VolumeMonitorTest, AMountOrUnmountIsReportedWhenTheKernelSaysTheTableChanged) {
    LUMERET_IN_OWN_MOUNTS();
    fixtures::TempDir folder {"volume-monitor"};
    const std::filesystem::path share = folder / "share";
    std::filesystem::create_directory(share);
    const QString root = QString::fromStdString(share.string());
    int reads = 0;
    VolumeMonitor monitor([&reads] {
        ++reads;
        return VolumeMonitor::systemVolumes();
    });
    Recorder recorder;
    recorder.watch(monitor);
    ASSERT_TRUE(monitor.watchMountTable());
    // An unchanged table is not read again.
    reads = 0;
    testing::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(reads, 0);
    ASSERT_EQ(fixtures::OwnMounts::mountEmpty(share), "");
    // The notice arrives through the event loop some time after the mount call returns, so the
    // test pumps until the event is there, for five seconds at most.
    EXPECT_TRUE(testing::pumpUntil([&] { return recorder.events.contains("+" + root); }, std::chrono::seconds(5)));
    ASSERT_EQ(fixtures::OwnMounts::unmount(share), "");
    EXPECT_TRUE(testing::pumpUntil([&] { return recorder.events.contains("-" + root); }, std::chrono::seconds(5)));
    // A table that cannot be opened is answered with false. A separate monitor is used, which
    // leaves the watch of the one above alone.
    EXPECT_FALSE(VolumeMonitor().watchMountTable(QString::fromStdString((folder / "no such table").string())));
}

TEST(VolumeMonitorTest, SystemVolumesIncludeTheRootFilesystem) {
    const QList<MountedVolume> volumes = VolumeMonitor::systemVolumes();
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(),
                            [](const MountedVolume& v) { return v.rootPath == QStringLiteral("/"); }));
}

TEST(DisplayIdentityTest, SameDisplaySameIdentity) {
    // The form of a name-based UUID in upper case: version digit 5, then a variant digit of 8, 9,
    // A or B. Such a value is computed from its input, which is why equal fields can give equal
    // identities.
    const QRegularExpression uuidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    const auto a = DisplayIdentity::make("DP-1", "Dell", "U2720Q", "ABC123");
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(uuidForm.match(*a).hasMatch()) << a->toStdString();
    EXPECT_EQ(DisplayIdentity::make("DP-1", "Dell", "U2720Q", "ABC123"), a);
    // With a serial number the monitor keeps its identity on another connector.
    EXPECT_EQ(DisplayIdentity::make("HDMI-2", "Dell", "U2720Q", " ABC123 "), a);

    struct Case {
        const char* name;
        const char* manufacturer;
        const char* model;
        const char* serial;
    };
    const Case others[] = {
        {"DP-1", "Dell", "U2720Q", "ABC124"},  // another unit of the same model
        {"DP-1", "Dell", "U2720", "ABC123"},
        {"DP-1", "LG", "U2720Q", "ABC123"},
        {"DP-1", "Dell", "U2720Q", ""},  // without a serial the connector counts
    };
    // Each new identity joins the list, so the cases are compared with one another and not just
    // with the first display.
    QStringList seen{*a};
    for (const Case& c : others) {
        const auto id = DisplayIdentity::make(c.name, c.manufacturer, c.model, c.serial);
        ASSERT_TRUE(id.has_value());
        EXPECT_FALSE(seen.contains(*id)) << c.name << " " << c.manufacturer << " " << c.model << " " << c.serial;
        seen << *id;
    }
    EXPECT_NE(DisplayIdentity::make("DP-1", "Dell", "U2720Q", ""), DisplayIdentity::make("DP-2", "Dell", "U2720Q", ""));
    // With neither a serial number nor a connector name, two monitors of one model could not be
    // told apart, so no identity is given.
    EXPECT_EQ(DisplayIdentity::make("", "Dell", "U2720Q", ""), std::nullopt);
    EXPECT_EQ(DisplayIdentity::make("", "", "", ""), std::nullopt);
}

TEST(DisplayIdentityTest, ScreensAreIdentifiedByTheirOwnFields) {
    EXPECT_EQ(DisplayIdentity::of(nullptr), std::nullopt);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Must stop the test on failure, because the screen is dereferenced next.
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(DisplayIdentity::of(screen),
              DisplayIdentity::make(screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber()));
    EXPECT_EQ(DisplayIdentity::of(screen), DisplayIdentity::of(screen));
}

}  // namespace
}  // namespace lumeret
