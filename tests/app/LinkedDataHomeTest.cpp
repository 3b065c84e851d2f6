// The first start after an earlier product, for a user whose data home lies elsewhere and is linked
// back (moved to another disk), or whose home is reached through a link: the real program takes the
// earlier installation over and opens its window, as it does where no link is on the way.
#include "AppTestSupport.h"

#include "fixtures/TempDir.h"

#include <QFile>
#include <QImage>


#include <gtest/gtest.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST(LinkedDataHome, TheFirstStartTakesOverAnEarlierInstallationBehindALink) {
    const struct {
        const char* name;
        const char* link;  // in the profile's folder, to the same name under "disk"
    } rows[] = {
        {"XDG_DATA_HOME is a link", "home/data"},
        {"HOME is reached through a link", "home"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtures::TempDir folder {"lumeret-linked-data-home"};
        const fs::path link = folder / row.link;
        const fs::path target = folder / "disk" / row.link;
        fs::create_directories(target);
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target, link);
        // The program is given the home's path with the link in it; its XDG folders lie below.
        const fs::path home = folder / "home";
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        for (const char* sub : {"runtime", "tmp"}) {
            fs::create_directories(folder / sub);
            fs::permissions(folder / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
        const fs::path earlier = home / "data" / "Quillmet";
        const QStringList libraries = apptest::earlierCatalogue(earlier / "Quillmet.sqlite");
        EXPECT_GT(fs::file_size(earlier / "Quillmet.sqlite-wal"), 0u);
        QFile log(text(earlier / "quillmet-2024-01-01.jsonl"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("{}\n");
        log.close();

        const fs::path snapshot = folder / "window.png";
        const ChildProcess::Result result =
            apptest::runLumeret({}, home,
                                {{QStringLiteral("HOME"), text(home)},
                                 {QStringLiteral("XDG_RUNTIME_DIR"), text(folder / "runtime")},
                                 {QStringLiteral("TMPDIR"), text(folder / "tmp")},
                                 {QStringLiteral("LUMERET_UI_SNAPSHOT"), text(snapshot)}});
        const std::string output = result.standardError.toStdString();
        EXPECT_EQ(result.exitCode, 0) << output;
        EXPECT_FALSE(result.standardError.contains("Could not finish moving the previous installation")) << output;
        EXPECT_FALSE(QImage(text(snapshot)).isNull()) << "no window";

        // The earlier folder is ours now, its catalogue whole and upgraded, nothing of its own left.
        EXPECT_FALSE(fs::exists(fs::symlink_status(earlier)));
        const fs::path current = home / "data" / "Lumeret";
        const fs::path catalogue = current / "lumeret.sqlite";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(catalogue)));
        EXPECT_EQ(apptest::answers(catalogue, "PRAGMA integrity_check").join(u',').toStdString(), "ok");
        EXPECT_EQ(apptest::answers(catalogue, "SELECT name FROM libraries ORDER BY id").join(u',').toStdString(),
                  libraries.join(u',').toStdString());
        for (const char* gone : {"Quillmet.sqlite", "Quillmet.sqlite-wal", "Quillmet.sqlite-shm", "quillmet-2024-01-01.jsonl"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(current / gone))) << gone;
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), target);
    }
}

}  // namespace
}  // namespace lumeret
