// Refresh, relink and reveal of one sound over a real catalogue and generated files with set times.
#include "../CatalogueWindow.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/Statement.h"
#include "catalogue/store/ScanWriter.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "mainwindow/files/SoundFileCommands.h"
#include "platform/ui/FileViewer.h"

#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace mainwindowtest;

// The frame count sets the file size: one channel of 16-bit samples takes two bytes a frame, so
// 4800 frames hold 9600 bytes of sound. The tests make files alike or different in size through
// this number alone.
void writeWav(const fs::path& file, std::size_t frames) {
    fs::create_directories(file.parent_path());
    fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 48000).samples({fixtures::sine(frames, 48000, 440, 0.5)}).write(file);
}

// Splits the time into whole seconds and nanoseconds: 1700000000.25 becomes 1700000000 s and
// 250000000 ns. The fractions used here, .25 and .5, are exact in binary, so nothing is lost to
// rounding. A failed ASSERT leaves only this helper; the calling test goes on.
void setModified(const fs::path& file, double seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// What the catalogue knows of its sounds: rows, list memberships, recents and use counts.
QString catalogueState(Database& database) {
    // Two snapshots are compared as plain text, so each query sorts its rows, and the leading word
    // tells the same path in different tables apart.
    QStringList lines;
    database.queue().sync([&] {
        const char* queries[] = {
            "SELECT 'row '||path||' '||filename||' '||file_size||' '||modified_at FROM audio_files ORDER BY path;",
            "SELECT 'list '||list_id||' '||path FROM favorite_list_items ORDER BY list_id,path;",
            "SELECT 'recent '||path||' '||used_at FROM recents ORDER BY path;",
            "SELECT 'uses '||path||' '||use_count FROM usage_counts ORDER BY path;",
        };
        for (const char* query : queries) {
            Statement statement = database.prepare(query);
            while (statement.step() == SQLITE_ROW) lines << statement.text(0);
        }
    });
    return lines.join('\n');
}

// An unreadable file gives a marker text instead of empty bytes, so a file that has vanished
// differs from the contents read from it earlier.
QByteArray contents(const fs::path& file) {
    QFile opened(QString::fromStdString(file.string()));
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray("(cannot be read)");
}

// Starts each test with one library, Rain, holding one catalogued sound that has been used once.
// `record` is the sound that refresh() acts on, so a test assigns it to work on another sound.
class SoundFileCommandsTest : public CatalogueWindow {
protected:
    fs::path folder = dir / "Sounds" / "Rain";
    LibraryRoot library;
    AudioRecord record;
    QStringList revealed;

    void SetUp() override {
        CatalogueWindow::SetUp();
        // Collects the revealed paths in `revealed`. The handler captures this fixture, so
        // TearDown must replace it before the fixture is gone.
        FileViewer::setHandlerForTesting([this](const QStringList& paths) { revealed += paths; });
        writeWav(folder / "old.wav", 4800);
        // The time has to be set before index() runs, because the row keeps the size and time read
        // at that moment and a renamed file is later matched against them.
        setModified(folder / "old.wav", 1700000000.25);
        library = LibraryStore(*database).addLibrary("Rain", text(folder), std::nullopt);
        record = index(folder / "old.wav");
        // Gives the sound a use count of 1, which the rename and relink tests expect to find under
        // the new path.
        FavoriteListStore(*database).markUsed(record.path);
        controller->refreshLibraries();
        // The controller has to know the library before a test begins: a relink takes the panel's
        // starting folder from there.
        ASSERT_TRUE(pumpUntil([&] { return libraries.size() == 1; }));
    }

    void TearDown() override {
        FileViewer::setHandlerForTesting({});
        CatalogueWindow::TearDown();
    }

    // Stores the file as a scan would and returns the sound as the results list would carry it.
    AudioRecord index(const fs::path& file) { return index(file, library.id); }
    AudioRecord index(const fs::path& file, qint64 libraryID) {
        // The row and the returned record take their values from this one description, so they
        // agree on path, size and time.
        const auto described = LibraryIndexer::describe(file, libraryID);
        EXPECT_TRUE(described.has_value());
        ScanWriter writer(*database);
        writer.upsert({*described}, writer.beginScan(libraryID));
        AudioRecord sound;
        sound.libraryID = libraryID;
        sound.path = described->path;
        sound.filename = described->filename;
        sound.fileSize = described->fileSize;
        sound.modifiedAt = described->modifiedAt;
        return sound;
    }

    void refresh() {
        // A status left from an earlier refresh could end the wait at once, so tests that refresh
        // in a loop clear the status before each call.
        controller->refreshSelectedFile(record);
        ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Refreshed") || controller->status().contains(record.filename) ||
                                           controller->status().startsWith("Could not read"); }))
            << controller->status().toStdString();
    }
};

TEST_F(SoundFileCommandsTest, APresentFileIsReadAgain) {
    // Twice the frames under the same path: the sound data grows from 9600 to 19200 bytes, so a
    // row that was not read again would show the old size.
    writeWav(folder / "old.wav", 9600);
    const int before = searches;
    refresh();
    EXPECT_EQ(controller->status(), "Refreshed old.wav");
    EXPECT_EQ(searches, before + 1);
    qint64 size = 0;
    database->queue().sync([&] {
        Statement statement = database->prepare("SELECT file_size FROM audio_files;");
        // A failed ASSERT leaves only the lambda; size then stays 0 and the comparison below fails
        // too. The query needs no WHERE, as SetUp stored a single row.
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        size = statement.int64(0);
    });
    EXPECT_EQ(size, static_cast<qint64>(fs::file_size(folder / "old.wav")));
}

TEST_F(SoundFileCommandsTest, AFileRenamedInItsFolderIsFoundAndKeepsItsUses) {
    // Renaming keeps size and modified time, the two values a match rests on. The second file has
    // 100 frames against 4800, so its size rules it out.
    fs::rename(folder / "old.wav", folder / "new.wav");
    writeWav(folder / "other size.wav", 100);
    refresh();
    EXPECT_EQ(controller->status(), "Refreshed · renamed to new.wav");
    // The whole list is compared, so the entry must have moved: a second row beside the old one
    // would fail here.
    EXPECT_EQ(rowPaths(*database), QStringList{text(folder / "new.wav")});
    EXPECT_EQ(useCount(*database, text(folder / "new.wav")), 1);
}

TEST_F(SoundFileCommandsTest, NoSingleMatchPointsToRelinkAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each case breaks one condition for taking over a renamed file: the time, a single candidate,
    // a path not yet catalogued, or a candidate at all.
    const std::vector<Case> cases = {
        {"one second apart", [&] { fs::rename(folder / "old.wav", folder / "new.wav");
                                   // Exactly one second later than the stored 1700000000.25. The
                                   // limit itself no longer counts as a match.
                                   setModified(folder / "new.wav", 1700000001.25); }},
        {"two alike", [&] { fs::copy_file(folder / "old.wav", folder / "a.wav");
                            // A copy gets a modified time of its own, so it is set by hand to
                            // equal that of old.wav. After the rename, a.wav and b.wav both match
                            // and neither may be chosen.
                            setModified(folder / "a.wav", 1700000000.25);
                            fs::rename(folder / "old.wav", folder / "b.wav"); }},
        {"already held", [&] { fs::rename(folder / "old.wav", folder / "held.wav");
                               // By size and time held.wav would match, but it has its own row
                               // now, and taking it would give two entries one path.
                               index(folder / "held.wav"); }},
        // Something else stays: an empty folder of a library with sounds is a drive not mounted.
        {"nothing there", [&] { fs::remove(folder / "old.wav");
                                std::ofstream(folder / "notes.txt") << "not a sound"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files and rows both start afresh, or a row such as that of held.wav would carry over
        // into the next case.
        fs::remove_all(folder);
        writeWav(folder / "old.wav", 4800);
        setModified(folder / "old.wav", 1700000000.25);
        database->queue().sync([&] { database->execute("DELETE FROM audio_files;"); });
        record = index(folder / "old.wav");
        c.arrange();
        // Taken after arrange(), because the "already held" case adds a row itself.
        const QStringList before = rowPaths(*database);
        controller->setStatus({});
        refresh();
        EXPECT_EQ(controller->status(), "old.wav is not there and no single renamed match was found — use Relink…");
        EXPECT_EQ(rowPaths(*database), before);
    }
}

// A sound of a drive or share that is not mounted: its place holds nothing of it, however alike a
// file left there is. The library folder is the mount point, or a share is mounted inside it.
TEST_F(SoundFileCommandsTest, ASoundOfAnUnmountedShareIsNotRefreshedAndNothingLeftThereIsTaken) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path effects = dir / "Sound Effects";
    const fs::path field = dir / "Field Recordings";
    const fs::path archive = field / "Archive";
    // These two folders play the drives' contents. They stay readable here after the unmounting,
    // which is how exact copies can be put on the bare mount points later.
    writeWav(dir / "nas" / "rain.wav", 4800);
    writeWav(dir / "usb" / "wind.wav", 2400);
    setModified(dir / "nas" / "rain.wav", 1700000000.25);
    setModified(dir / "usb" / "wind.wav", 1700000000.5);
    fs::create_directories(effects);
    fs::create_directories(archive);
    // The table names both places as mount points with noauto, so they are known even while
    // nothing is mounted there. Their paths contain spaces, which separate fields in fstab, hence
    // escaped().
    ASSERT_EQ(fixtures::OwnMounts::replaceFstab(dir.path(), "UUID=4f3c0b1e-0000-4000-8000-000000000001 / ext4 defaults 0 1\n"
                                                             "//nas.local/sfx " + fixtures::OwnMounts::escaped(effects) +
                                                             " cifs noauto,user 0 0\n"
                                                             "/dev/sdb1 " + fixtures::OwnMounts::escaped(archive) +
                                                             " ext4 noauto 0 0\n"),
              "");
    // Both must be mounted before index(), which reads the sounds through the library paths.
    ASSERT_EQ(fixtures::OwnMounts::bind(dir / "nas", effects), "");
    ASSERT_EQ(fixtures::OwnMounts::bind(dir / "usb", archive), "");
    const qint64 effectsID = LibraryStore(*database).addLibrary("Sound Effects", text(effects), std::nullopt).id;
    const qint64 fieldID = LibraryStore(*database).addLibrary("Field Recordings", text(field), std::nullopt).id;
    const AudioRecord rain = index(effects / "rain.wav", effectsID);
    const AudioRecord wind = index(archive / "wind.wav", fieldID);
    // List entries and use counts are part of catalogueState(), so a refresh that altered either
    // would show in the final comparison.
    FavoriteListStore(*database).createFavoriteList("Picks", {rain.path, wind.path});
    FavoriteListStore(*database).markUsed(rain.path);
    FavoriteListStore(*database).markUsed(wind.path);

    ASSERT_EQ(fixtures::OwnMounts::unmount(effects), "");
    ASSERT_EQ(fixtures::OwnMounts::unmount(archive), "");
    // Left on the bare mount points, of the sounds' size and time: a renamed file by every other sign.
    const fs::path strays[] = {effects / "rain 2.wav", archive / "wind 2.wav"};
    // The strays also keep the two folders from being empty, so an empty folder cannot be what
    // gives the missing drive away.
    fs::copy_file(dir / "nas" / "rain.wav", strays[0]);
    fs::copy_file(dir / "usb" / "wind.wav", strays[1]);
    // Copying does not carry the modified time over, so it is set again to equal that of the
    // stored sounds.
    setModified(strays[0], 1700000000.25);
    setModified(strays[1], 1700000000.5);
    // Catalogue, bytes and times are recorded once the strays are in place and before the first
    // refresh, so a later difference comes from refreshing.
    const QString catalogue = catalogueState(*database);
    const QByteArray strayBytes[] = {contents(strays[0]), contents(strays[1])};
    const auto strayTimes = [&] { return std::vector{fs::last_write_time(strays[0]), fs::last_write_time(strays[1])}; };
    const auto timesBefore = strayTimes();

    struct Case {
        const char* name;
        AudioRecord sound;
        QString said;
    };
    // The message names the mount point, which need not be the library folder: wind.wav belongs to
    // Field Recordings, but the point is its Archive subfolder. canonical() needs an existing
    // path, and the folder remains after unmounting.
    const auto unmountedText = [](const QString& file, const QString& library, const fs::path& point) {
        return file + " was not refreshed: the drive or server for library \u201C" + library +
               "\u201D is disconnected (nothing is mounted on \u201C" + text(fs::canonical(point)) +
               "\u201D). Mount it, then refresh.";
    };
    const Case cases[] = {
        {"the library folder is the mount point", rain, unmountedText("rain.wav", "Sound Effects", effects)},
        {"a share mounted inside the library folder", wind, unmountedText("wind.wav", "Field Recordings", archive)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record = c.sound;
        controller->setStatus({});
        const int before = searches;
        refresh();
        EXPECT_EQ(controller->status().toStdString(), c.said.toStdString());
        // A refused refresh must not start a search either.
        EXPECT_EQ(searches, before);
    }
    EXPECT_EQ(catalogueState(*database).toStdString(), catalogue.toStdString());
    EXPECT_EQ(contents(strays[0]), strayBytes[0]);
    EXPECT_EQ(contents(strays[1]), strayBytes[1]);
    EXPECT_EQ(strayTimes(), timesBefore);
}

// Its library folder gone, emptied or unreadable: the drive or server is what is missing, and a
// refresh looks for no file.
TEST_F(SoundFileCommandsTest, ASoundOfALibraryThatIsNotAvailableIsNotRefreshed) {
    // Ended and not reaped yet: its /proc/<pid>/net folder opens, but its listing fails.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    // _exit ends the child at once, without running the exit handlers it shares with the test
    // process.
    if (ended == 0) ::_exit(0);
    // WNOWAIT waits for the child to end but leaves it unreaped, so its /proc entry lasts until
    // the waitpid at the end of the test.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT);
    const fs::path unreadable = fs::path("/proc") / std::to_string(ended) / "net";
    const fs::path gone = dir / "Gone";
    writeWav(gone / "gone.wav", 4800);
    const qint64 goneID = LibraryStore(*database).addLibrary("Gone", text(gone), std::nullopt).id;
    const AudioRecord goneSound = index(gone / "gone.wav", goneID);
    // Moves the folder away only after its sound was indexed, so the row still points into a
    // library folder that no longer exists.
    fs::rename(gone, dir / "Renamed");
    // No sound file can be written below /proc, so the row is added directly, and the record is
    // filled in by hand instead of coming from index().
    const qint64 unreadableID = addRows(*database, text(unreadable), {text(unreadable / "net.wav")}).id;
    AudioRecord unreadableSound;
    unreadableSound.libraryID = unreadableID;
    unreadableSound.path = text(unreadable / "net.wav");
    unreadableSound.filename = "net.wav";
    // The library's one sound moved away: its folder is left empty.
    fs::rename(folder / "old.wav", dir / "old.wav");

    const QString catalogue = catalogueState(*database);
    struct Case {
        const char* name;
        AudioRecord sound;
        QString said;
    };
    // A missing folder and an empty one are reported alike, as a disconnected drive. A folder that
    // exists but fails to list gives the system's reason instead, here the text of EINVAL.
    const Case cases[] = {
        {"the library folder is gone", goneSound,
         "gone.wav was not refreshed: the drive or server for library \u201CGone\u201D is disconnected. Mount it, then refresh."},
        {"the library folder is empty", record,
         "old.wav was not refreshed: the drive or server for library \u201CRain\u201D is disconnected. Mount it, then refresh."},
        {"the library folder cannot be listed", unreadableSound,
         "net.wav was not refreshed: the folder of library \u201Cnet\u201D cannot be read (Invalid argument). Mount its "
         "drive or server and check that you may read the folder, then refresh."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record = c.sound;
        controller->setStatus({});
        refresh();
        EXPECT_EQ(controller->status().toStdString(), c.said.toStdString());
    }
    EXPECT_EQ(catalogueState(*database).toStdString(), catalogue.toStdString());
    ::waitpid(ended, nullptr, 0);
}

TEST_F(SoundFileCommandsTest, AFileGoneBetweenTheListingAndTheReadChangesNothing) {
    fs::rename(folder / "old.wav", folder / "new.wav");
    // A separate object is used instead of the controller, so that its callbacks and its describe
    // step can be replaced.
    SoundFileCommands commands(*database, &window);
    QString status;
    bool changed = false;
    commands.onStatus = [&](const QString& text) { status = text; };
    commands.onChanged = [&] { changed = true; };
    // The renamed file goes away after the folder was listed, just before it is read.
    commands.describe = [](const fs::path& file, qint64 libraryID) {
        // By now the match has been chosen. Deleting it and then calling the real describe() makes
        // the read fail as it would on disk.
        fs::remove(file);
        return LibraryIndexer::describe(file, libraryID);
    };
    commands.refresh(record);
    ASSERT_TRUE(pumpUntil([&] { return !status.isEmpty(); }));
    // Naming new.wav and not old.wav shows that the match was found and only the reading failed.
    EXPECT_EQ(status, "Could not read new.wav");
    EXPECT_FALSE(changed);
    // The entry keeps its old path and its use, though no file is left there.
    EXPECT_EQ(rowPaths(*database), QStringList{record.path});
    EXPECT_EQ(useCount(*database, record.path), 1);

    // The same for a relink whose chosen file goes before it is read.
    writeWav(dir / "Elsewhere" / "chosen.wav", 2400);
    // Cleared so that the wait below ends on the relink's message and not on the one from the
    // refresh.
    status.clear();
    // The panel's answer is queued before the relink asks for it. The replaced describe step still
    // applies and deletes the chosen file.
    panels.enqueuePath(text(dir / "Elsewhere" / "chosen.wav"));
    commands.relink(record, text(folder));
    ASSERT_TRUE(pumpUntil([&] { return !status.isEmpty(); }));
    EXPECT_EQ(status, "Could not read chosen.wav");
    EXPECT_EQ(rowPaths(*database), QStringList{record.path});
}

TEST_F(SoundFileCommandsTest, RelinkAsksInTheLibraryFolderAndPointsTheEntryAtTheChosenFile) {
    writeWav(dir / "Elsewhere" / "other.wav", 2400);
    fs::create_directories(dir / "Elsewhere");
    // Opening for writing creates the file with zero bytes: it exists and can be chosen, but holds
    // no sound to describe.
    QFile empty(text(dir / "Elsewhere" / "empty.wav"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    // Unreadable: nothing changes.
    panels.enqueuePath(text(dir / "Elsewhere" / "empty.wav"));
    controller->relinkSelectedFile(record);
    ASSERT_TRUE(waitForStatus("Could not read empty.wav")) << controller->status().toStdString();
    EXPECT_EQ(rowPaths(*database), QStringList{record.path});
    const auto& request = std::get<OpenPanelRequest>(panels.presented()[0].request);
    EXPECT_EQ(request.title, "Relink old.wav");
    EXPECT_EQ(request.message, "Choose the file this entry should point at.");
    EXPECT_EQ(request.prompt, "Relink");
    // The panel starts in the folder of the sound's library, although the chosen file lies
    // elsewhere.
    EXPECT_EQ(request.directory, text(folder));
    EXPECT_TRUE(request.allowedExtensions.isEmpty());
    EXPECT_TRUE(panels.presented()[0].asSheet);

    // Cancelled: nothing.
    panels.enqueueCancel();
    controller->relinkSelectedFile(record);
    // Cancelling sets no status to wait for, so events run for a short while and the earlier
    // message must still stand.
    pumpFor(50);
    EXPECT_EQ(controller->status(), "Could not read empty.wav");

    // Another folder than the library's is fine; uses move along.
    const int before = searches;
    // This file has 2400 frames against 4800. Unlike a refresh, a relink takes the chosen file
    // whatever its size.
    panels.enqueuePath(text(dir / "Elsewhere" / "other.wav"));
    controller->relinkSelectedFile(record);
    ASSERT_TRUE(waitForStatus("Relinked to other.wav")) << controller->status().toStdString();
    EXPECT_EQ(rowPaths(*database), QStringList{text(dir / "Elsewhere" / "other.wav")});
    EXPECT_EQ(useCount(*database, text(dir / "Elsewhere" / "other.wav")), 1);
    EXPECT_EQ(searches, before + 1);

    // A sound whose library is gone from the state: the panel keeps its own default.
    AudioRecord orphan = record;
    // No library was added under this id, so there is no folder to start the panel in.
    orphan.libraryID = 999;
    panels.enqueueCancel();
    controller->relinkSelectedFile(orphan);
    EXPECT_TRUE(std::get<OpenPanelRequest>(panels.presented().back().request).directory.isEmpty());
}

TEST_F(SoundFileCommandsTest, RevealShowsTheStoredPathWhetherOrNotAFileIsThere) {
    // With the file deleted, the path can only come from the record.
    fs::remove(folder / "old.wav");
    controller->revealSelectedFile(record);
    EXPECT_EQ(revealed, QStringList{record.path});
    // Without a menu's sound and without a selection nothing happens.
    controller->revealSelectedFile();
    // Still the one path from the first call, so the call without a sound added nothing.
    EXPECT_EQ(revealed.size(), 1);
}

// Checks the matching rule alone, without database or files, so times can be placed just inside
// and on the limit.
TEST(SoundFileCommands, RenamedMatchNeedsTheSameSizeATimeUnderOneSecondAndANewPath) {
    AudioRecord sound;
    sound.fileSize = 100;
    sound.modifiedAt = 1000.0;
    auto candidate = [](const char* path, qint64 size, double time) { return FileRefresh::Candidate{path, size, time}; };
    struct Case {
        const char* name;
        std::vector<FileRefresh::Candidate> candidates;
        // Paths that already have an entry. They are dropped before candidates are counted: with
        // a.wav held, b.wav, half a second off, is the only one left and matches, while without it
        // the same pair gives none.
        QSet<QString> held;
        const char* match;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"exact", {candidate("/f/a.wav", 100, 1000.0)}, {}, "/f/a.wav"},
        {"0.999 later", {candidate("/f/a.wav", 100, 1000.999)}, {}, "/f/a.wav"},
        {"0.999 earlier", {candidate("/f/a.wav", 100, 999.001)}, {}, "/f/a.wav"},
        {"1.0 apart", {candidate("/f/a.wav", 100, 1001.0)}, {}, nullptr},
        {"other size", {candidate("/f/a.wav", 101, 1000.0)}, {}, nullptr},
        {"two alike", {candidate("/f/a.wav", 100, 1000.0), candidate("/f/b.wav", 100, 1000.5)}, {}, nullptr},
        {"one held", {candidate("/f/a.wav", 100, 1000.0), candidate("/f/b.wav", 100, 1000.5)}, {"/f/a.wav"}, "/f/b.wav"},
        {"none", {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        const auto match = SoundFileCommands::renamedMatch(sound, c.candidates, c.held);
        if (!c.match) {
            EXPECT_FALSE(match.has_value()) << c.name;
        } else {
            // Stops the test here, since the next line reads the match.
            ASSERT_TRUE(match.has_value()) << c.name;
            EXPECT_EQ(match->url, fs::path(c.match)) << c.name;
        }
    }
}

}  // namespace
}  // namespace lumeret
