/*
 * Runs real scans of a temporary folder into an in-memory catalogue and checks the rows, the
 * library's online flag and scan stamp, the progress reports and the diagnostic trace they leave.
 * Most tests write files, call scan(), and read the result back through SearchReader, LibraryStore
 * or plain SQL; a run ends with either an outcome or an error. To stop or break a scan at an exact
 * point, tests block the database queue, trace its statements, or set temporary triggers that call
 * back into the test or refuse a row. The later tests built on ScanDatabaseTest leave the disk out
 * and call the scan's store operations directly.
 */
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/CatalogueFailure.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanSession.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "diagnostics/DiagnosticScope.h"
#include "fixtures/ByteWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QByteArray>

#include <fstream>
#include <future>
#include <map>
#include <string_view>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

// The tokens of the last scans that saw the catalogue's rows.
QStringList lastSeenTokens(Database& database) {
    // The token is read through ScanSession's own SQL expression, spliced into the query with the
    // table under the alias f. Selecting the seen_scan column would not do: a rescan leaves that
    // column alone in the rows of unchanged files. A single entry in the result means that one
    // scan saw the rows.
    return column(database, (std::string("SELECT DISTINCT ") + ScanSession::lastSeenToken + " FROM audio_files f;").c_str());
}
using Chunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The date and time are fixed, so two chunks made here differ in nothing but the description.
std::vector<uint8_t> bext(std::string_view description) {
    return fixtures::bextChunk(description, "", "", "2024-01-02", "03:04:05", 0);
}

// Every row of the catalogue by file name.
std::map<QString, AudioRecord> rowsByName(Database& database) {
    std::map<QString, AudioRecord> rows;
    for (const AudioRecord& record : SearchReader(database).results(SearchQuery{}, 0, 100000)) {
        // Keyed by file name without its folder: two rows of the same name would collapse into one
        // entry, so tests using this give their files distinct names.
        rows[record.filename] = record;
    }
    return rows;
}

// Tells the type of a stored exception by throwing it again and seeing which handler takes it. The
// handler catches by reference, so a class derived from Error counts as well.
template <typename Error>
bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Checks that a scan failed because its library folder was not available, down to the exact set of
// diagnostic fields: an extra field fails the comparison just as a missing one does.
void expectUnavailable(const ScanRun& run) {
    // Rethrowing needs an actual exception, so a scan that did not fail ends the helper here.
    // ASSERT_TRUE leaves just this function; the calling test goes on with its own checks.
    ASSERT_TRUE(run.error);
    try {
        std::rethrow_exception(run.error);
    } catch (const CatalogueFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::unknownReason);
        EXPECT_EQ(failure.area(), DiagnosticArea::scan);
        EXPECT_EQ(failure.stage(), DiagnosticStage::enumerate);
        EXPECT_EQ(failure.fields(), (QMap<QString, QString>{{"available", "false"}, {"evidence", "unknown"}}));
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
}

// Member order matters here: root is built from dir, and the indexer is built on the database and
// so is destroyed before it. The library folder lies one level below the temporary folder, which
// leaves room beside it for files outside the library and for moving the whole library away.
class LibraryIndexerTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"library-indexer"};
    fs::path root = dir / "Library";
    Database database{QStringLiteral(":memory:")};
    DiagnosticsRecorder diagnostics;
    LibraryIndexer indexer{database};
    LibraryRoot library;

    void SetUp() override {
        fs::create_directories(root);
        // The member keeps the values the library had when it was added. Its online flag and last
        // scan do not follow later scans, so tests read those again through LibraryStore.
        library = LibraryStore(database).addLibrary(QStringLiteral("Library"), text(root), std::nullopt);
    }

    ScanRun scan() { return runScan(indexer, library); }
    QString path(const std::string& relative) const { return text(root / relative); }
    void writeFiles(int count, const std::string& prefix = "sound-") {
        for (int i = 0; i < count; ++i) {
            writeWav(root / (prefix + std::to_string(i) + ".wav"));
        }
    }
};

// One scan over each source of metadata and each kind of entry the walk passes over. Seven files
// become rows, and the name that cannot be decoded is reported instead of stored.
TEST_F(LibraryIndexerTest, ScanWritesTheRowsTheMetadataDefines) {
    writeWav(root / "plain.wav");
    writeWav(root / "bext.WAV", {{"bext", bext("Door slam, heavy")}});
    writeWav(root / "info.wav", {{"LIST", fixtures::listInfoChunk({{"INAM", "name"}, {"ICMT", "Rain on tin"}})}});
    fs::create_directories(root / "Field" / "Day 1");
    // This file carries both a bext and an iXML description, and the iXML one must win. Its folder
    // has a space in the name and lies two levels down, so the stored path is tested too.
    writeWav(root / "Field" / "Day 1" / "ixml.wav",
             {{"bext", bext("bext loses to iXML")},
              {"iXML", fixtures::ixmlChunk("<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><NOTE>windy</NOTE>"
                                           "<USER><CATID>WINDGust</CATID><CATEGORY>WIND</CATEGORY><SUBCATEGORY>GUST</SUBCATEGORY>"
                                           "<SHORTID>wind</SHORTID><FXNAME>Gust &amp; flap</FXNAME><DESIGNER>AB</DESIGNER>"
                                           "<DESCRIPTION>Strong gusts</DESCRIPTION></USER><TRACK_LIST>"
                                           "<TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>MKH 416</NAME></TRACK>"
                                           "<TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav</NAME></TRACK>"
                                           "</TRACK_LIST></BWFXML>")}});
    // The mask 0x3F has its six low bits set, one for each of the six channels, and the names
    // expected below follow from that layout because the file embeds none.
    writeWav(root / "surround.wav", {}, 6, 0x3F);
    // 441 samples at 44100 per second last 0.01 seconds, the duration checked below.
    fixtures::AiffBuilder()
        .format(fixtures::SampleFormat::int16, 1, 44100)
        .samples({fixtures::silence(441)})
        .write(root / "tone.aiff");
    // The extension makes this a candidate, and content the audio reader rejects does not take
    // that away: the file gets a row with no duration, rate, depth or channels.
    std::ofstream(root / "junk.wav") << "not audio at all";

    // Never candidates: other extensions, hidden items, empty files, symbolic links, undecodable names.
    std::ofstream(root / "notes.txt") << "text";
    writeWav(root / ".hidden.wav");
    fs::create_directories(root / ".cache");
    writeWav(root / ".cache" / "cached.wav");
    std::ofstream(root / "empty.wav").close();
    fs::create_symlink(root / "plain.wav", root / "link.wav");
    fs::create_directories(dir / "Elsewhere");
    writeWav(dir / "Elsewhere" / "outside.wav");
    fs::create_directory_symlink(dir / "Elsewhere", root / "Elsewhere");
    // The byte 0xFF cannot occur in UTF-8. The outcome lists the file with U+FFFD in its place
    // (the bytes ef bf bd below), and no row is written for it.
    writeWav(root / "bad\xff.wav");
    setModified(root / "plain.wav", 1'700'000'000, 123'456'789);

    const ScanRun run = scan();
    ASSERT_TRUE(run.outcome.has_value());
    // Seven counts the rows written, junk.wav among them; the undecodable name is not part of it.
    EXPECT_EQ(run.outcome->scanned, 7);
    EXPECT_EQ(run.outcome->unreadable, QStringList{path("bad\xef\xbf\xbd.wav")});

    auto rows = rowsByName(database);
    QStringList names;
    for (const auto& [name, row] : rows) {
        names.append(name);
        EXPECT_EQ(row.libraryID, library.id);
    }
    EXPECT_EQ(names, (QStringList{"bext.WAV", "info.wav", "ixml.wav", "junk.wav", "plain.wav", "surround.wav", "tone.aiff"}));

    const AudioRecord& plain = rows["plain.wav"];
    EXPECT_EQ(plain.path, path("plain.wav"));
    EXPECT_EQ(plain.fileExtension, QStringLiteral("wav"));
    EXPECT_EQ(plain.fileSize, static_cast<qint64>(fs::file_size(root / "plain.wav")));
    // The expected time is computed as seconds plus nanoseconds divided by 1e9 because a double
    // near 1.7 billion moves in steps of about 0.24 microseconds. The nanoseconds do not survive
    // exactly, so the comparison holds only when both sides round in the same way.
    EXPECT_EQ(plain.modifiedAt, 1700000000.0 + 123456789 / 1e9);
    // 48 frames at 48000 per second.
    EXPECT_EQ(plain.duration, 0.001);
    EXPECT_EQ(plain.sampleRate, 48000.0);
    EXPECT_EQ(plain.bitDepth, 24);
    EXPECT_EQ(plain.channels, 2);
    EXPECT_FALSE(plain.description || plain.scene || plain.take);
    EXPECT_EQ(plain.channelNames, (QStringList{"L", "R"}));  // the layout's names without embedded ones
    EXPECT_TRUE(plain.metadata.isEmpty());

    // The extension is stored in lower case while the file name keeps its own spelling.
    EXPECT_EQ(rows["bext.WAV"].fileExtension, QStringLiteral("wav"));
    EXPECT_EQ(rows["bext.WAV"].description, QStringLiteral("Door slam, heavy"));
    EXPECT_EQ(rows["info.wav"].description, QStringLiteral("Rain on tin"));

    const AudioRecord& ixml = rows["ixml.wav"];
    EXPECT_EQ(ixml.path, path("Field/Day 1/ixml.wav"));
    EXPECT_EQ(ixml.description, QStringLiteral("Strong gusts"));
    EXPECT_EQ(ixml.scene, QStringLiteral("12A"));
    EXPECT_EQ(ixml.take, QStringLiteral("3"));
    EXPECT_EQ(ixml.channelNames, (QStringList{"MKH 416", "Lav"}));
    SoundMetadata expected;
    expected.catID = QStringLiteral("WINDGust");
    expected.category = QStringLiteral("WIND");
    expected.subcategory = QStringLiteral("GUST");
    // No element of the chunk holds this value alone: it is what remains of WINDGust after the
    // four letters that SHORTID also gives.
    expected.subID = QStringLiteral("Gust");
    expected.fxName = QStringLiteral("Gust & flap");
    expected.designer = QStringLiteral("AB");
    expected.notes = QStringLiteral("windy");
    EXPECT_EQ(ixml.metadata, expected);

    EXPECT_EQ(rows["surround.wav"].channels, 6);
    EXPECT_EQ(rows["surround.wav"].channelNames, (QStringList{"L", "R", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(rows["tone.aiff"].fileExtension, QStringLiteral("aiff"));
    EXPECT_EQ(rows["tone.aiff"].channels, 1);
    EXPECT_EQ(rows["tone.aiff"].bitDepth, 16);
    EXPECT_EQ(rows["tone.aiff"].duration, 0.01);
    EXPECT_EQ(rows["tone.aiff"].channelNames, QStringList{"C"});
    const AudioRecord& junk = rows["junk.wav"];
    EXPECT_FALSE(junk.duration || junk.sampleRate || junk.bitDepth || junk.channels);
    EXPECT_TRUE(junk.channelNames.isEmpty());

    // Searchable by the metadata text, stamped, online.
    SearchQuery query;
    // The word occurs nowhere but in the FXNAME of ixml.wav, so one hit shows that the metadata
    // text is searchable, not just file names.
    query.text = QStringLiteral("flap");
    EXPECT_EQ(SearchReader(database).resultCount(query), 1);
    EXPECT_TRUE(LibraryStore(database).libraries()[0].lastScan.has_value());
    EXPECT_TRUE(LibraryStore(database).libraries()[0].isOnline);

    // The trace: steps, one warning for the unreadable name and one for the file the reader rejected.
    const auto operations = diagnostics.operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].action, QStringLiteral("scan"));
    EXPECT_EQ(operations[0].startFields, (DiagnosticDetails{{"id", QString::number(library.id)}}));
    EXPECT_EQ(operations[0].steps, (QStringList{"enumerate", "metadata count=7", "commit"}));
    EXPECT_EQ(operations[0].warnings, 2);
    EXPECT_EQ(operations[0].result, QStringLiteral("partial"));
    EXPECT_EQ(operations[0].finishFields.value("count"), QStringLiteral("7"));
    // Just the undecodable name counts as unreadable. The rejected junk.wav shows in the warnings
    // and is still among the seven counted files.
    EXPECT_EQ(operations[0].finishFields.value("unreadable"), QStringLiteral("1"));
    const auto events = diagnostics.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("scan_unreadable"));
    EXPECT_EQ(events[0].details.value("id"), QString::number(library.id));
    EXPECT_EQ(events[0].details.value("count"), QStringLiteral("1"));
    // The path is recorded only as a private digest.
    EXPECT_TRUE(events[0].details.value("first").startsWith(QStringLiteral("value#")));
}

TEST_F(LibraryIndexerTest, RescanAddsUpdatesAndRemovesExactlyWhatChanged) {
    writeFiles(5);
    writeWav(root / "changes.wav", {{"bext", bext("before")}});
    ASSERT_TRUE(scan().outcome);
    const auto before = rowsByName(database);
    const QString firstToken = lastSeenTokens(database).join(',');

    writeWav(root / "added.wav", {{"bext", bext("new file")}});
    // The added iXML chunk makes the file larger as well as newer, so noticing the change does not
    // rest on the clock alone.
    writeWav(root / "changes.wav", {{"bext", bext("after")}, {"iXML", fixtures::ixmlChunk("<X><SCENE>9</SCENE></X>")}});
    fs::remove(root / "sound-4.wav");
    std::ofstream(root / "sound-3.wav", std::ios::trunc).close();  // now empty: no longer a candidate

    const ScanRun run = scan();
    ASSERT_TRUE(run.outcome);
    // The first scan found six files. One is deleted, one is now empty and one is new: 6 - 2 + 1 =
    // 5.
    EXPECT_EQ(run.outcome->scanned, 5);
    const auto after = rowsByName(database);
    QStringList names;
    for (const auto& entry : after) {
        names.append(entry.first);
    }
    EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(), "added.wav changes.wav sound-0.wav sound-1.wav sound-2.wav")
        << "a rescan keeps the rows of the files it found, written or unchanged, and deletes the rest";
    EXPECT_EQ(after.at("added.wav").description, QStringLiteral("new file"));
    EXPECT_EQ(after.at("changes.wav").description, QStringLiteral("after"));
    EXPECT_EQ(after.at("changes.wav").scene, QStringLiteral("9"));
    // A changed file is updated in its existing row. Deleting and inserting it again would give it
    // a new id and break whatever refers to the old one.
    EXPECT_EQ(after.at("changes.wav").id, before.at("changes.wav").id);
    for (const char* unchanged : {"sound-0.wav", "sound-1.wav", "sound-2.wav"}) {
        EXPECT_EQ(after.at(unchanged), before.at(unchanged)) << unchanged;
    }
    // One distinct token, different from the first, means the unchanged rows count as seen by the
    // second scan just like the written ones.
    const QStringList tokens = lastSeenTokens(database);
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_NE(tokens[0], firstToken);
}

TEST_F(LibraryIndexerTest, UnchangedFilesAreRebuiltFromTheCatalogueWithoutBeingOpened) {
    // Files rewritten with other bytes of the same size and given back their time: only a file that is
    // read again shows the new bytes.
    const int64_t base = 1'700'000'000;
    // The modification time is compared with a tolerance: a shift of half a millisecond still
    // counts as unchanged, a full millisecond does not. The last case keeps its time, but its row
    // loses the stored metadata, which alone is reason enough to read the file again.
    const struct {
        const char* name;
        int64_t movedNanoseconds;
        bool storedMetadata;
        bool readAgain;
    } cases[] = {
        {"same.wav", 0, true, false},
        {"half-ms.wav", 500'000, true, false},
        {"one-ms.wav", 1'000'000, true, true},
        {"no-metadata.wav", 0, false, true},
    };
    for (const auto& c : cases) {
        writeWav(root / c.name, {{"bext", bext("first words")}});
        setModified(root / c.name, base, 250'000'000);
    }
    ASSERT_TRUE(scan().outcome);
    // The values 99 and 7 fit no file here, so finding them after the rescan proves that they came
    // from the row.
    run(database, "UPDATE audio_files SET metadata_json=NULL, duration=99, channels=7 WHERE filename='no-metadata.wav';");
    for (const auto& c : cases) {
        // Both descriptions are eleven characters long, so the size stays the same and only the
        // time set on the next line can give the rewrite away.
        writeWav(root / c.name, {{"bext", bext("other words")}});
        setModified(root / c.name, base, 250'000'000 + c.movedNanoseconds);
    }
    // From here on this local hides the helper function run, so SQL the test wants to execute must
    // come before it.
    const ScanRun run = scan();
    ASSERT_TRUE(run.outcome);
    auto rows = rowsByName(database);
    for (const auto& c : cases) {
        const AudioRecord& row = rows[QString::fromLatin1(c.name)];
        EXPECT_EQ(row.description, c.readAgain ? QStringLiteral("other words") : QStringLiteral("first words")) << c.name;
    }
    // Technical facts of an unchanged row without metadata come from the catalogue, not the file.
    EXPECT_EQ(rows["no-metadata.wav"].duration, 99.0);
    EXPECT_EQ(rows["no-metadata.wav"].channels, 7);
    EXPECT_EQ(rows["one-ms.wav"].channels, 2);
    // 250,000,000 plus 1,000,000 nanoseconds is 0.251 seconds: the row has taken the new time, not
    // only the new description.
    EXPECT_EQ(rows["one-ms.wav"].modifiedAt, static_cast<double>(base) + 0.251);
    EXPECT_EQ(lastSeenTokens(database).size(), 1);
}

TEST_F(LibraryIndexerTest, ProgressDuringTheWalkAndAfterEachBatch) {
    writeFiles(250);
    const ScanRun run = scan();
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->scanned, 250);
    ASSERT_EQ(run.progress.size(), 4u);
    const std::optional<qint64> none;
    // During the walk there is one report per 200 files, without a total because the number of
    // files is not known yet. Afterwards each batch of 100 reports the running count against the
    // total, so 250 files give batches ending at 100, 200 and 250.
    const struct {
        qint64 scanned;
        std::optional<qint64> total;
    } expected[] = {{200, none}, {100, 250}, {200, 250}, {250, 250}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.progress[i].libraryID, library.id);
        EXPECT_EQ(run.progress[i].scanned, expected[i].scanned) << i;
        EXPECT_EQ(run.progress[i].total, expected[i].total) << i;
        EXPECT_TRUE(run.progress[i].currentFile.startsWith(QStringLiteral("sound-"))) << i;
        EXPECT_FALSE(run.progress[i].currentFile.contains(QLatin1Char('/')));
    }
}

TEST_F(LibraryIndexerTest, StopCancelsTheRunningAndTheWaitingScanBeforeAnyBatch) {
    writeFiles(20);
    fs::create_directories(dir / "Other");
    const LibraryRoot other = LibraryStore(database).addLibrary(QStringLiteral("Other"), text(dir / "Other"), std::nullopt);
    addFile(database, fileRow(library.id, path("vanished.wav")));
    // Both flags start as offline, so the checks below can tell that a stopped scan leaves its
    // library online.
    LibraryStore(database).setLibraryOnline(library.id, false);
    LibraryStore(database).setLibraryOnline(other.id, false);

    // Hold the database so both scans are requested before either can begin.
    std::promise<void> release;
    // This task occupies the database queue until the promise is fulfilled. The shared_future
    // keeps the closure copyable, which a plain future would not.
    database.queue().async([held = release.get_future().share()] { held.wait(); });
    const auto first = startScan(indexer, library);
    const auto second = startScan(indexer, other);
    // The stop has to come before the release: the first scan is then held at the catalogue and
    // the second is waiting behind it, and neither has written anything.
    indexer.cancelAll();
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return first->completed && second->completed; }));

    EXPECT_TRUE(holds<CancellationError>(first->error));
    EXPECT_TRUE(holds<CancellationError>(second->error));
    // The old row has no file behind it, and a completed scan would have deleted it. A stopped
    // scan has not seen the whole folder, so it must not remove anything.
    EXPECT_EQ(column(database, "SELECT path FROM audio_files;"), QStringList{path("vanished.wav")});
    for (const LibraryRoot& root : LibraryStore(database).libraries()) {
        EXPECT_TRUE(root.isOnline);
        EXPECT_FALSE(root.lastScan.has_value());
    }
    for (const auto& operation : diagnostics.operations()) {
        EXPECT_EQ(operation.result, QStringLiteral("cancelled"));
        EXPECT_FALSE(operation.finishFields.contains(QStringLiteral("unreadable")));
    }

    // A later scan is not affected by the stop.
    EXPECT_EQ(scan().outcome->scanned, 20);
}

// A scan that waits in the indexer's queue while its library is removed by a route that does not stop
// its scans, and the library added next takes its id. Whether it begins (its folder is there) and ends
// stopped, or fails its folder's check and ends through the failure path, which marks its library
// offline, the library that took the id keeps its own state.
TEST_F(LibraryIndexerTest, AScanOfARemovedLibraryLeavesTheLibraryThatTookItsIdAsItWas) {
    // The next library's flag is set to the opposite of what the removed library's scan would
    // leave. A scan that begins marks its library online, so there the flag is false; a failed
    // folder check marks it offline, so there it is true. If the old scan touched the reused id,
    // the flag would flip and show it.
    const struct {
        const char* name;
        bool folderThere;
        bool nextOnline;
    } cases[] = {{"the scan begins and is refused", true, false}, {"the folder's check fails", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / (std::string("Wrong ") + (c.folderThere ? "there" : "gone"));
        fs::create_directories(folder);
        for (int i = 0; i < 20; ++i) {
            writeWav(folder / ("wrong-" + std::to_string(i) + ".wav"));
        }
        const LibraryRoot removed = LibraryStore(database).addLibrary(QStringLiteral("Wrong"), text(folder), std::nullopt);
        // The folder goes after the library has been added, so the scan is requested normally and
        // meets the missing folder only when its turn comes.
        if (!c.folderThere) fs::remove_all(folder);
        // Its scan waits behind one held at the catalogue.
        std::promise<void> release;
        database.queue().async([held = release.get_future().share()] { held.wait(); });
        const auto ahead = startScan(indexer, library);
        const auto waiting = startScan(indexer, removed);
        std::optional<LibraryRoot> next;
        // Removal, the new library and its flag go into the queue as one task, behind the task
        // that holds it, so the id has already changed hands when the waiting scan gets its turn.
        database.queue().async([&] {
            LibraryStore(database).removeLibrary(removed.id);
            next = LibraryStore(database).addLibrary(QStringLiteral("Next"), text(dir / "Next"), std::nullopt);
            LibraryStore(database).setLibraryOnline(next->id, c.nextOnline);
        });
        release.set_value();
        ASSERT_TRUE(pumpUntil([&] { return ahead->completed && waiting->completed; }));
        // The case proves nothing unless the id really was reused, so this is asserted before the
        // scan's effects are checked.
        ASSERT_EQ(next->id, removed.id);
        if (c.folderThere) {
            EXPECT_TRUE(CancellationError::isCancellation(waiting->error)) << "the scan ends as stopped";
        } else {
            EXPECT_TRUE(holds<LibraryFolderUnavailable>(waiting->error)) << "the scan ends through the failure path";
        }
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE path LIKE '%wrong-%';"), 0)
            << "nothing of the removed folder is written";
        const LibraryRoot stored = LibraryStore(database).libraries().back();
        EXPECT_EQ(stored.id, next->id);
        EXPECT_EQ(stored.isOnline, c.nextOnline) << "the next library's online flag is not the removed scan's to set";
        EXPECT_FALSE(stored.lastScan.has_value()) << "only the library's own scan stamps it";
        // Removing the newest library frees its id again and leaves the catalogue as the next case
        // expects it.
        LibraryStore(database).removeLibrary(next->id);
    }
}

TEST_F(LibraryIndexerTest, CancellingBetweenWalkAndBatchesWritesNothing) {
    writeFiles(30);
    // The first lookup of what the catalogue holds (the read of the library's rows, which overlaps the
    // walk; nothing is written before the first batch).
    std::function<void()> cancel = [this] { indexer.cancelAll(); };
    // The trace is set from within the database's own queue, so it does not change the connection
    // while a statement of another task is running there.
    database.queue().sync([&] {
        sqlite3_trace_v2(
            database.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) {
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                // The moment is recognised by the beginning of the statement's text. If the query
                // that reads the library's rows is worded differently one day, the stop never
                // comes and this test has to follow.
                if (sql && std::string_view(sql).starts_with("SELECT path,")) {
                    (*static_cast<std::function<void()>*>(context))();
                }
                return 0;
            },
            &cancel);
    });
    const ScanRun run = scan();
    // The trace holds a pointer to the local cancel function, while the database belongs to the
    // fixture and lives longer. It is therefore taken off before the test returns.
    database.queue().sync([&] { sqlite3_trace_v2(database.handle(), 0, nullptr, nullptr); });
    EXPECT_TRUE(holds<CancellationError>(run.error));
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 0);
}

TEST_F(LibraryIndexerTest, CancellingDuringTheBatchesKeepsTheWrittenBatchesAndDeletesNothing) {
    writeFiles(350);
    addFile(database, fileRow(library.id, path("vanished.wav")));
    std::function<void()> cancel = [this] { indexer.cancelAll(); };
    installHook(database, &cancel);
    // The condition counts rows with a token, which leaves out vanished.wav. The 150th such insert
    // falls in the middle of the second batch of 100, so the stop arrives while that batch is
    // being written.
    run(database, "CREATE TEMP TRIGGER cancel_at AFTER INSERT ON audio_files "
                  "WHEN (SELECT COUNT(*) FROM audio_files WHERE seen_scan IS NOT NULL)=150 BEGIN SELECT test_hook(); END;");
    const ScanRun run = scan();
    EXPECT_TRUE(holds<CancellationError>(run.error));
    // The batch under way when the stop came is finished; the next one never starts.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE seen_scan IS NOT NULL;"), 200);
    // Each row of the finished batches has its duration, so the stop left no half-filled rows
    // behind.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE seen_scan IS NOT NULL AND duration=0.001;"), 200);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE path LIKE '%vanished.wav';"), 1);
    // A stopped scan leaves no stamp, since it cannot claim to have covered the library, yet the
    // library stays online because its folder was never in doubt.
    EXPECT_FALSE(LibraryStore(database).libraries()[0].lastScan.has_value());
    EXPECT_TRUE(LibraryStore(database).libraries()[0].isOnline);
    ASSERT_EQ(run.progress.size(), 3u);  // at 200 while walking, then two batches
    EXPECT_EQ(run.progress.back().scanned, 200);
}

// A first scan indexes its rows' text in bulk: by its end, also a stopped one, both full-text indexes hold
// exactly the rows, and a rescan's new files go in one by one again.
TEST_F(LibraryIndexerTest, AFirstScanIndexesItsTextWholeAlsoWhenStopped) {
    // The word, and three of its letters for the trigram index (which matches no longer phrases).
    const auto indexedEverywhere = [this](const char* word) {
        // The word goes into the SQL unescaped, so it must be a plain word of at least three
        // letters. The counts of the two indexes can be compared because no other file name in
        // this test contains the same three letters.
        const std::string fts = std::string("SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH '") + word + "';";
        const std::string trigram =
            std::string("SELECT COUNT(*) FROM audio_trigram WHERE audio_trigram MATCH '") + std::string(word, 3) + "';";
        const qint64 count = scalarInt(database, fts.c_str());
        EXPECT_EQ(scalarInt(database, trigram.c_str()), count) << word;
        return count;
    };
    writeFiles(350);
    std::function<void()> cancel = [this] { indexer.cancelAll(); };
    installHook(database, &cancel);
    run(database, "CREATE TEMP TRIGGER cancel_at AFTER INSERT ON audio_files "
                  "WHEN (SELECT COUNT(*) FROM audio_files)=150 BEGIN SELECT test_hook(); END;");
    EXPECT_TRUE(holds<CancellationError>(scan().error));
    // The stop comes at the 150th row, inside the second batch, which is completed: 200 of the 350
    // files are stored, and the full-text index must hold the same 200.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 200);
    EXPECT_EQ(indexedEverywhere("sound"), 200);
    // An empty table here means that the stopped scan left no text waiting to be indexed later.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM fulltext_pending;"), 0);
    run(database, "DROP TRIGGER cancel_at;");

    // The stopped scan's rows are there now: this one is no longer a first scan.
    ASSERT_TRUE(scan().outcome);
    EXPECT_EQ(indexedEverywhere("sound"), 350);
    writeFiles(3, "added-");
    fs::remove(root / "sound-0.wav");
    ASSERT_TRUE(scan().outcome);
    // 350 files less the deleted sound-0.wav. The count also shows that deleting a row takes its
    // text out of both indexes.
    EXPECT_EQ(indexedEverywhere("sound"), 349);
    EXPECT_EQ(indexedEverywhere("added"), 3);

    // A first scan run to its end: its text is indexed when it reports, not at the next open.
    const fs::path second = dir / "Second";
    fs::create_directories(second);
    for (int i = 0; i < 120; ++i) {
        writeWav(second / ("whole-" + std::to_string(i) + ".wav"));
    }
    const LibraryRoot whole = LibraryStore(database).addLibrary(QStringLiteral("Second"), text(second), std::nullopt);
    ASSERT_TRUE(runScan(indexer, whole).outcome);
    EXPECT_EQ(indexedEverywhere("whole"), 120) << "finishing a first scan indexes the text of all its rows";
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM fulltext_pending;"), 0);
    // With rank 1 the FTS5 integrity check also compares the index with the content it was built
    // from, and the statement fails on any difference. Counting matches alone would not notice
    // stale or missing words.
    run(database, "INSERT INTO audio_fts(audio_fts, rank) VALUES('integrity-check', 1);");
    run(database, "INSERT INTO audio_trigram(audio_trigram, rank) VALUES('integrity-check', 1);");
}

TEST_F(LibraryIndexerTest, AMissingLibraryFolderFailsAtOnceAndMarksItOffline) {
    addFile(database, fileRow(library.id, path("kept.wav")));
    // A path with nothing there and a path that holds a plain file must end the same way.
    for (const bool asFile : {false, true}) {
        fs::remove_all(root);
        if (asFile) {
            std::ofstream(root) << "a file where the folder was";
        }
        // The first round leaves the library offline, so the flag is set again to let the second
        // round show its own effect.
        LibraryStore(database).setLibraryOnline(library.id, true);
        const ScanRun run = scan();
        expectUnavailable(run);
        EXPECT_FALSE(LibraryStore(database).libraries()[0].isOnline);
        // The row stays although its file cannot be found: a folder that is not there says nothing
        // about which files were deleted, as with a drive that is not connected.
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 1);
    }
    // No metadata or commit step follows, so the scan ended at the folder and never reached its
    // files.
    EXPECT_EQ(diagnostics.operations().back().steps, QStringList{"enumerate"});
}

TEST_F(LibraryIndexerTest, AFolderThatVanishesDuringTheScanFailsItAfterTheBatchesAndDeletesNothing) {
    writeFiles(120);
    addFile(database, fileRow(library.id, path("vanished.wav")));
    // A rename within the temporary folder makes the library path disappear in one step, with its
    // files intact elsewhere.
    std::function<void()> unmount = [this] { fs::rename(root, dir / "Unmounted"); };
    installHook(database, &unmount);
    // The imported row is already there, so the scan's first insert makes the count 2 and the
    // folder vanishes while the first batch is being written.
    run(database, "CREATE TEMP TRIGGER unmount_at AFTER INSERT ON audio_files "
                  "WHEN (SELECT COUNT(*) FROM audio_files)=2 BEGIN SELECT test_hook(); END;");
    const ScanRun run = scan();
    expectUnavailable(run);
    // All 120 files found by the walk are still stored, in batches of 100 and 20. The scan then
    // fails instead of finishing, so vanished.wav is not deleted and the library gets no stamp.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE seen_scan IS NOT NULL;"), 120);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE path LIKE '%vanished.wav';"), 1);
    EXPECT_FALSE(LibraryStore(database).libraries()[0].isOnline);
    EXPECT_FALSE(LibraryStore(database).libraries()[0].lastScan.has_value());
}

TEST_F(LibraryIndexerTest, UnreadableNamesAreListedUpToTwoHundred) {
    writeWav(root / "good.wav");
    fs::create_directories(root / "bad\xfe folder");
    writeWav(root / "bad\xfe folder" / "inside.wav");  // a valid name under an undecodable folder
    for (int i = 0; i < 249; ++i) {
        // The byte 0xC3 announces a two-byte UTF-8 character, but the bracket after it cannot
        // continue one, so the name does not decode. The number keeps the names distinct after the
        // bad byte has been replaced.
        std::ofstream(root / ("\xc3(" + std::to_string(i) + ".wav")) << "x";
    }
    const ScanRun run = scan();
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->scanned, 1);
    EXPECT_EQ(run.outcome->unreadable.size(), 200);
    // removeDuplicates returns how many entries it took out. It works on a copy because the
    // outcome is const.
    EXPECT_EQ(QStringList(run.outcome->unreadable).removeDuplicates(), 0);
    for (const QString& listed : run.outcome->unreadable) {
        EXPECT_TRUE(listed.startsWith(text(root) + QLatin1Char('/')));
        EXPECT_TRUE(listed.contains(QChar(0xFFFD)));
    }
    const auto operation = diagnostics.operations().at(0);
    // One folder and 249 files make 250 warnings. inside.wav gets none of its own, since the walk
    // does not go below a folder whose name it cannot store. The limit of 200 applies to the list
    // and to the counts taken from it, not to the warnings.
    EXPECT_EQ(operation.warnings, 250);
    EXPECT_EQ(operation.result, QStringLiteral("partial"));
    EXPECT_EQ(operation.finishFields.value(QStringLiteral("unreadable")), QStringLiteral("200"));
    ASSERT_EQ(diagnostics.events().size(), 1u);
    EXPECT_EQ(diagnostics.events()[0].details.value(QStringLiteral("count")), QStringLiteral("200"));
    EXPECT_TRUE(diagnostics.events()[0].details.value(QStringLiteral("first")).startsWith(QStringLiteral("value#")));
    EXPECT_EQ(column(database, "SELECT filename FROM audio_files;"), QStringList{"good.wav"});
}

TEST_F(LibraryIndexerTest, RowsMoveBetweenNestedLibrariesAndImportedRowsJoinTheScan) {
    fs::create_directories(root / "Inner");
    writeWav(root / "outer.wav");
    writeWav(root / "Inner" / "inner.wav");
    addFile(database, fileRow(library.id, path("outer.wav")));           // imported, no token: kept
    addFile(database, fileRow(library.id, path("imported-gone.wav")));   // imported, no file: deleted
    ASSERT_TRUE(scan().outcome);
    // Every row left carries a token.
    EXPECT_EQ(column(database, "SELECT filename||':'||(seen_scan IS NOT NULL) FROM audio_files ORDER BY filename;")
                  .join(QLatin1Char(' '))
                  .toStdString(),
              "inner.wav:1 outer.wav:1")
        << "a scan keeps an imported row whose file it found and deletes one whose file it did not";

    // Written with a final slash, the folder still names its files as the outer scan did.
    const LibraryRoot inner = LibraryStore(database).addLibrary(QStringLiteral("Inner"), path("Inner") + QLatin1Char('/'), std::nullopt);
    // Rows are matched by path. A doubled slash in the inner library's paths would make inner.wav
    // a second row instead of moving the existing one, and the final list would have three
    // entries.
    ASSERT_TRUE(runScan(indexer, inner).outcome);
    ASSERT_TRUE(scan().outcome);  // the outer library takes the file back
    ASSERT_TRUE(runScan(indexer, inner).outcome);
    // The file belongs to whichever library was scanned last, here the inner one, while outer.wav
    // never changes hands.
    EXPECT_EQ(column(database, "SELECT filename||' '||library_id FROM audio_files ORDER BY filename;"),
              (QStringList{"inner.wav " + QString::number(inner.id), "outer.wav " + QString::number(library.id)}));
}

TEST_F(LibraryIndexerTest, AnUnchangedFileCostsNoRowWriteYetEveryRowTakesTheNewToken) {
    writeFiles(250);
    ASSERT_TRUE(scan().outcome);
    const QStringList firstToken = lastSeenTokens(database);
    QStringList written;
    std::function<void()> none;
    installHook(database, &none);
    // Every write of a file's facts (an insert, or an update of any column but the token) is logged.
    run(database, "CREATE TEMP TABLE rewritten(path TEXT);");
    run(database, "CREATE TEMP TRIGGER log_insert AFTER INSERT ON audio_files BEGIN "
                  "INSERT INTO rewritten VALUES(new.path); END;");
    // The trigger names each column except the token. A column added to the table must be added
    // here as well, or writes to it go unnoticed.
    run(database, "CREATE TEMP TRIGGER log_update AFTER UPDATE OF library_id,path,filename,extension,file_size,"
                  "modified_at,duration,sample_rate,bit_depth,channels,description,scene,take,channel_names,"
                  "metadata_json,metadata_search ON audio_files BEGIN INSERT INTO rewritten VALUES(new.path); END;");
    // The token is kept without touching the row either.
    run(database, "CREATE TEMP TABLE retokened(path TEXT);");
    run(database, "CREATE TEMP TRIGGER log_token AFTER UPDATE OF seen_scan ON audio_files BEGIN "
                  "INSERT INTO retokened VALUES(new.path); END;");

    const ScanRun unchanged = scan();
    ASSERT_TRUE(unchanged.outcome);
    EXPECT_EQ(unchanged.outcome->scanned, 250);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM rewritten;"), 0);
    // No row's seen_scan was updated, yet the token read below is a new one. This is why
    // lastSeenTokens goes through the expression instead of the column.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM retokened;"), 0);
    const QStringList secondToken = lastSeenTokens(database);
    ASSERT_EQ(secondToken.size(), 1);
    EXPECT_NE(secondToken, firstToken);
    // Unchanged files are reported like written ones: one report at 200 during the walk, then one
    // for each of three batches.
    ASSERT_EQ(unchanged.progress.size(), 4u);
    EXPECT_EQ(unchanged.progress.back().scanned, 250);

    // One changed file and one removed: only the changed row is written, the removed one goes.
    writeWav(root / "sound-120.wav", {{"bext", bext("changed")}});
    fs::remove(root / "sound-7.wav");
    const ScanRun changed = scan();
    ASSERT_TRUE(changed.outcome);
    EXPECT_EQ(changed.outcome->scanned, 249);
    // The log was still empty after the previous scan, so this one entry comes from the last scan
    // alone.
    EXPECT_EQ(column(database, "SELECT path FROM rewritten;"), QStringList{path("sound-120.wav")});
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 249);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE filename='sound-7.wav';"), 0);
    EXPECT_EQ(column(database, "SELECT description FROM audio_files WHERE filename='sound-120.wav';"),
              QStringList{"changed"});
}

TEST_F(LibraryIndexerTest, ABatchThatCannotBeWrittenFailsTheScanAndLeavesWholeBatches) {
    writeFiles(350);
    addFile(database, fileRow(library.id, path("vanished.wav")));
    // The trigger aborts the insert of a single file, which must undo the batch that file belongs
    // to and fail the scan.
    run(database, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON audio_files WHEN new.filename='sound-300.wav' "
                  "BEGIN SELECT RAISE(ABORT,'no'); END;");
    const ScanRun run = scan();
    EXPECT_TRUE(holds<DatabaseError>(run.error));
    const qint64 written = scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE seen_scan IS NOT NULL;");
    // The order in which a folder lists its files is not fixed, so it is unknown which batch holds
    // sound-300.wav. Whichever it is, the batches kept before it are full ones of 100: from 0
    // rows, if it comes first, to 300, if it falls in the last batch of 50.
    EXPECT_EQ(written % 100, 0);
    EXPECT_LT(written, 350);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE path LIKE '%vanished.wav';"), 1);
    // An error marks the library offline, whereas a stop asked for by the user leaves it online.
    EXPECT_FALSE(LibraryStore(database).libraries()[0].isOnline);
    EXPECT_FALSE(LibraryStore(database).libraries()[0].lastScan.has_value());
    // Progress after the walk counts only batches that were kept.
    for (const LibraryIndexer::Progress& step : run.progress) {
        if (step.total) {
            // A report for a batch that was rolled back would show here as a count above the
            // number of rows stored.
            EXPECT_LE(step.scanned, written);
        }
    }
}

TEST_F(LibraryIndexerTest, LibrariesBeyondTheMemoryCapacityGoThroughTheSpool) {
    fixtures::TempDir temporary("scan-temporary");
    const QByteArray saved = qgetenv("TMPDIR");
    // The scan's temporary files go to a folder of the test's own, so that it can check afterwards
    // that nothing was left there.
    qputenv("TMPDIR", QByteArray::fromStdString(temporary.path().string()));
    // The bytes of one tiny file are built once and written under each name, which keeps a test
    // with this many files quick.
    const std::vector<uint8_t> bytes = fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 8000).build();
    const int files = static_cast<int>(LibraryIndexer::memoryCapacity) + 150;
    for (int i = 0; i < files; ++i) {
        fixtures::writeFileBytes(root / ("spooled-" + std::to_string(i) + ".wav"), bytes);
    }
    const ScanRun run = scan();
    // The variable is restored before the first assertion that could leave the test early. A null
    // value means it was not set at all, which is different from set but empty, so it is then
    // removed and not written back.
    if (saved.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", saved);
    }
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->scanned, files);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), files);
    // Counting distinct paths with the rate of these files shows that none was lost, doubled or
    // stored without its facts.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(DISTINCT path) FROM audio_files WHERE sample_rate=8000;"), files);
    EXPECT_EQ(run.progress.back().total, files);
    EXPECT_TRUE(fs::is_empty(temporary.path()));  // the spool went with the scan
}

TEST_F(LibraryIndexerTest, DescribeOneFile) {
    writeWav(root / "named.WAV",
             {{"iXML", fixtures::ixmlChunk("<X><SCENE>4</SCENE><TRACK_LIST><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
                                           "<NAME>Boom</NAME></TRACK></TRACK_LIST></X>")}},
             6, 0x3F);
    const auto described = LibraryIndexer::describe(root / "named.WAV", 42);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->libraryID, 42);
    EXPECT_EQ(described->path, path("named.WAV"));
    EXPECT_EQ(described->filename, QStringLiteral("named.WAV"));
    EXPECT_EQ(described->fileExtension, QStringLiteral("wav"));
    EXPECT_EQ(described->channels, 6);
    EXPECT_EQ(described->scene, QStringLiteral("4"));
    EXPECT_EQ(described->channelNames, QStringList{"Boom"});  // the embedded names win over the layout

    std::ofstream(root / "empty.wav").close();
    // The empty name makes the path that of the library folder itself, so a folder gives no
    // description either.
    for (const char* absent : {"empty.wav", "missing.wav", ""}) {
        EXPECT_FALSE(LibraryIndexer::describe(root / absent, 1).has_value()) << absent;
    }

    // A file the audio reader rejects is still described, with a warning on the current operation.
    std::ofstream(root / "text.wav") << "plain text";
    auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::library, QStringLiteral("refresh"), std::nullopt);
    // The warning goes to whichever operation is installed, so one is put in place around the call
    // and the former one restored at once. Finishing it makes it the last operation the recorder
    // has.
    auto previous = DiagnosticScope::install(operation);
    const auto text = LibraryIndexer::describe(root / "text.wav", 1);
    DiagnosticScope::restore(std::move(previous));
    operation->finish(nullptr, QStringLiteral("success"));
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->duration || text->sampleRate || text->channels);
    EXPECT_EQ(diagnostics.operations().back().warnings, 1);
}

// A refresh or relink must not take a file the file system does not give for one without audio or texts.
TEST_F(LibraryIndexerTest, DescribeGivesNothingForAFileTheFileSystemDoesNotGive) {
    writeWav(root / "refused.wav", {{"bext", bext("Door slam")}});
    fs::permissions(root / "refused.wav", fs::perms::none);
    // Taking away the permissions does not stop a process running as root, so the read is made
    // with an ordinary user's rights. The file is written and locked before that.
    fixtures::UnprivilegedFileAccess asUser({dir.path()});
    EXPECT_FALSE(LibraryIndexer::describe(root / "refused.wav", 1).has_value());
}

// The two libraries have paths that need not exist, because these tests never look at the disk.
// The database is declared first since both ids come from adding a library to it.
class ScanDatabaseTest : public ::testing::Test {
protected:
    Database database{QStringLiteral(":memory:")};
    qint64 library = LibraryStore(database).addLibrary(QStringLiteral("L"), QStringLiteral("/l"), std::nullopt).id;
    qint64 other = LibraryStore(database).addLibrary(QStringLiteral("O"), QStringLiteral("/o"), std::nullopt).id;

    IndexedAudioFile file(qint64 libraryID, const QString& name) const {
        IndexedAudioFile value;
        value.libraryID = libraryID;
        // The path lies under /l whichever library is given, so the same file can be written for
        // one library and then for the other.
        value.path = QStringLiteral("/l/") + name;
        value.filename = name;
        value.fileExtension = QStringLiteral("wav");
        value.fileSize = 10;
        value.modifiedAt = 5.5;
        return value;
    }
};

TEST_F(ScanDatabaseTest, UpsertWritesEveryColumnAndMovesRowsBetweenLibraries) {
    IndexedAudioFile full = file(other, QStringLiteral("full.wav"));
    full.duration = 1.25;
    full.sampleRate = 44100;
    full.bitDepth = 16;
    full.channels = 2;
    full.description = QStringLiteral("d");
    full.scene = QStringLiteral("s");
    full.take = QStringLiteral("t");
    // The spaces around L are dropped when the names are stored, and the names are joined by line
    // breaks, which the query below turns into commas.
    full.channelNames = {QStringLiteral(" L "), QStringLiteral("R")};
    full.metadata.keywords = QStringLiteral("k");
    ScanWriter(database).upsert({full, file(library, QStringLiteral("bare.wav"))}, QStringLiteral("T1"));
    // In SQL, joining text with NULL gives NULL, so each column that may be empty is wrapped in
    // ifnull; otherwise the whole line for bare.wav would be lost. Empty metadata is stored as {}
    // with an empty search text, not as NULL.
    const QString all = "SELECT library_id||'|'||path||'|'||filename||'|'||extension||'|'||file_size||'|'||modified_at||'|'||"
                        "ifnull(duration,'-')||'|'||ifnull(sample_rate,'-')||'|'||ifnull(bit_depth,'-')||'|'||"
                        "ifnull(channels,'-')||'|'||ifnull(description,'-')||'|'||ifnull(scene,'-')||'|'||ifnull(take,'-')||'|'||"
                        "ifnull(replace(channel_names,char(10),','),'-')||'|'||metadata_json||'|'||metadata_search||'|'||seen_scan "
                        "FROM audio_files ORDER BY path;";
    const QString o = QString::number(other);
    const QString l = QString::number(library);
    EXPECT_EQ(column(database, all.toUtf8().constData()),
              (QStringList{l + "|/l/bare.wav|bare.wav|wav|10|5.5|-|-|-|-|-|-|-|-|{}||T1",
                           o + "|/l/full.wav|full.wav|wav|10|5.5|1.25|44100.0|16|2|d|s|t|L,R|{\"keywords\":\"k\"}|k|T1"}));

    // A conflict on the path moves the row, keeping its id.
    const QString id = column(database, "SELECT id FROM audio_files WHERE filename='full.wav';")[0];
    // The second write gives no duration, and the stored one must go: a conflict replaces the
    // row's facts and does not merge them with the old ones.
    ScanWriter(database).upsert({file(library, QStringLiteral("full.wav"))}, QStringLiteral("T2"));
    EXPECT_EQ(column(database, "SELECT id||' '||library_id||' '||ifnull(duration,'-')||' '||seen_scan FROM audio_files WHERE filename='full.wav';"),
              QStringList{id + " " + l + " - T2"});

    // A failing row takes the whole list with it.
    run(database, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON audio_files WHEN new.filename='bad.wav' BEGIN SELECT RAISE(ABORT,'no'); END;");
    // new.wav comes before the refused row, so the count of two below shows that an insert which
    // had already succeeded was undone with the rest.
    EXPECT_THROW(ScanWriter(database).upsert({file(library, QStringLiteral("new.wav")), file(library, QStringLiteral("bad.wav"))},
                                 QStringLiteral("T3")),
                 DatabaseError);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 2);
    // An empty list must pass without an error; an exception here would fail the test.
    ScanWriter(database).upsert({}, QStringLiteral("T4"));
}

TEST_F(ScanDatabaseTest, SnapshotsDecodeWhatIsStored) {
    FileRow stored = fileRow(library, QStringLiteral("/l/a.wav"));
    stored.fileSize = 77;
    stored.modifiedAt = 12.5;
    stored.description = QStringLiteral("desc");
    stored.channelNames = {QStringLiteral("A"), QStringLiteral("B")};
    stored.metadata = SoundMetadata{};
    stored.metadata->fxName = QStringLiteral("fx");
    addFile(database, stored);
    FileRow broken = fileRow(library, QStringLiteral("/l/b.wav"));
    broken.duration.reset();
    // Text that is not valid JSON has to read back as a row without metadata and must not make the
    // whole lookup fail. A scan then reads the file again, as it does for no-metadata.wav above.
    broken.rawMetadataJson = QStringLiteral("{not json");
    addFile(database, broken);
    addFile(database, fileRow(library, QStringLiteral("/l/c.wav")));  // metadata_json NULL

    EXPECT_TRUE(ScanWriter(database).existingSnapshots({}).isEmpty());
    const auto snapshots = ScanWriter(database).existingSnapshots(
        {QStringLiteral("/l/a.wav"), QStringLiteral("/l/b.wav"), QStringLiteral("/l/c.wav"), QStringLiteral("/l/x.wav")});
    // Four paths were asked for and three are stored. The unknown one is simply absent from the
    // result.
    ASSERT_EQ(snapshots.size(), 3);
    const ExistingAudioSnapshot& a = snapshots[QStringLiteral("/l/a.wav")];
    EXPECT_EQ(a.fileSize, 77);
    EXPECT_EQ(a.modifiedAt, 12.5);
    EXPECT_EQ(a.duration, 1.5);
    EXPECT_EQ(a.sampleRate, 48000.0);
    EXPECT_EQ(a.bitDepth, 24);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.description, QStringLiteral("desc"));
    EXPECT_FALSE(a.scene.has_value());
    EXPECT_EQ(a.channelNames, (QStringList{"A", "B"}));
    ASSERT_TRUE(a.metadata.has_value());
    EXPECT_EQ(a.metadata->fxName, QStringLiteral("fx"));
    EXPECT_FALSE(snapshots[QStringLiteral("/l/b.wav")].duration.has_value());
    EXPECT_FALSE(snapshots[QStringLiteral("/l/b.wav")].metadata.has_value());
    EXPECT_FALSE(snapshots[QStringLiteral("/l/c.wav")].metadata.has_value());
    EXPECT_TRUE(snapshots[QStringLiteral("/l/c.wav")].channelNames.isEmpty());
}

TEST_F(ScanDatabaseTest, FinishingDeletesOnlyThisLibrarysUnseenRows) {
    LibraryStore(database).setLibraryOnline(library, false);
    const QString token = ScanWriter(database).beginScan(library);
    EXPECT_TRUE(LibraryStore(database).libraries()[0].isOnline);
    // Each call gives a new token, even for the same library. The rest of the test goes on with
    // the first one.
    EXPECT_NE(ScanWriter(database).beginScan(library), token);
    EXPECT_FALSE(QUuid::fromString(token).isNull());

    // Seen: written under the token, or kept as it was (an older token, or none when imported).
    const struct {
        const char* name;
        const char* token;  // "": this scan's; nullptr: an imported row, without one
        bool kept;
        bool stays;
    } rows[] = {
        {"seen.wav", "", false, true},
        {"old.wav", "OLD", false, false},
        {"old-kept.wav", "OLD", true, true},
        {"imported.wav", nullptr, false, false},
        {"imported-kept.wav", nullptr, true, true},
    };
    std::vector<qint64> kept;
    QStringList staying;
    for (const auto& row : rows) {
        const QString name = QString::fromLatin1(row.name);
        if (!row.token) {
            addFile(database, fileRow(library, QStringLiteral("/l/") + name));
        } else {
            // Writing under the token marks the row as seen by this scan, while the old token
            // stands for an earlier scan. Rows added directly in the other branch carry no token,
            // like imported ones.
            ScanWriter(database).upsert({file(library, name)}, *row.token ? QString::fromLatin1(row.token) : token);
        }
        if (row.kept) {
            kept.push_back(scalarInt(database, ("SELECT id FROM audio_files WHERE filename='" + std::string(row.name) + "';").c_str()));
        }
        if (row.stays) {
            staying.append(QStringLiteral("/l/") + name);
        }
    }
    // Another library's rows are not this scan's to delete, kept or not.
    addFile(database, fileRow(other, QStringLiteral("/o/other.wav")));
    staying.append(QStringLiteral("/o/other.wav"));
    staying.sort();

    // A failure rolls the deletion back.
    run(database, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF last_scan ON libraries BEGIN SELECT RAISE(ABORT,'no'); END;");
    EXPECT_THROW(ScanWriter(database).finishScan(library, token, kept), DatabaseError);
    // Five rows of this library and one of the other. The stamp is refused within the same
    // transaction as the deletion, so the rows already deleted come back.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 6);
    // The refusal has to go before the scan is finished for real.
    run(database, "DROP TRIGGER refuse;");

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ScanWriter(database).finishScan(library, token, kept);
    EXPECT_EQ(column(database, "SELECT path FROM audio_files ORDER BY path;").join(QLatin1Char(' ')).toStdString(),
              staying.join(QLatin1Char(' ')).toStdString())
        << "finishing a scan deletes exactly the library's rows it neither wrote under its token nor kept";
    const LibraryRoot stamped = LibraryStore(database).libraries()[0];
    ASSERT_TRUE(stamped.lastScan.has_value());
    // The time was taken just before the call, so the stamp must be from this call and not an
    // older value.
    EXPECT_GE(stamped.lastScan->toMSecsSinceEpoch(), before);
    EXPECT_FALSE(LibraryStore(database).libraries()[1].lastScan.has_value());
}

}  // namespace
}  // namespace lumeret
