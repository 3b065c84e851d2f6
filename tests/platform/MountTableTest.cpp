#include "platform/MountTable.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// The mount point a path belongs on while nothing is mounted there, or "none".
std::string unmounted(const MountTable& table, const QString& path) {
    return table.unmountedMountPoint(path).value_or(QStringLiteral("none")).toStdString();
}

TEST(MountTableTest, FstabGivesItsMountPointsDecoded) {
    const QByteArray fstab =
        "# /etc/fstab: static file system information.\n"
        "#\n"
        "# <file system> <mount point>   <type>  <options>       <dump>  <pass>\n"
        "UUID=4f3c0b1e-0000-4000-8000-000000000001 /               ext4    errors=remount-ro 0       1\n"
        "/swapfile                                 none            swap    sw              0       0\n"
        "/dev/sdb2  swap-area  swap  defaults  0 0\n"
        "   # an indented comment /mnt/not\n"
        "\n"
        "//nas.local/Sound\\040Effects\t/mnt/Sound\\040Effects\tcifs\tnoauto,user\t0\t0\n"
        "nas:/export/sfx   /srv/sfx/   nfs   defaults,_netdev   0 0\n"
        "LABEL=archive /media/a\\134b\\011c ext4 noauto\n"
        "tmpfs /tmp tmpfs\n";
    EXPECT_EQ(MountTable::fstabMountPoints(fstab).join('|').toStdString(), "/|/mnt/Sound Effects|/srv/sfx|/media/a\\b\tc|/tmp");
}

TEST(MountTableTest, MountinfoGivesWhatIsMountedDecoded) {
    const QByteArray mountinfo =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "67 22 0:45 / /mnt/Sound\\040Effects rw,relatime shared:40 - cifs //nas.local/Sound\\040Effects rw\n"
        "68 22 0:46 /export/sfx /srv/sfx rw - nfs nas:/export/sfx rw\n";
    EXPECT_EQ(MountTable::mountedPoints(mountinfo).join('|').toStdString(), "/|/mnt/Sound Effects|/srv/sfx");
}

// Paths in the table need not exist: what does not is compared as written, cleaned.
TEST(MountTableTest, APathBelongsOnTheOutermostFstabMountPointThatIsNotMounted) {
    const MountTable table({"/", "/mnt/sfx", "/mnt/sfx/archive", "/srv/share", "/srv/share/inner"}, {"/", "/srv/share"});
    struct Case {
        const char* path;
        const char* unmounted;
    };
    const Case cases[] = {
        {"/mnt/sfx", "/mnt/sfx"},
        {"/mnt/sfx/", "/mnt/sfx"},
        {"/mnt/sfx/Library/Rain", "/mnt/sfx"},
        {"/mnt/sfx/archive/old", "/mnt/sfx"},
        {"/mnt/sfx-other", "none"},
        {"/mnt", "none"},
        {"/srv/share/Library", "none"},
        {"/srv/share/inner/Library", "/srv/share/inner"},
        {"/home/user/Sounds", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unmounted(table, QString::fromUtf8(c.path)), c.unmounted) << c.path;
    }
    // A mount made below an unmounted fstab mount point holds its folders.
    EXPECT_EQ(unmounted(MountTable({"/mnt/sfx"}, {"/", "/mnt/sfx/archive"}), "/mnt/sfx/archive/old"), "none");
}

// Without /proc (a chroot, a sandbox) the mounted table reads as empty, or lists no root: that is not
// knowledge that nothing is mounted, and fstab's "/" would otherwise hold every path.
TEST(MountTableTest, AMountedTableWithoutTheRootTellsNothingIsUnmounted) {
    const QStringList configured{"/", "/mnt/sfx"};
    struct Case {
        const char* name;
        QStringList mounted;
        const char* path;
        const char* unmounted;
    };
    const Case cases[] = {
        {"unreadable: a folder on the root", {}, "/home/user/Sounds", "none"},
        {"unreadable: a folder on an fstab mount point", {}, "/mnt/sfx/Library", "none"},
        {"unreadable: the root itself", {}, "/", "none"},
        {"no root listed", {"/mnt/other"}, "/mnt/sfx/Library", "none"},
        {"the root listed", {"/"}, "/mnt/sfx/Library", "/mnt/sfx"},
        {"the root listed: a folder on it", {"/"}, "/home/user/Sounds", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unmounted(MountTable(configured, c.mounted), QString::fromUtf8(c.path)), c.unmounted) << c.name;
    }
}

TEST(MountTableTest, SymbolicLinksAreFollowedAsFarAsTheyExist) {
    fixtures::TempDir dir("mount-table");
    const fs::path point = dir / "Sound Effects";
    fs::create_directories(point);
    fs::create_directory_symlink(point, dir / "link");
    const std::string resolved = fs::canonical(point).string();
    const MountTable table({QString::fromStdString(resolved)}, {"/"});
    const QString link = QString::fromStdString((dir / "link").string());
    EXPECT_EQ(unmounted(table, link), resolved);
    EXPECT_EQ(unmounted(table, link + "/"), resolved);
    EXPECT_EQ(unmounted(table, link + "/Library/Rain"), resolved) << "below the link, where nothing exists";
    // An fstab entry written through a link names the same mount point.
    EXPECT_EQ(unmounted(MountTable({link}, {"/"}), QString::fromStdString(resolved)), resolved);
}

// Below a library: what fstab names, mounted or not, and what is mounted now by any means, each once.
// A link standing at a point is the point still: what it leads to is not.
TEST(MountTableTest, ThePointsBelowAFolderAreFstabsAndWhatIsMountedNow) {
    fixtures::TempDir dir("mount-table");
    const std::string root = fs::canonical(dir.path()).string();
    fs::create_directories(dir / "Library" / "NAS");
    fs::create_directories(dir / "Elsewhere");
    fs::create_directory_symlink(dir / "Elsewhere", dir / "Library" / "Linked");
    fs::create_directory_symlink(dir / "Library", dir / "Through");
    const QString library = QString::fromStdString(root + "/Library");
    const MountTable table({"/", library + "/NAS", library + "/Linked", QString::fromStdString(root + "/Through/Deep/Point"),
                            QString::fromStdString(root + "/Elsewhere/Point"), library},
                           {"/", library + "/NAS", library + "/USB", library + "/USB/Inner", library + "Other",
                            QString::fromStdString(root)});
    EXPECT_EQ(table.mountPointsBelow(library).join('|').toStdString(), "NAS|Linked|Deep/Point|USB|USB/Inner");
    EXPECT_EQ(table.mountPointsBelow(QString::fromStdString(root + "/Through/")).join('|').toStdString(),
              "NAS|Linked|Deep/Point|USB|USB/Inner")
        << "the library reached through a link";
    EXPECT_TRUE(table.holdsMountOn(library + "/USB"));
    EXPECT_TRUE(table.holdsMountOn(QString::fromStdString(root + "/Through/NAS")));
    EXPECT_FALSE(table.holdsMountOn(library + "/Linked")) << "named by fstab, mounted nowhere";
}

}  // namespace
}  // namespace lumeret
