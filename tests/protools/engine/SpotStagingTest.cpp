// Permission-safe staging copies and the temporaries a spot leaves behind.
#include "SpotEngineTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/SharedTemporaryFolder.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "protools/engine/SpotStaging.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Checks how PTSLSpotStaging copies a file into a container of its own, when such a container may
// be deleted after an error, and which old ones the sweep removes. Staging tests work in a root
// inside a fresh temporary folder and compare modes, bytes and UMIDs of source and copy. Sweep
// tests fill their containers first and set the age afterwards, because adding an entry renews a
// folder's modification time. Tests that need files of several users run as root and are skipped
// otherwise.
mode_t modeOf(const fs::path& path) {
    // Zeroed, so a path that cannot be examined yields mode 0 and fails a comparison with 0700 or
    // 0600. With lstat a link is reported as itself, not as its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a directory's
    // 040700 becomes 0700.
    return info.st_mode & 07777;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SpotStagingTest : public ::testing::Test {
protected:
    fixtures::TempDir folder{"staging"};
    // Neither "private" nor "Staging" exists at the start, so staging has to create both levels.
    fs::path root() const { return folder / "private" / "Staging"; }
};

TEST_F(SpotStagingTest, StagedCopyIsPrivateToTheUserAndGetsAFreshIdentity) {
    // The colon and the asterisk must not reach the staged name, which is checked below.
    const fs::path source = folder / "Take:1*.wav";
    writeWav(source, 48000, true);
    const QByteArray sourceUMID = umid(source);
    const std::string sourceBytes = contents(source);

    const StagedMedia first = PTSLSpotStaging::stageForProTools(source, std::nullopt, root());
    // The same source is staged twice to show that the copies stay apart: both get the same file
    // name, so the container has to differ.
    const StagedMedia second = PTSLSpotStaging::stageForProTools(source, std::nullopt, root());

    EXPECT_EQ(modeOf(root()), 0700u) << "the missing root is created owner-only";
    EXPECT_EQ(first.container.parent_path(), root());
    EXPECT_NE(first.container, second.container);
    EXPECT_EQ(first.file.filename(), second.file.filename());
    EXPECT_EQ(first.file.parent_path(), first.container);
    EXPECT_EQ(first.file.extension(), ".wav");
    EXPECT_EQ(first.file.filename().string().find_first_of(":*"), std::string::npos);
    EXPECT_EQ(modeOf(first.container), 0700u);
    EXPECT_EQ(modeOf(first.file), 0600u);
    // Needed beside the next check: umid returns nothing without a bext chunk, and an empty value
    // would differ from the source's too.
    EXPECT_FALSE(umid(first.file).isEmpty());
    EXPECT_NE(umid(first.file), sourceUMID);
    // The identity is new for each copy, not derived once from the source.
    EXPECT_NE(umid(first.file), umid(second.file));
    EXPECT_EQ(contents(source), sourceBytes) << "the source is never touched";
}

TEST_F(SpotStagingTest, OverrideNameAndNonWaveCopiedUnchanged) {
    const fs::path source = folder / "notes.aif";
    // Twelve bytes of text, not playable audio; the copy has to match them byte for byte.
    std::ofstream(source) << "FORM....AIFF";
    // The slash in the name must not open a subfolder "Cue"; the file still has to lie directly in
    // its container.
    const StagedMedia staged = PTSLSpotStaging::stageForProTools(source, QStringLiteral("Cue/One.aif"), root());
    EXPECT_EQ(staged.file.parent_path(), staged.container);
    EXPECT_EQ(staged.file.extension(), ".aif");
    EXPECT_EQ(contents(staged.file), contents(source));
}

TEST_F(SpotStagingTest, ExistingRootIsTightenedAndAForeignOneRefused) {
    fs::create_directories(root());
    // Sets exactly 0777, whatever the umask made of the new folder, so the 0700 below can only
    // come from staging.
    fs::permissions(root(), fs::perms::all, fs::perm_options::replace);
    const fs::path source = folder / "a.wav";
    writeWav(source, 48000, false);
    PTSLSpotStaging::stageForProTools(source, std::nullopt, root());
    EXPECT_EQ(modeOf(root()), 0700u);

    // A link in place of the root would let someone else choose where copies land.
    const fs::path elsewhere = folder / "elsewhere";
    // The target is a real directory, so a check that follows links would accept the linked root.
    fs::create_directories(elsewhere);
    const fs::path linked = folder / "linked";
    fs::create_directory_symlink(elsewhere, linked);
    EXPECT_ANY_THROW(PTSLSpotStaging::stageForProTools(source, std::nullopt, linked));
    // Nothing may be left behind through the link, not even an empty container.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SpotStagingTest, CopyFailureRemovesTheContainerAndNamesTheCause) {
    const fs::path missing = folder / "gone.wav";
    try {
        PTSLSpotStaging::stageForProTools(missing, std::nullopt, root());
        // FAIL returns from the test, so the final check is reached only after a PTSLError was
        // caught; an exception of another type escapes and fails the test.
        FAIL() << "staging a missing file succeeded";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::execution);
        // Compared as a prefix, because the cause of the failed copy follows the colon and its
        // wording is not fixed here.
        EXPECT_TRUE(error.text().startsWith(QStringLiteral(
            "Pro Tools could not read the original audio and Lumeret could not prepare a permission-safe copy: ")));
    }
    // is_empty throws for a path that does not exist, so this also shows that the root was created
    // and kept while the container went.
    EXPECT_TRUE(fs::is_empty(root()));
}

TEST(SpotStagingRemoval, KeepsMediaProToolsMayStillRead) {
    // Marks a placement failure after which it is not known what the host did; used by the third
    // case.
    DiagnosticDetails unknownOutcome{{QStringLiteral("host_outcome"), QStringLiteral("unknown")}};
    // Holding the error as an exception_ptr lets unrelated exception types share one table.
    struct Case {
        std::exception_ptr error;
        bool remove;
    };
    // After a cancel, a timeout or an unknown outcome the host may still be reading the file, so
    // it stays. A definite refusal, or an exception that says nothing about the host, lets it go.
    const Case cases[] = {
        {std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools,
                                                   DiagnosticStage::importAudio)),
         false},
        {std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::proTools,
                                                   DiagnosticStage::importAudio)),
         false},
        {std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                                   DiagnosticStage::place, unknownOutcome)),
         false},
        {std::make_exception_ptr(PTSLError::execution(QStringLiteral("Permission denied"))), true},
        {std::make_exception_ptr(PTSLError::rejected(QStringLiteral("bad clip"))), true},
        {std::make_exception_ptr(std::runtime_error("boom")), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PTSLSpotStaging::shouldRemoveRejectedMedia(cases[i].error), cases[i].remove) << "case " << i;
}

TEST_F(SpotStagingTest, TemporariesAreRemovedUnlessKept) {
    SpotTemporaries temporaries;
    const std::vector<fs::path> folders{folder / "conform", folder / "mp3", folder / "dispatch", folder / "retry"};
    for (const auto& path : folders) {
        fs::create_directories(path);
        std::ofstream(path / "f.wav") << "x";
    }
    temporaries.conformFolder = folders[0];
    temporaries.mp3Container = folders[1];
    temporaries.dispatchStaging = folders[2];
    temporaries.retryStaging = folders[3];
    // Keeping must not make the object forget its paths: the second finish, on the same object,
    // still has to remove all four folders.
    temporaries.finish(true);
    for (const auto& path : folders) EXPECT_TRUE(fs::exists(path / "f.wav"));
    temporaries.finish(false);
    for (const auto& path : folders) EXPECT_FALSE(fs::exists(path));
}

TEST_F(SpotStagingTest, LaunchSweepRemovesOnlyDayOldContainers) {
    const PTSLSpotStaging::SweepLocations locations{folder / "Staging", folder / "SessionConform",
                                                    folder / "SpotImportPlan", folder / "tmp"};
    // Each container was left by an earlier run; only a day's age makes it abandoned: a spot that ended
    // unconfirmed two hours ago may still be imported by Pro Tools.
    const auto make = [](const fs::path& path, std::chrono::hours age) {
        fs::create_directories(path);
        std::ofstream(path / "a.wav") << "x";
        // Set after the file is written, since adding it renews the folder's time. The file inside
        // stays new, so a container's age has to come from the folder itself.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    };
    // 25 hours is just past the one-day limit and 2 hours well inside it. In the temporary folder
    // the name counts as well: "someone-else" is old enough but lacks the lumeret-mp3- prefix, so
    // it stays.
    const struct {
        fs::path path;
        bool swept;
    } cases[] = {
        {make(locations.stagingRoot / "OLD", std::chrono::hours(25)), true},
        {make(locations.stagingRoot / "RECENT", std::chrono::hours(2)), false},
        {make(locations.conformRoot / "OLD", std::chrono::hours(25)), true},
        {make(locations.conformRoot / "RECENT", std::chrono::hours(2)), false},
        {make(locations.importRoot / "OLD", std::chrono::hours(25)), true},
        {make(locations.importRoot / "RECENT", std::chrono::hours(2)), false},
        {make(locations.temporaryRoot / "lumeret-mp3-OLD", std::chrono::hours(25)), true},
        {make(locations.temporaryRoot / "lumeret-mp3-RECENT", std::chrono::hours(2)), false},
        {make(locations.temporaryRoot / "someone-else", std::chrono::hours(25)), false},
    };
    // One for each of the four rows marked as swept.
    EXPECT_EQ(PTSLSpotStaging::sweepAbandonedTemporaries(locations), 4);
    for (const auto& item : cases) {
        EXPECT_EQ(fs::exists(item.path), !item.swept) << item.path;
    }
    EXPECT_TRUE(fs::exists(locations.stagingRoot)) << "the root itself stays";
}

// The temporary folder is shared by every user: a day-old container of another user stays.
TEST_F(SpotStagingTest, LaunchSweepLeavesAnotherUsersContainer) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
    const PTSLSpotStaging::SweepLocations locations{folder / "Staging", folder / "SessionConform",
                                                    folder / "SpotImportPlan", folder / "tmp"};
    const fs::path theirs = locations.temporaryRoot / "lumeret-mp3-THEIRS";
    fs::create_directories(theirs);
    std::ofstream(theirs / "a.wav") << "x";
    fixtures::UnprivilegedFileAccess::handOver({theirs});
    // Age and name would both qualify this container for removal, so its owner is the one thing
    // that keeps it.
    fs::last_write_time(theirs, fs::file_time_type::clock::now() - std::chrono::hours(25));
    // The other three locations were never created, so the sweep also has to cope with roots that
    // do not exist.
    EXPECT_EQ(PTSLSpotStaging::sweepAbandonedTemporaries(locations), 0);
    EXPECT_TRUE(fs::exists(theirs / "a.wav"));
}

// The sweep's locations laid out in a folder shared by every user, the temporary folder itself.
PTSLSpotStaging::SweepLocations sharedLocations(const fixtures::SharedTemporaryFolder& shared) {
    // The temporary root is the shared folder itself, so the other three roots are entries of it
    // too, next to the lumeret-mp3- containers.
    return {shared / "Staging", shared / "SessionConform", shared / "SpotImportPlan", shared.path()};
}

// As root the sweep may remove anything, so it asks whose each entry is, inside its containers too: in a
// container of ours open to everybody, another user's file and folder stay, and so does the container,
// which cannot go while it holds them, open to them as before.
TEST(SpotStagingSweepTest, AsRootAnotherUsersThingsInOurContainersStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "entries of another user can only be made by root";
    const uid_t other = fixtures::UnprivilegedFileAccess::userID;
    fixtures::SharedTemporaryFolder shared;
    const auto locations = sharedLocations(shared);
    shared.folderOf(locations.stagingRoot, 0);
    std::vector<fs::path> containers, theirs, ours;
    // One container below the staging root and one directly in the temporary folder, so both
    // places are checked for ownership inside a container.
    for (const fs::path& container : {locations.stagingRoot / "3F2A9C1E", shared / "lumeret-mp3-OURS"}) {
        containers.push_back(shared.folderOf(container, 0, fs::perms::all));
        ours.push_back(shared.file(container / "a.wav", 0));
        theirs.push_back(shared.file(container / "theirs.wav", other));
        // A file one level down in the other user's own folder shows that the sweep does not
        // descend and delete there.
        theirs.push_back(shared.file(shared.folderOf(container / "theirs", other) / "b.wav", other));
    }
    // Holds nothing of another user, so it is the one container that can go completely.
    const fs::path clean = shared.folderOf(shared / "lumeret-mp3-CLEAN", 0);
    shared.file(clean / "a.wav", 0);
    // Comes after the last entry is made, as a later one would renew its folder's modification
    // time.
    shared.age(std::chrono::hours(25));

    // The two mixed containers lose our files but remain, so they are not counted.
    EXPECT_EQ(PTSLSpotStaging::sweepAbandonedTemporaries(locations), 1);
    EXPECT_FALSE(fixtures::present(clean));
    for (const fs::path& path : ours) EXPECT_FALSE(fixtures::present(path)) << path;
    for (const fs::path& path : theirs) EXPECT_TRUE(fixtures::present(path)) << path;
    for (const fs::path& path : containers) EXPECT_EQ(modeOf(path), 0777u) << path;
}

// An ordinary user may delete anything in a folder open to everybody; the sweep still takes only that
// user's own things from the user's containers, and root's file there stays.
TEST(SpotStagingSweepTest, AsAnOrdinaryUserRootsFileInTheirContainerStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's file in another user's folder can only be made by root";
    const uid_t user = fixtures::UnprivilegedFileAccess::userID;
    fixtures::SharedTemporaryFolder shared;
    const auto locations = sharedLocations(shared);
    // The staging root belongs to the ordinary user here, as do the containers; root adds just one
    // file to each mixed container.
    shared.folderOf(locations.stagingRoot, user);
    std::vector<fs::path> containers, roots, users;
    for (const fs::path& container : {locations.stagingRoot / "3F2A9C1E", shared / "lumeret-mp3-MINE"}) {
        containers.push_back(shared.folderOf(container, user, fs::perms::all));
        users.push_back(shared.file(container / "a.wav", user));
        roots.push_back(shared.file(container / "roots.wav", 0));
    }
    const fs::path clean = shared.folderOf(shared / "lumeret-mp3-CLEAN", user);
    shared.file(clean / "a.wav", user);
    shared.age(std::chrono::hours(25));

    // Setup and checks run as root, while the sweep alone runs under the user's ID, so ownership
    // is judged from that user's side.
    EXPECT_EQ(fixtures::UnprivilegedFileAccess::runAsUser(
                  [&] { return PTSLSpotStaging::sweepAbandonedTemporaries(locations); }),
              1);
    EXPECT_FALSE(fixtures::present(clean));
    // The user's own files go even though root's file keeps their container in place.
    for (const fs::path& path : users) EXPECT_FALSE(fixtures::present(path)) << path;
    for (const fs::path& path : roots) EXPECT_TRUE(fixtures::present(path)) << path;
    for (const fs::path& path : containers) EXPECT_TRUE(fixtures::present(path)) << path;
}

TEST(SpotStagingRootTest, DefaultRootIsInTheUsersCaches) {
    // Has to exist before the root is asked for, or the path would lie in the caches of whoever
    // runs the test.
    ProfileRoot profile;
    EXPECT_EQ(PTSLSpotStaging::defaultStagingRoot(), profile.caches() / "Staging");
}

}  // namespace
}  // namespace lumeret
