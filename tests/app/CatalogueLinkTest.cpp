// A catalogue kept on another disk and linked back into the data folder, run by the real program: with
// that disk away, or out of the user's reach, the start refuses in words that name the link and where
// it leads, and changes nothing, neither at the link nor where it leads; with the disk there it opens
// as any catalogue does.
#include "AppTestSupport.h"

#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include "catalogue/store/Database.h"

#include <QCryptographicHash>
#include <QImage>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }
QString quoted(const fs::path& path) { return QStringLiteral("\u201C") + text(path) + QStringLiteral("\u201D"); }

// A user's profile whose catalogue is a link to `disk / target`.
struct LinkedProfile {
    fixtures::TempDir folder {"lumeret-catalogue-link"};
    fs::path home = folder / "home";
    fs::path data = home / "data" / "Lumeret";
    fs::path link = data / "lumeret.sqlite";
    fs::path disk = folder / "disk";
    fs::path target;

    explicit LinkedProfile(const fs::path& inDisk) : target(disk / inDisk) {
        for (const char* sub : {"config", "data/Lumeret", "cache"}) fs::create_directories(home / sub);
        for (const char* sub : {"runtime", "tmp"}) {
            fs::create_directories(folder / sub);
            fs::permissions(folder / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
        fs::create_directories(disk);
        fs::create_symlink(target, link);
    }

    ChildProcess::Result start(const fs::path& snapshot, const QStringList& launcher = {}) const {
        return apptest::runLumeret({}, home,
                                   {{QStringLiteral("HOME"), text(home)},
                                    {QStringLiteral("XDG_RUNTIME_DIR"), text(folder / "runtime")},
                                    {QStringLiteral("TMPDIR"), text(folder / "tmp")},
                                    {QStringLiteral("LUMERET_UI_SNAPSHOT"), text(snapshot)}},
                                   launcher);
    }
};

// What is at a path, without following a link: a link with its text, a file with the size and digest
// of its bytes, a folder, or nothing.
std::string described(const fs::path& path) {
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_regular_file(status)) {
        return std::to_string(fs::file_size(path)) + " bytes, " +
               QCryptographicHash::hash(apptest::fileBytes(path), QCryptographicHash::Sha256).toHex().left(16).toStdString();
    }
    return fs::exists(status) ? "folder" : "nothing";
}

// Everything under a folder, by path inside it, each as described(). The failed start's own diagnostic
// store is left out.
std::map<std::string, std::string> contentOf(const fs::path& folder) {
    std::map<std::string, std::string> content;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (!name.starts_with("Diagnostics-v2")) content[name] = described(it->path());
    }
    return content;
}

// A catalogue of this version holding one library.
void catalogueAt(const fs::path& file) {
    fs::create_directories(file.parent_path());
    { Database made(text(file)); }
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, "INSERT INTO libraries(name, path) VALUES('Effects', '/effects');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(connection);
}

QString missing(const LinkedProfile& profile) {
    return QStringLiteral("Lumeret cannot open its sound index ") + quoted(profile.link) + QStringLiteral(": it is a symbolic link to ") +
           quoted(profile.target) + QStringLiteral(", which does not exist. Mount the disk that holds it, then open Lumeret again.");
}

QString cannotWriteItsFolder(const LinkedProfile& profile) {
    const fs::path leadsTo = fs::canonical(profile.target);
    return QStringLiteral("Lumeret cannot write beside its sound index ") + quoted(profile.link) + QStringLiteral(" (a symbolic link to ") +
           quoted(leadsTo) + QStringLiteral(") in the folder ") + quoted(leadsTo.parent_path()) +
           QStringLiteral(". Give your user write access to it, then open Lumeret again.");
}

QString cannotReadAndWrite(const LinkedProfile& profile, const fs::path& leadsTo) {
    return QStringLiteral("Lumeret cannot read and write its sound index ") + quoted(profile.link) + QStringLiteral(" (a symbolic link to ") +
           quoted(leadsTo) + QStringLiteral("). Give your user read and write access to it, then open Lumeret again.");
}

// A start refused: the start-up window says `refusal` as written, and nothing is changed, neither the
// link, nor where it leads, nor anything else in the data folder.
void expectRefused(const LinkedProfile& profile, const QString& refusal, const QStringList& launcher = {}) {
    const auto dataBefore = contentOf(profile.data);
    const auto diskBefore = contentOf(profile.disk);
    const fs::path snapshot = profile.folder / "refusal.png";
    const ChildProcess::Result result = profile.start(snapshot, launcher);
    const std::string output = result.standardError.toStdString();
    EXPECT_EQ(result.exitCode, 1) << output;
    EXPECT_TRUE(result.standardError.contains(QByteArray(". ") + refusal.toUtf8() + " Your catalogue and settings were left as they are."))
        << output;
    EXPECT_FALSE(QImage(text(snapshot)).isNull()) << "no start-up window";
    EXPECT_EQ(described(profile.link), "link to " + profile.target.string());
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_EQ(described(profile.target.string() + suffix), "nothing") << suffix;
    }
    EXPECT_EQ(contentOf(profile.disk), diskBefore);
    EXPECT_EQ(contentOf(profile.data), dataBefore);
}

TEST(CatalogueLink, AStartWhoseLinkedCatalogueIsOutOfReachIsRefusedAndChangesNothing) {
    const struct Row {
        const char* name;
        const char* target;  // in the disk's folder
        std::function<void(const LinkedProfile&)> make;
        // Permissions count: as root, the program runs as an ordinary user who owns the profile.
        bool asUser;
        std::function<QString(const LinkedProfile&)> refusal;
    } rows[] = {
        {"its folder is not there", "Lumeret/lumeret.sqlite", [](const LinkedProfile&) {}, false, missing},
        // Where the disk is mounted when it is there.
        {"its folder is there, but not the file", "lumeret.sqlite", [](const LinkedProfile&) {}, false, missing},
        {"the user may not read it", "Lumeret/lumeret.sqlite",
         [](const LinkedProfile& p) {
             catalogueAt(p.target);
             fs::permissions(p.target, fs::perms::none);
         },
         true, [](const LinkedProfile& p) { return cannotReadAndWrite(p, fs::canonical(p.target)); }},
        // The link cannot be followed there: it is named by its own text.
        {"the user may not enter its folder", "Lumeret/lumeret.sqlite",
         [](const LinkedProfile& p) {
             catalogueAt(p.target);
             fs::permissions(p.target.parent_path(), fs::perms::none);
         },
         true, [](const LinkedProfile& p) { return cannotReadAndWrite(p, p.target); }},
        // The index can be read and written, but not the journal beside it.
        {"the user may not write its folder", "Lumeret/lumeret.sqlite",
         [](const LinkedProfile& p) {
             catalogueAt(p.target);
             fs::permissions(p.target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
         },
         true, cannotWriteItsFolder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LinkedProfile profile {row.target};
        row.make(profile);
        QStringList launcher;
        if (row.asUser) {
            for (const auto& word : fixtures::UnprivilegedFileAccess::launcher()) launcher << QString::fromStdString(word);
            if (!launcher.isEmpty()) fixtures::UnprivilegedFileAccess::handOver({profile.folder.path()});
        }
        expectRefused(profile, row.refusal(profile), launcher);
        // So that the profile can go, also for a user other than the superuser.
        std::error_code ignored;
        fs::permissions(profile.target.parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

// A catalogue kept on another disk opens through its link as it would in the data folder.
TEST(CatalogueLink, ALinkedCatalogueOpens) {
    const LinkedProfile profile {"Lumeret/lumeret.sqlite"};
    catalogueAt(profile.target);
    const fs::path snapshot = profile.folder / "window.png";
    const ChildProcess::Result result = profile.start(snapshot);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_FALSE(QImage(text(snapshot)).isNull()) << "no window";
    EXPECT_EQ(described(profile.link), "link to " + profile.target.string());
    EXPECT_EQ(apptest::answers(profile.target, "SELECT name FROM libraries ORDER BY id;").join(u',').toStdString(), "Effects");
}

// The disk that holds the catalogue, mounted, taken away and mounted again: with it away its mount
// point is a bare folder, where the start makes nothing; once it is back, the next start opens the
// catalogue it holds.
TEST(CatalogueLink, ACatalogueOnADiskThatIsAwayIsNotMadeUnderItsMountPoint) {
    LUMERET_IN_OWN_MOUNTS();
    const LinkedProfile profile {"lumeret.sqlite"};
    const fs::path store = profile.folder / "store";
    catalogueAt(store / "lumeret.sqlite");
    const auto opens = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(fixtures::OwnMounts::bind(store, profile.disk), "");
        const fs::path snapshot = profile.folder / (std::string(when) + ".png");
        const ChildProcess::Result result = profile.start(snapshot);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_FALSE(QImage(text(snapshot)).isNull()) << "no window";
        EXPECT_EQ(apptest::answers(profile.target, "SELECT name FROM libraries ORDER BY id;").join(u',').toStdString(), "Effects");
        ASSERT_EQ(fixtures::OwnMounts::unmount(profile.disk), "");
    };
    opens("mounted");
    ASSERT_TRUE(fs::is_empty(profile.disk));
    expectRefused(profile, missing(profile));
    EXPECT_TRUE(fs::is_empty(profile.disk));
    opens("mounted again");
}

}  // namespace
}  // namespace lumeret
