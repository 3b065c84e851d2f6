// Refresh, relink and reveal of one sound over a real catalogue and generated files with set times.
#include "../CatalogueWindow.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/Statement.h"
#include "catalogue/store/ScanWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "mainwindow/files/SoundFileCommands.h"
#include "platform/ui/FileViewer.h"

#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace mainwindowtest;

void writeWav(const fs::path& file, std::size_t frames) {
    fs::create_directories(file.parent_path());
    fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 48000).samples({fixtures::sine(frames, 48000, 440, 0.5)}).write(file);
}

void setModified(const fs::path& file, double seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class SoundFileCommandsTest : public CatalogueWindow {
protected:
    fs::path folder = dir / "Sounds" / "Rain";
    LibraryRoot library;
    AudioRecord record;
    QStringList revealed;

    void SetUp() override {
        CatalogueWindow::SetUp();
        FileViewer::setHandlerForTesting([this](const QStringList& paths) { revealed += paths; });
        writeWav(folder / "old.wav", 4800);
        setModified(folder / "old.wav", 1700000000.25);
        library = LibraryStore(*database).addLibrary("Rain", text(folder), std::nullopt);
        record = index(folder / "old.wav");
        FavoriteListStore(*database).markUsed(record.path);
        controller->refreshLibraries();
        ASSERT_TRUE(pumpUntil([&] { return libraries.size() == 1; }));
    }

    void TearDown() override {
        FileViewer::setHandlerForTesting({});
        CatalogueWindow::TearDown();
    }

    // Stores the file as a scan would and returns the sound as the results list would carry it.
    AudioRecord index(const fs::path& file) {
        const auto described = LibraryIndexer::describe(file, library.id);
        EXPECT_TRUE(described.has_value());
        ScanWriter writer(*database);
        writer.upsert({*described}, writer.beginScan(library.id));
        AudioRecord sound;
        sound.libraryID = library.id;
        sound.path = described->path;
        sound.filename = described->filename;
        sound.fileSize = described->fileSize;
        sound.modifiedAt = described->modifiedAt;
        return sound;
    }

    void refresh() {
        controller->refreshSelectedFile(record);
        ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Refreshed") || controller->status().contains(record.filename) ||
                                           controller->status().startsWith("Could not read"); }))
            << controller->status().toStdString();
    }
};

TEST_F(SoundFileCommandsTest, APresentFileIsReadAgain) {
    writeWav(folder / "old.wav", 9600);
    const int before = searches;
    refresh();
    EXPECT_EQ(controller->status(), "Refreshed old.wav");
    EXPECT_EQ(searches, before + 1);
    qint64 size = 0;
    database->queue().sync([&] {
        Statement statement = database->prepare("SELECT file_size FROM audio_files;");
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        size = statement.int64(0);
    });
    EXPECT_EQ(size, static_cast<qint64>(fs::file_size(folder / "old.wav")));
}

TEST_F(SoundFileCommandsTest, AFileRenamedInItsFolderIsFoundAndKeepsItsUses) {
    fs::rename(folder / "old.wav", folder / "new.wav");
    writeWav(folder / "other size.wav", 100);
    refresh();
    EXPECT_EQ(controller->status(), "Refreshed · renamed to new.wav");
    EXPECT_EQ(rowPaths(*database), QStringList{text(folder / "new.wav")});
    EXPECT_EQ(useCount(*database, text(folder / "new.wav")), 1);
}

TEST_F(SoundFileCommandsTest, NoSingleMatchPointsToRelinkAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"one second apart", [&] { fs::rename(folder / "old.wav", folder / "new.wav");
                                   setModified(folder / "new.wav", 1700000001.25); }},
        {"two alike", [&] { fs::copy_file(folder / "old.wav", folder / "a.wav");
                            setModified(folder / "a.wav", 1700000000.25);
                            fs::rename(folder / "old.wav", folder / "b.wav"); }},
        {"already held", [&] { fs::rename(folder / "old.wav", folder / "held.wav");
                               index(folder / "held.wav"); }},
        {"nothing there", [&] { fs::remove(folder / "old.wav"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        writeWav(folder / "old.wav", 4800);
        setModified(folder / "old.wav", 1700000000.25);
        database->queue().sync([&] { database->execute("DELETE FROM audio_files;"); });
        record = index(folder / "old.wav");
        c.arrange();
        const QStringList before = rowPaths(*database);
        controller->setStatus({});
        refresh();
        EXPECT_EQ(controller->status(), "old.wav is not there and no single renamed match was found — use Relink…");
        EXPECT_EQ(rowPaths(*database), before);
    }
}

TEST_F(SoundFileCommandsTest, AFileGoneBetweenTheListingAndTheReadChangesNothing) {
    fs::rename(folder / "old.wav", folder / "new.wav");
    SoundFileCommands commands(*database, &window);
    QString status;
    bool changed = false;
    commands.onStatus = [&](const QString& text) { status = text; };
    commands.onChanged = [&] { changed = true; };
    // The renamed file goes away after the folder was listed, just before it is read.
    commands.describe = [](const fs::path& file, qint64 libraryID) {
        fs::remove(file);
        return LibraryIndexer::describe(file, libraryID);
    };
    commands.refresh(record);
    ASSERT_TRUE(pumpUntil([&] { return !status.isEmpty(); }));
    EXPECT_EQ(status, "Could not read new.wav");
    EXPECT_FALSE(changed);
    EXPECT_EQ(rowPaths(*database), QStringList{record.path});
    EXPECT_EQ(useCount(*database, record.path), 1);

    // The same for a relink whose chosen file goes before it is read.
    writeWav(dir / "Elsewhere" / "chosen.wav", 2400);
    status.clear();
    panels.enqueuePath(text(dir / "Elsewhere" / "chosen.wav"));
    commands.relink(record, text(folder));
    ASSERT_TRUE(pumpUntil([&] { return !status.isEmpty(); }));
    EXPECT_EQ(status, "Could not read chosen.wav");
    EXPECT_EQ(rowPaths(*database), QStringList{record.path});
}

TEST_F(SoundFileCommandsTest, RelinkAsksInTheLibraryFolderAndPointsTheEntryAtTheChosenFile) {
    writeWav(dir / "Elsewhere" / "other.wav", 2400);
    fs::create_directories(dir / "Elsewhere");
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
    EXPECT_EQ(request.directory, text(folder));
    EXPECT_TRUE(request.allowedExtensions.isEmpty());
    EXPECT_TRUE(panels.presented()[0].asSheet);

    // Cancelled: nothing.
    panels.enqueueCancel();
    controller->relinkSelectedFile(record);
    pumpFor(50);
    EXPECT_EQ(controller->status(), "Could not read empty.wav");

    // Another folder than the library's is fine; uses move along.
    const int before = searches;
    panels.enqueuePath(text(dir / "Elsewhere" / "other.wav"));
    controller->relinkSelectedFile(record);
    ASSERT_TRUE(waitForStatus("Relinked to other.wav")) << controller->status().toStdString();
    EXPECT_EQ(rowPaths(*database), QStringList{text(dir / "Elsewhere" / "other.wav")});
    EXPECT_EQ(useCount(*database, text(dir / "Elsewhere" / "other.wav")), 1);
    EXPECT_EQ(searches, before + 1);

    // A sound whose library is gone from the state: the panel keeps its own default.
    AudioRecord orphan = record;
    orphan.libraryID = 999;
    panels.enqueueCancel();
    controller->relinkSelectedFile(orphan);
    EXPECT_TRUE(std::get<OpenPanelRequest>(panels.presented().back().request).directory.isEmpty());
}

TEST_F(SoundFileCommandsTest, RevealShowsTheStoredPathWhetherOrNotAFileIsThere) {
    fs::remove(folder / "old.wav");
    controller->revealSelectedFile(record);
    EXPECT_EQ(revealed, QStringList{record.path});
    // Without a menu's sound and without a selection nothing happens.
    controller->revealSelectedFile();
    EXPECT_EQ(revealed.size(), 1);
}

TEST(SoundFileCommands, RenamedMatchNeedsTheSameSizeATimeUnderOneSecondAndANewPath) {
    AudioRecord sound;
    sound.fileSize = 100;
    sound.modifiedAt = 1000.0;
    auto candidate = [](const char* path, qint64 size, double time) { return FileRefresh::Candidate{path, size, time}; };
    struct Case {
        const char* name;
        std::vector<FileRefresh::Candidate> candidates;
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
            ASSERT_TRUE(match.has_value()) << c.name;
            EXPECT_EQ(match->url, fs::path(c.match)) << c.name;
        }
    }
}

}  // namespace
}  // namespace lumeret
