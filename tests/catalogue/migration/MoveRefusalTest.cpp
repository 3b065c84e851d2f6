/*
 * Checks the sentences a user reads when a file step is refused, and that the shell command
 * offered in one of them does what it says. The first test hands prepared errors to
 * MoveRefusal::fromFileSystem and compares whole messages. The second asks
 * MoveRefusal::accessRefusal about a folder owned by root, then runs the command found in its
 * answer and looks at the owners on disk. Both set up their folders first and ask under an
 * UnprivilegedFileAccess guard, because root's own access would not be refused by the permission
 * bits or the owner.
 */
#include "catalogue/migration/internal/MoveRefusal.h"

#include "fixtures/GivenCommand.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// What the user reads for each answer of the file system: the folder refusing this user when one of
// those the step needs does, a mount point that cannot be moved, else the path with the system's words.
TEST(MoveRefusal, EachRefusalNamesWhatIsInTheWay) {
    fixtures::TempDir folder{"lumeret-move-refusal"};
    const fs::path open = folder / "open";
    const fs::path closed = folder / "closed";
    fs::create_directories(open);
    fs::create_directories(closed);
    // Replacing the mode with the owner's execute bit alone leaves a folder that can be entered
    // but neither listed nor written, so it serves both the write case and the read case.
    fs::permissions(closed, fs::perms::owner_exec, fs::perm_options::replace);
    const QString path = q(open / "Quillmet");
    const QString quoted = QStringLiteral("\u201C") + path + QStringLiteral("\u201D");
    const QString again = QStringLiteral(", then open Lumeret again.");
    using Step = MoveRefusal::Step;
    // The same path goes into each case, while the folders differ: they decide whether the message
    // names a closed folder or falls back to the path with the system's words.
    const struct {
        const char* name;
        NativeError error;
        Step step;
        QStringList folders;
        QString said;
    } cases[] = {
        {"a move refused as the folder is a mount point", NativeError::fileWrite(EBUSY), Step::move, {q(open)},
         quoted + QStringLiteral(" cannot be moved because it is a mount point. Copy its contents into a plain folder, "
                                 "unmount it and put that folder in its place") + again},
        {"a removal refused as busy", NativeError::fileWrite(EBUSY), Step::remove, {q(open)},
         quoted + QStringLiteral(" cannot be removed: Device or resource busy. Mend that") + again},
        {"a write refused, the second folder closed to the user", NativeError::fileWrite(EACCES), Step::write,
         {q(open), q(closed)},
         QStringLiteral("The folder \u201C") + q(closed) + QStringLiteral("\u201D cannot be written. Give your user write "
                                                                           "access to it") + again},
        {"a listing refused, the folder closed to the user", NativeError::fileRead(EACCES), Step::read, {q(closed)},
         QStringLiteral("The folder \u201C") + q(closed) + QStringLiteral("\u201D cannot be read. Give your user read "
                                                                           "access to it") + again},
        {"a removal not permitted in folders open to the user", NativeError::posix(EPERM), Step::remove, {q(open)},
         quoted + QStringLiteral(" cannot be removed: Operation not permitted. Mend that") + again},
        {"a read failing on the disk", NativeError::fileRead(EIO), Step::read, {q(open)},
         quoted + QStringLiteral(" cannot be read: Input/output error. Mend that") + again},
        {"a failure without a system error", NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown,
                                                         QStringLiteral("The disk went away")),
         Step::move, {q(open)}, quoted + QStringLiteral(" cannot be moved: The disk went away. Mend that") + again},
    };
    // Created after the folders, whose setup needs the process's own rights, and before the loop,
    // which needs them refused. Being declared after the temporary folder, it is also destroyed
    // before it.
    const fixtures::UnprivilegedFileAccess asUser({folder.path()});
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Compared as std::string so that a mismatch prints as readable text.
        EXPECT_EQ(MoveRefusal::fromFileSystem(item.error, item.step, path, item.folders).errorDescription->toStdString(),
                  item.said.toStdString());
    }
}

// A folder a run under sudo left is named with its owner and the one command that gives it back, the
// folder quoted as one word whatever it is called: pasted into a shell as given, the command gives
// that folder and everything in it back, and nothing else.
TEST(MoveRefusal, AFolderOfAnotherUserIsNamedWithTheOneCommandThatGivesItBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    fixtures::TempDir folder{"lumeret-move-refusal"};
    // Only what exists now is handed over. The folders created below are made by root and stay
    // root's, which gives a folder of another user inside one that is the user's own.
    fixtures::UnprivilegedFileAccess::handOver({folder.path()});
    // Each part of the name upsets a careless quoting: the apostrophe ends a single-quoted word,
    // the double quotes end a double-quoted one, the spaces split it, $(...) runs a command, and
    // -x looks like an option.
    const fs::path theirs = folder / "it's \"theirs\" $(touch pwned) -x";
    // This is the other folder's name up to its first space, so a command split there could reach
    // it.
    const fs::path beside = folder / "it's";
    fs::create_directories(theirs / "inside");
    fs::create_directories(beside);
    {
        std::ofstream(theirs / "inside" / "file") << "kept";
    }
    // The guard lives only inside the lambda, so the command further down runs with root's rights
    // again. Without a refusal the result is "none", which fails the comparison instead of
    // dereferencing an empty value.
    const std::string said = [&] {
        const fixtures::UnprivilegedFileAccess asUser({});
        const auto refusal = MoveRefusal::accessRefusal(q(theirs), W_OK | X_OK, q(theirs));
        return refusal ? refusal->errorDescription->toStdString() : std::string("none");
    }();
    // Inside single quotes a shell takes all characters literally except the quote itself, so it's
    // becomes 'it'\''s': close, add an escaped quote, reopen.
    EXPECT_EQ(said, "The folder \u201C" + theirs.string() +
                        "\u201D belongs to another user (root), so Lumeret cannot write to it. Give it back to your user "
                        "with \u201Csudo chown -R \"$USER\": '" + folder.path().string() +
                        "/it'\\''s \"theirs\" $(touch pwned) -x'\u201D, then open Lumeret again.");
    ASSERT_EQ(fixtures::runGivenSudoCommand(said), 0);
    // The folder, a folder in it and a file below that show that the change of owner reaches all
    // the way down.
    for (const fs::path& given : {theirs, theirs / "inside", theirs / "inside" / "file"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(given.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, fixtures::UnprivilegedFileAccess::userID) << given;
    }
    // The neighbour must still be root's, or the command touched more than it named.
    struct stat info {};
    ASSERT_EQ(::lstat(beside.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    // A relative name, so this looks in the test's working directory, where a touch run from there
    // would have left its file.
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace lumeret
