#include "AppTestSupport.h"

#include "app/LaunchRefusal.h"

#include "catalogue/DatabaseError.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <QFile>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

void writeFile(const fs::path& path, const QByteArray& bytes) {
    QFile file(text(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each refusal that restarting cannot mend is named with the folder or file concerned; any other
// failure keeps the catalogue's general advice. Permissions are judged as an ordinary user's, also
// when the tests run as root.
TEST(LaunchRefusalTest, RefusalsThatRestartingCannotMendAreNamed) {
    const QString newer = QStringLiteral(
        "The sound index was made by a newer version of Lumeret (index format 99; this version reads up to format 8). "
        "Install the newer version of Lumeret to open it.");
    const auto sqlite = [](int code) {
        return std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::prepare, code, code));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        std::exception_ptr error;
        std::function<std::optional<QString>(const fs::path& folder)> expected;
    };
    const std::vector<Case> cases {
        {"index of a newer version", [](const fs::path& f) { fs::create_directories(f); },
         std::make_exception_ptr(DatabaseError::open(newer)), [&](const fs::path&) { return newer; }},
        {"data folder without write access",
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
         },
         sqlite(SQLITE_CANTOPEN),
         [](const fs::path& f) {
             return QStringLiteral("Lumeret cannot write to its data folder \u201C") + text(f) +
                    QStringLiteral("\u201D. Give your user write access to it, then open Lumeret again.");
         }},
        {"data folder that cannot be made",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::permissions(f.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         std::make_exception_ptr(std::runtime_error("Could not create the folder")),
         [](const fs::path& f) {
             return QStringLiteral("Lumeret cannot create its data folder \u201C") + text(f) + QStringLiteral("\u201D because \u201C") +
                    text(f.parent_path()) +
                    QStringLiteral("\u201D cannot be written. Give your user write access to it, then open Lumeret again.");
         }},
        {"file in the data folder's place", [](const fs::path& f) { writeFile(f, "x"); }, sqlite(SQLITE_CANTOPEN),
         [](const fs::path& f) {
             return QStringLiteral("Lumeret cannot use its data folder \u201C") + text(f) +
                    QStringLiteral("\u201D: something else has its name. Move that elsewhere, then open Lumeret again.");
         }},
        {"file that is no database",
         [](const fs::path& f) {
             fs::create_directories(f);
             writeFile(f / "lumeret.sqlite", QByteArray("not a catalogue ").repeated(100));
         },
         sqlite(SQLITE_NOTADB),
         [](const fs::path& f) {
             return QStringLiteral("\u201C") + text(f / "lumeret.sqlite") +
                    QStringLiteral("\u201D is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
         }},
        {"folder in the index's place", [](const fs::path& f) { fs::create_directories(f / "lumeret.sqlite" / "keep"); },
         sqlite(SQLITE_CANTOPEN),
         [](const fs::path& f) {
             return QStringLiteral("\u201C") + text(f / "lumeret.sqlite") +
                    QStringLiteral("\u201D is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
         }},
        // A failing disk may mend: the general advice stays.
        {"read failure of a sound index",
         [](const fs::path& f) {
             fs::create_directories(f);
             writeFile(f / "lumeret.sqlite", "SQLite format 3");
         },
         sqlite(SQLITE_IOERR), [](const fs::path&) { return std::nullopt; }},
        {"unreadable catalogue file",
         [](const fs::path& f) {
             fs::create_directories(f);
             writeFile(f / "lumeret.sqlite", "SQLite format 3");
             fs::permissions(f / "lumeret.sqlite", fs::perms::none);
         },
         sqlite(SQLITE_CANTOPEN), [](const fs::path&) { return std::nullopt; }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fixtures::TempDir dir("lumeret-refusal");
        const fs::path folder = dir / "home" / "Application Support";
        fs::create_directories(dir / "home");
        item.make(folder);
        std::optional<QString> said;
        {
            fixtures::UnprivilegedFileAccess asUser({dir.path()});
            said = LaunchRefusal::explain(item.error, text(folder));
        }
        EXPECT_EQ(said, item.expected(folder));
        std::error_code ignored;
        fs::permissions(dir / "home", fs::perms::owner_all, ignored);
        fs::permissions(folder, fs::perms::owner_all, ignored);
    }
}

}  // namespace
}  // namespace lumeret
