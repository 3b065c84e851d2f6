/*
 * Each case builds a data folder in one particular bad state, hands LaunchRefusal::explain a
 * made-up launch error with that folder, and compares the answer with the exact sentence the user
 * should read, or with no answer where the general advice applies. Most tests are tables of Case
 * run by expectRefusals, which makes a fresh folder per case and judges it with an ordinary user's
 * rights. The read-only test instead runs in child processes with mounts of their own, and the
 * start-up window test drives a whole launch to see how a refusal is shown. Paths are built while
 * a case runs, since the temporary folder's name is not known before.
 */
#include "AppTestProfile.h"
#include "fixtures/Snapshots.h"
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/LaunchRefusal.h"

#include "catalogue/DatabaseError.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/Spawn.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The folder above `path` must be there already. A failed open ends only this helper, not the test
// that called it; the bytes reach the disk when `file` closes on return.
void writeFile(const fs::path& path, const QByteArray& bytes) {
    QFile file(text(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The one code fills both code arguments. No database is opened: a case chooses its error freely
// and arranges the files separately.
std::exception_ptr sqlite(int code) { return std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::prepare, code, code)); }

// One state of the disk and the answer it should get. `make` receives the data folder's path, with
// the folder above it made but not the data folder itself; `expected` receives the same path after
// judging, and gives nullopt where no refusal should be named.
struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    std::exception_ptr error;
    std::function<std::optional<QString>(const fs::path& folder)> expected;
    // The catalogue belongs to a user other than the one whose permissions apply.
    bool catalogueOfAnotherUser = false;
};

// A catalogue file with these permissions.
std::function<void(const fs::path&)> catalogueFile(fs::perms permissions) {
    // `permissions` is captured by value because the returned function runs long after this call
    // has ended.
    return [permissions](const fs::path& f) {
        fs::create_directories(f);
        writeFile(f / "lumeret.sqlite", "SQLite format 3");
        // Rights are narrowed last: with fs::perms::none already set, an ordinary user could not
        // open the file to write it.
        fs::permissions(f / "lumeret.sqlite", permissions);
    };
}

// Has the signature of Case::expected, so that tables can name it directly. The wording is the
// same whether reading or only writing is denied.
std::optional<QString> cannotReadAndWrite(const fs::path& f) {
    return QStringLiteral("Lumeret cannot read and write its sound index \u201C") + text(f / "lumeret.sqlite") +
           QStringLiteral("\u201D. Give your user read and write access to it, then open Lumeret again.");
}

// Each case on a fresh data folder, judged with an ordinary user's permissions.
void expectRefusals(const std::vector<Case>& cases) {
    // Asked once, before any case takes on an ordinary user's rights, since it decides whether
    // there are files to hand over.
    const bool root = ::geteuid() == 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(!item.catalogueOfAnotherUser || root) << "only the superuser can give a file to someone else";
        // A new folder for every case, removed at the end of its turn, so that links, files and
        // rights left by one case cannot affect the next.
        fixtures::TempDir dir("lumeret-refusal");
        const fs::path folder = dir / "home" / "Application Support";
        // Only the folder above is made. A case is thereby free to put a folder, a file, a link or
        // nothing at all in the data folder's place.
        fs::create_directories(dir / "home");
        item.make(folder);
        // Must follow `make`, so that what the case has just created is included, and precede the
        // change of owner below, which singles out the catalogue file as the one thing that stays
        // with the superuser.
        if (root) fixtures::UnprivilegedFileAccess::handOver({dir.path()});
        if (item.catalogueOfAnotherUser) {
            ASSERT_EQ(::lchown((folder / "lumeret.sqlite").c_str(), 0, 0), 0);
        }
        // Declared outside the block so that only the judging happens with reduced rights; the
        // comparison and the clean-up after it have the test's own rights back.
        std::optional<QString> said;
        {
            fixtures::UnprivilegedFileAccess asUser({});
            said = LaunchRefusal::explain(item.error, text(folder));
        }
        // Compares optionals: nullopt equals only nullopt, so a case expecting the general advice
        // fails on any sentence, and the reverse.
        EXPECT_EQ(said, item.expected(folder));
        // Few cases make all four paths below. With an error code, a path that is not there is
        // passed over instead of throwing.
        std::error_code ignored;
        // Rights are given back so that the temporary folder can be emptied. The folder above
        // comes first, because nothing inside it can be reached while it may not be entered. The
        // two `elsewhere` folders are the link targets used by the tests further down.
        fs::permissions(dir / "home", fs::perms::owner_all, ignored);
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::permissions(dir / "elsewhere", fs::perms::owner_all, ignored);
        fs::permissions(dir / "home" / "elsewhere", fs::perms::owner_all, ignored);
    }
}

// Each refusal that restarting cannot mend is named with the folder or file concerned; any other
// failure keeps the catalogue's general advice. Permissions are judged as an ordinary user's, also
// when the tests run as root.
TEST(LaunchRefusalTest, RefusalsThatRestartingCannotMendAreNamed) {
    // Given to DatabaseError::open and expected back word for word: this error already says what
    // to do, so the state of the folder adds nothing.
    const QString newer = QStringLiteral(
        "The sound index was made by a newer version of Lumeret (index format 99; this version reads up to format 8). "
        "Install the newer version of Lumeret to open it.");
    const std::vector<Case> cases {
        {"index of a newer version", [](const fs::path& f) { fs::create_directories(f); },
         std::make_exception_ptr(DatabaseError::open(newer)), [&](const fs::path&) { return newer; }},
        {"data folder without write access",
         [](const fs::path& f) {
             fs::create_directories(f);
             // Read and search rights stay, so the folder can be listed and entered but nothing
             // can be created in it. The case is thus about writing alone.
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
             // The data folder is never made here; it is the folder above that refuses. The
             // expected sentence therefore names both, the one wanted and the one in the way.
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
             // 16 characters a hundred times make 1600 bytes, well past the 100-byte header of an
             // SQLite database, so the file is wrong in its content and not merely cut short.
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
             // The same words as for a file that is no database, although the error here is
             // SQLITE_CANTOPEN: what stands in the index's place decides, not the code alone.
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
        // SQLite says only that it cannot open the file.
        {"unreadable catalogue file", catalogueFile(fs::perms::none), sqlite(SQLITE_CANTOPEN), cannotReadAndWrite},
        {"catalogue file without write access", catalogueFile(fs::perms::owner_read), sqlite(SQLITE_READONLY),
         cannotReadAndWrite},
    };
    expectRefusals(cases);
}

// A data folder, or a folder above it, that is a symbolic link to a folder is that folder: its rights
// count, and it is named with where it leads. Only what truly is no folder, or a link that leads to
// none, is in the way, in words that say what it is; removing a link leaves what it leads to alone.
TEST(LaunchRefusalTest, ALinkToAFolderIsThatFolder) {
    // Beside the data folder, or beside the folder above it.
    const auto elsewhere = [](const fs::path& f) { return f.parent_path() / "elsewhere"; };
    // For a data folder dir/home/Application Support this gives dir/elsewhere, while `elsewhere`
    // gives dir/home/elsewhere. The first must lie outside `home`, because `home` itself is
    // replaced by a link in the cases that use it.
    const auto elsewhereAbove = [](const fs::path& f) { return f.parent_path().parent_path() / "elsewhere"; };
    const auto quoted = [](const fs::path& p) { return QStringLiteral("\u201C") + text(p) + QStringLiteral("\u201D"); };
    const auto removeLink = [](const fs::path& p) {
        return QStringLiteral("\u201Crm '") + text(p) + QStringLiteral("'\u201D");
    };
    const auto readOnly = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); };
    // The folder above the data folder replaced by a link to `target`.
    const auto linkAbove = [](const fs::path& f, const fs::path& target) {
        // fs::remove takes away a folder only when it is empty, which holds as long as the case
        // has put nothing in it before. A link cannot be made while the folder still has the name.
        fs::remove(f.parent_path());
        fs::create_directory_symlink(target, f.parent_path());
    };
    // The first case is the counterpart of the rest: a link to a folder with full rights is
    // nothing to complain of, so the general advice stays even though the error is
    // SQLITE_CANTOPEN.
    const std::vector<Case> cases {
        {"data folder that is a link to a folder",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             fs::create_directory_symlink(elsewhere(f), f);
         },
         sqlite(SQLITE_CANTOPEN), [](const fs::path&) { return std::nullopt; }},
        {"data folder that is a link to a folder without write access",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             fs::create_directory_symlink(elsewhere(f), f);
             // The rights are taken from the folder the link leads to, as those are the ones that
             // count when something is created through the link.
             readOnly(elsewhere(f));
         },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) {
             // The link is named as the user knows it, its target in canonical form, since the
             // temporary folder may itself be reached through a link.
             return QStringLiteral("Lumeret cannot write to its data folder ") + quoted(f) + QStringLiteral(" (a symbolic link to ") +
                    quoted(fs::canonical(elsewhere(f))) + QStringLiteral("). Give your user write access to it, then open Lumeret again.");
         }},
        {"data folder that is a link to a file",
         [&](const fs::path& f) {
             writeFile(elsewhere(f), "kept");
             fs::create_symlink(elsewhere(f), f);
         },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) {
             // The target is a file holding "kept": the advice is to remove the link, not to move
             // anything, so that file is left as it is.
             return QStringLiteral("Lumeret cannot use its data folder ") + quoted(f) + QStringLiteral(": it is a symbolic link to ") +
                    quoted(fs::canonical(elsewhere(f))) + QStringLiteral(", which is not a folder. Remove the link with ") +
                    removeLink(f) + QStringLiteral(", then open Lumeret again.");
         }},
        {"data folder that is a link leading nowhere", [&](const fs::path& f) { fs::create_directory_symlink("elsewhere", f); },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) {
             // The link holds the bare name "elsewhere", which is resolved from the folder the
             // link is in, so the sentence must show the full path dir/home/elsewhere.
             // fs::canonical cannot be used for it: it throws for a path that does not exist.
             return QStringLiteral("Lumeret cannot use its data folder ") + quoted(f) + QStringLiteral(": it is a symbolic link to ") +
                    quoted(elsewhere(f)) + QStringLiteral(", which does not exist. Make the folder it leads to, or remove the link with ") +
                    removeLink(f) + QStringLiteral(", then open Lumeret again.");
         }},
        {"data folder to be made in a link to a folder without write access",
         [&](const fs::path& f) {
             fs::create_directories(elsewhereAbove(f));
             linkAbove(f, elsewhereAbove(f));
             readOnly(elsewhereAbove(f));
         },
         std::make_exception_ptr(std::runtime_error("Could not create the folder")),
         [&](const fs::path& f) {
             // Three paths take part: the data folder that is wanted, the folder above it, which
             // is the link, and the folder behind that link, whose rights are lacking.
             return QStringLiteral("Lumeret cannot create its data folder ") + quoted(f) + QStringLiteral(" because ") +
                    quoted(f.parent_path()) + QStringLiteral(" (a symbolic link to ") + quoted(fs::canonical(elsewhereAbove(f))) +
                    QStringLiteral(") cannot be written. Give your user write access to it, then open Lumeret again.");
         }},
        {"data folder to be made where a file has the name of the folder above",
         [&](const fs::path& f) {
             // The empty folder gives way to a file of the same name, so no data folder can ever
             // be made beneath it.
             fs::remove(f.parent_path());
             writeFile(f.parent_path(), "kept");
         },
         std::make_exception_ptr(std::runtime_error("Could not create the folder")),
         [&](const fs::path& f) {
             return QStringLiteral("Lumeret cannot create its data folder ") + quoted(f) + QStringLiteral(" because ") +
                    quoted(f.parent_path()) + QStringLiteral(" is not a folder. Move that elsewhere, then open Lumeret again.");
         }},
        {"data folder to be made in a link leading nowhere", [&](const fs::path& f) { linkAbove(f, elsewhereAbove(f)); },
         std::make_exception_ptr(std::runtime_error("Could not create the folder")),
         [&](const fs::path& f) {
             // The command to remove the link names the folder above, not the data folder, because
             // that is where the link is.
             return QStringLiteral("Lumeret cannot create its data folder ") + quoted(f) + QStringLiteral(" because ") +
                    quoted(f.parent_path()) + QStringLiteral(" is a symbolic link to ") + quoted(elsewhereAbove(f)) +
                    QStringLiteral(", which does not exist. Make the folder it leads to, or remove the link with ") +
                    removeLink(f.parent_path()) + QStringLiteral(", then open Lumeret again.");
         }},
    };
    expectRefusals(cases);
}

// A catalogue kept on another disk and linked back is the user's catalogue, judged where the link
// leads: with its disk away the refusal says so, naming the link and where it leads, and asks for the
// disk, never to move the catalogue aside; one the user may not read asks for rights.
TEST(LaunchRefusalTest, ACatalogueKeptElsewhereIsJudgedWhereItsLinkLeads) {
    const auto elsewhere = [](const fs::path& f) { return f.parent_path() / "elsewhere"; };
    const auto quoted = [](const fs::path& p) { return QStringLiteral("\u201C") + text(p) + QStringLiteral("\u201D"); };
    // The catalogue's place made a link to `target`, in a data folder that is there.
    const auto linkTo = [](const fs::path& f, const fs::path& target) {
        // The data folder is a real one with full rights, which leaves the link as the only thing
        // to judge. A symbolic link can be made whether or not its target exists.
        fs::create_directories(f);
        fs::create_symlink(target, f / "lumeret.sqlite");
    };
    // `why` brings its own leading comma and `whatToDo` has no full stop, so the parts join as "…,
    // which does not exist. Mount the disk that holds it, then open Lumeret again."
    const auto cannotOpen = [&](const fs::path& f, const fs::path& target, const QString& why, const QString& whatToDo) {
        return QStringLiteral("Lumeret cannot open its sound index ") + quoted(f / "lumeret.sqlite") +
               QStringLiteral(": it is a symbolic link to ") + quoted(target) + why + QStringLiteral(". ") + whatToDo +
               QStringLiteral(", then open Lumeret again.");
    };
    // Hides the function of the same name above within this test; this one also tells where the
    // link leads.
    const auto cannotReadAndWrite = [&](const fs::path& f, const fs::path& target) {
        return QStringLiteral("Lumeret cannot read and write its sound index ") + quoted(f / "lumeret.sqlite") +
               QStringLiteral(" (a symbolic link to ") + quoted(target) +
               QStringLiteral("). Give your user read and write access to it, then open Lumeret again.");
    };
    const QString mount = QStringLiteral("Mount the disk that holds it");
    const std::vector<Case> cases {
        {"link into a folder that is not there",
         [&](const fs::path& f) { linkTo(f, elsewhere(f) / "Lumeret" / "lumeret.sqlite"); }, sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) -> std::optional<QString> {
             // Here even the folder `Lumeret` on the way to the target is missing. The full target
             // is still what the sentence names, not the first part that is absent.
             return cannotOpen(f, elsewhere(f) / "Lumeret" / "lumeret.sqlite", QStringLiteral(", which does not exist"), mount);
         }},
        {"link into a bare mount point",
         [&](const fs::path& f) {
             // The folder is there but empty, which is how a mount point looks while its disk is
             // away. The advice must be the same as when the folder is missing too.
             fs::create_directories(elsewhere(f));
             linkTo(f, elsewhere(f) / "lumeret.sqlite");
         },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) -> std::optional<QString> {
             return cannotOpen(f, elsewhere(f) / "lumeret.sqlite", QStringLiteral(", which does not exist"), mount);
         }},
        {"link to a catalogue without read access",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             writeFile(elsewhere(f) / "lumeret.sqlite", "SQLite format 3");
             fs::permissions(elsewhere(f) / "lumeret.sqlite", fs::perms::none);
             linkTo(f, elsewhere(f) / "lumeret.sqlite");
         },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) -> std::optional<QString> {
             // Only the folder is made canonical and the file's name added after. That needs no
             // right to read the file itself.
             return cannotReadAndWrite(f, fs::canonical(elsewhere(f)) / "lumeret.sqlite");
         }},
        {"link into a folder the user may not enter",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             writeFile(elsewhere(f) / "lumeret.sqlite", "SQLite format 3");
             // Without rights on the folder nothing inside it can be looked up, not even whether
             // the catalogue exists. The expected sentence therefore gives the target as the link
             // states it, not in canonical form, and asks for rights instead of a disk.
             fs::permissions(elsewhere(f), fs::perms::none);
             linkTo(f, elsewhere(f) / "lumeret.sqlite");
         },
         sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) -> std::optional<QString> { return cannotReadAndWrite(f, elsewhere(f) / "lumeret.sqlite"); }},
        {"link that leads to itself", [&](const fs::path& f) { linkTo(f, "lumeret.sqlite"); }, sqlite(SQLITE_CANTOPEN),
         [&](const fs::path& f) -> std::optional<QString> {
             // The link's target is its own name in its own folder, so following it never ends and
             // the system reports ELOOP. The reason is taken from strerror here as well, so that
             // the comparison does not depend on the system's wording.
             return cannotOpen(f, f / "lumeret.sqlite",
                               QStringLiteral(", which cannot be followed: ") + QString::fromLocal8Bit(std::strerror(ELOOP)),
                               QStringLiteral("Mend that"));
         }},
        {"link to another program's file",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             writeFile(elsewhere(f) / "notes.sqlite", QByteArray("not a catalogue ").repeated(100));
             // The target has another name than the link, so the sentence shows whether both are
             // told apart: lumeret.sqlite as the link, notes.sqlite as the file behind it.
             linkTo(f, elsewhere(f) / "notes.sqlite");
         },
         sqlite(SQLITE_NOTADB),
         [&](const fs::path& f) -> std::optional<QString> {
             return quoted(f / "lumeret.sqlite") + QStringLiteral(" (a symbolic link to ") +
                    quoted(fs::canonical(elsewhere(f)) / "notes.sqlite") +
                    QStringLiteral(") is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
         }},
        // A failing disk may mend: the general advice stays.
        {"read failure of a linked catalogue",
         [&](const fs::path& f) {
             fs::create_directories(elsewhere(f));
             writeFile(elsewhere(f) / "lumeret.sqlite", "SQLite format 3");
             linkTo(f, elsewhere(f) / "lumeret.sqlite");
         },
         sqlite(SQLITE_IOERR), [](const fs::path&) -> std::optional<QString> { return std::nullopt; }},
    };
    expectRefusals(cases);
}

// A catalogue file left by another user: only the superuser can give a file to someone else, so a run
// as anyone else skips it.
TEST(LaunchRefusalTest, ACatalogueFileOfAnotherUserIsNamed) {
    // Skipping ends the test here; without it expectRefusals would fail on its own check for the
    // superuser.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give a file to another user";
    // The file's mode grants its owner both reading and writing, so nothing but the ownership
    // stands in the way. The final `true` makes expectRefusals give the file to user 0 after the
    // handover.
    expectRefusals({{"catalogue file of another user", catalogueFile(fs::perms::owner_read | fs::perms::owner_write),
                     sqlite(SQLITE_CANTOPEN), cannotReadAndWrite, true}});
}

// The start-up window shows a refusal as written: a path named "<b>x</b>" or "a&lt;b" is no markup,
// so the file it names is the one meant.
TEST(LaunchRefusalTest, TheStartupWindowShowsTheRefusalAsWritten) {
    apptest::InProcessProfile profile;
    // The slash in "</b>" also separates folders: on disk this is a folder "<b>x<" holding "b>
    // a&lt;b". The path written out still contains the whole tag and the entity, which is what the
    // window has to show.
    const fs::path root = profile.folder / "<b>x</b> a&lt;b" / "root";
    ::setenv("LUMERET_TEST_DATA_ROOT", root.c_str(), 1);
    // Comes after the variable is set and before the launch, so that the profile is worked out
    // from the new root.
    RuntimeProfile::resetForTesting();
    const fs::path support = root / "Application Support";
    // A folder in the catalogue's place gives the launch a refusal that names the path. The call
    // also makes every folder above it, the data folder included.
    fs::create_directories(support / "lumeret.sqlite" / "keep");
    // Declared before the override and the delegate, so it outlives both: locals are destroyed in
    // reverse order.
    DiagnosticStore store {support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore {store};
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QWidget* panel = delegate.startupErrorPanel();
    ASSERT_TRUE(panel);
    QStringList shown;
    bool markup = false;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        // The accessible name is what a screen reader would speak, so the path is checked in that
        // form too. A label without an accessible interface leaves a marker in the list, which
        // shows up in the failure message.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        shown << (read ? read->text(QAccessible::Name) : QStringLiteral("(not readable)"));
        // Demands PlainText outright: with Qt's automatic format, a text that looks like HTML
        // would be rendered as such. One label with another format is enough to fail the check
        // after the loop.
        markup = markup || label->textFormat() != Qt::PlainText;
    }
    const QString refusal = QStringLiteral("\u201C") + text(support / "lumeret.sqlite") + QStringLiteral("\u201D is not a sound index.");
    const std::string seen = shown.join(u'|').toStdString();
    // The filter finds labels that contain the refusal's first sentence, so advice may follow it
    // in the same label. Exactly one is wanted: none would mean the path was altered, two that it
    // is said twice.
    EXPECT_EQ(shown.filter(refusal).size(), 1) << seen;
    EXPECT_FALSE(markup) << seen;
    EXPECT_TRUE(panel->grab().save(fixtures::snapshotPath(QStringLiteral("startup-refusal-panel-as-written.png"))));
    panel->close();
    delegate.applicationWillTerminate();
    // The shared presenter points at the local `alerts`, so it is let go before this function
    // ends.
    AlertPresenter::setShared(nullptr);
}

// Runs `body` in a child process with mounts of its own, so that it can mount a file system read-only
// without touching this machine's; what the body says comes back, or nothing where this system does not
// let the process have its own mounts.
std::optional<std::string> withOwnMounts(const std::function<std::string()>& body) {
    // An exit status the child uses for nothing else: 0 means the text was written, 1 that it was
    // not. Only this one becomes nullopt, which callers take as a reason to skip; other failures
    // come back as text and fail the comparison.
    constexpr int noNamespace = 77;
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child process";
    }
    // The child leaves through _exit on each path written here, so it never returns into the test
    // runner or repeats the parent's exit handlers and destructors.
    if (child == 0) {
        ::close(channel[0]);
        // A new mount namespace starts as a copy whose mounts may still pass changes on to the
        // original. Marking everything from "/" down as private stops that, and must come before
        // `body` mounts anything.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(noNamespace);
        }
        const std::string said = body();
        const bool written = ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    // Read to the end before waiting: a child blocked on a full pipe would never exit. The
    // parent's own writing end has to be closed by then, or the end would never come.
    const std::string said = fixtures::readToEnd(channel[0]);
    ::close(channel[0]);
    int status = 0;
    // A signal can interrupt the wait; only then is it tried again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the general check, which would otherwise report this status as a failure. A
    // child killed by a signal has not exited, so it counts as failed below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == noNamespace) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return said;
}

// Mounts `path` (a folder or a file) again on itself, read-only; an empty text, or why not.
std::string mountReadOnly(const fs::path& path) {
    // Two calls are needed, because a plain bind mount takes no read-only flag; it is set by
    // remounting the bind. Binding the path on itself confines the change to that path, which must
    // exist.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return std::string("cannot mount read-only: ") + std::strerror(errno);
    }
    return {};
}

// On a file system mounted read-only, write access is no help: the refusal names the file system.
TEST(LaunchRefusalTest, ReadOnlyFileSystemIsNamed) {
    const QString remount = QStringLiteral(": it is on a read-only file system. Remount that file system read-write, then open Lumeret again.");
    // Plain values suffice here, unlike in the outer Case this one hides: all cases share one
    // temporary folder whose path is known before the table is built.
    struct Case {
        const char* name;
        fs::path folder;        // the data folder, under the test's folder
        fs::path readOnly;      // what is mounted read-only
        std::exception_ptr error;
        QString expected;
    };
    // Sharing the folder is possible because each mount exists only in its child process, so the
    // next case finds everything writable again.
    fixtures::TempDir dir("lumeret-refusal");
    const fs::path mounted = dir / "mounted";
    const fs::path home = dir / "home" / "Application Support";
    fs::create_directories(mounted / "Application Support");
    fs::create_directories(home);
    writeFile(home / "lumeret.sqlite", "SQLite format 3");
    // In the second case neither `new` nor the data folder in it exists, so the sentence must name
    // `mounted`, the nearest folder that does. In the third only the file is mounted read-only,
    // while its folder stays writable.
    const std::vector<Case> cases {
        {"data folder", mounted / "Application Support", mounted,
         std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::open, SQLITE_CANTOPEN, SQLITE_CANTOPEN)),
         QStringLiteral("Lumeret cannot write to its data folder \u201C") + text(mounted / "Application Support") +
             QStringLiteral("\u201D") + remount},
        {"data folder to be made", mounted / "new" / "Application Support", mounted,
         std::make_exception_ptr(std::runtime_error("Could not create the folder")),
         QStringLiteral("Lumeret cannot create its data folder \u201C") + text(mounted / "new" / "Application Support") +
             QStringLiteral("\u201D because \u201C") + text(mounted) + QStringLiteral("\u201D cannot be written") + remount},
        {"catalogue file", home, home / "lumeret.sqlite",
         std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::execute, SQLITE_READONLY, SQLITE_READONLY)),
         QStringLiteral("Lumeret cannot read and write its sound index \u201C") + text(home / "lumeret.sqlite") +
             QStringLiteral("\u201D") + remount},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto said = withOwnMounts([&] {
            // A failed mount is returned as the answer, so its reason appears in the comparison
            // instead of being lost in the child.
            if (std::string failure = mountReadOnly(item.readOnly); !failure.empty()) return failure;
            // Only text passes through the pipe, so a missing refusal is given words of its own
            // and stays distinct from the nullopt that means no mounts. No ordinary user's rights
            // are needed for the judging: a read-only mount refuses the superuser's writes too.
            return LaunchRefusal::explain(item.error, text(item.folder)).value_or(QStringLiteral("(general advice)")).toStdString();
        });
        if (!said) GTEST_SKIP() << "this system does not let a process mount file systems of its own";
        EXPECT_EQ(*said, item.expected.toStdString());
    }
}

}  // namespace
}  // namespace lumeret
