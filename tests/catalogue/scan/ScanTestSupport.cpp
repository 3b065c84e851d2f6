/*
 * Shared helpers for the scan tests: they run a scan to its end, write small WAV files with known
 * metadata, and compare what the catalogue then holds. A scan reports through callbacks into a
 * shared ScanRun while the calling thread pumps Qt events until it completes. For comparison,
 * describedRows turns each row into one string of typed values keyed by path, and firstDifference
 * and neitherReadNorKnown work on those strings. The position of a value in such a string is its
 * position in describingColumns, so writer and readers depend on the same list.
 */
#include "ScanTestSupport.h"

#include "CatalogueFixture.h"

#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace lumeret::testing {

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Tests the condition before the clock, so one that already holds succeeds without handling an
// event. processEvents returns early when nothing is pending, so the loop polls instead of
// sleeping. False means 120 seconds went by.
bool pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 120000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Both callbacks own the ScanRun through the shared pointer, so it stays valid for a late callback
// even if the caller has dropped it.
std::shared_ptr<ScanRun> startScan(LibraryIndexer& indexer, const LibraryRoot& root) {
    auto run = std::make_shared<ScanRun>();
    indexer.scan(
        root, [run](const LibraryIndexer::Progress& progress) { run->progress.push_back(progress); },
        [run](const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result) {
            // A scan must complete once. Without this check a second result would silently
            // overwrite the first.
            if (run->completed) {
                throw std::logic_error("a second completion");
            }
            run->completed = true;
            if (const auto* outcome = std::get_if<LibraryIndexer::Outcome>(&result)) {
                run->outcome = *outcome;
            } else {
                run->error = std::get<std::exception_ptr>(result);
            }
        });
    return run;
}

// Returns a copy of the finished run. An error of the scan itself is not thrown but left in
// `error` for the test to examine; only a timeout throws.
ScanRun runScan(LibraryIndexer& indexer, const LibraryRoot& root) {
    const auto run = startScan(indexer, root);
    if (!pumpUntil([&] { return run->completed; })) {
        throw std::runtime_error("the scan did not complete");
    }
    return *run;
}

// The sound is 48 frames of silence at 48000 Hz, one millisecond, which keeps files small when a
// test writes many. Chunks are added in the order given.
void writeWav(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
              uint16_t channels, std::optional<uint32_t> channelMask) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int24, channels, 48000)
        .samples(fixtures::multichannel(channels, 48, [](std::size_t, std::size_t frames) { return fixtures::silence(frames); }));
    if (channelMask) {
        builder.extensible(*channelMask);
    }
    for (const auto& [id, body] : chunks) {
        builder.chunk(id, body);
    }
    builder.write(path);
}

// SQLite keeps the bare pointer, so the action must outlive every statement that can call
// test_hook; a test that calls it from triggers drops them before the action goes out of scope.
// The action runs inside the SQL statement, on the thread executing it, and holds that statement
// up until it returns. It must not throw, as SQLite's C code lies between it and the caller.
void installHook(Database& database, std::function<void()>* action) {
    database.queue().sync([&] {
        sqlite3_create_function_v2(
            database.handle(), "test_hook", 0, SQLITE_UTF8, action,
            [](sqlite3_context* context, int, sqlite3_value**) {
                (*static_cast<std::function<void()>*>(sqlite3_user_data(context)))();
                sqlite3_result_null(context);
            },
            nullptr, nullptr, nullptr);
    });
}

// The switch has no default, so a compiler can warn when a state is added without a name here.
std::string stateName(LibraryFolder::State state) {
    switch (state) {
    case LibraryFolder::State::available: return "available";
    case LibraryFolder::State::missing: return "missing";
    case LibraryFolder::State::unmounted: return "unmounted";
    case LibraryFolder::State::unreadable: return "unreadable";
    case LibraryFolder::State::emptied: return "emptied";
    case LibraryFolder::State::replaced: return "replaced";
    }
    return "?";
}

// Sets access and modification time alike. For a symbolic link the link's own times change, not
// its target's. Nanoseconds must lie between 0 and 999,999,999, or the call fails and this throws.
void setModified(const std::filesystem::path& path, int64_t seconds, int64_t nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed");
    }
}

// Reads the library from the store again, so a rescan starts from what is stored now and not from
// the value addLibrary once returned.
LibraryRoot libraryOf(Database& database, qint64 id) {
    for (const LibraryRoot& library : LibraryStore(database).libraries()) {
        if (library.id == id) {
            return library;
        }
    }
    throw std::runtime_error("no such library");
}

// Rethrowing is how the type behind an exception_ptr can be tested. A scan that succeeded and one
// that failed for another reason both give false.
bool failedUnavailable(const ScanRun& run) {
    if (!run.error) {
        return false;
    }
    try {
        std::rethrow_exception(run.error);
    } catch (const LibraryFolderUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Padding to four digits makes path order equal number order up to 9999: rain-0099.wav sorts
// before rain-0100.wav. Tests that need the last files of a folder by index rely on this.
std::string soundName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "rain-%04d.wav", index);
    return name;
}

// The index alone decides format and metadata, so writing the same index again gives the same
// content. Each variant carries the word "Thunderclap" in its bext chunk, which lets a text search
// for it count all the files. trailingBytes lengthens the sound by about that many bytes, through
// the frame size of each format: 6, 12 or 1. For 1000 that is 166 frames (996 bytes), 83 frames
// (996 bytes) or 100 + 1000 frames of one byte.
void writeThunderclap(const std::filesystem::path& path, int index, size_t trailingBytes) {
    const std::string number = std::to_string(index);
    const auto bext = fixtures::bextChunk("Thunderclap " + number, "", "", "2024-01-02", "03:04:05", 0);
    const auto silent = [](uint16_t channels, size_t frames) {
        return fixtures::multichannel(channels, frames, [](size_t, size_t n) { return fixtures::silence(n); });
    };
    fixtures::WavBuilder builder;
    switch (index % 3) {
    case 0:
        // The frame count and take vary with the index too: index 12 gives 48 + 12 % 7 = 53 frames
        // and take 12 % 9 + 1 = 4. The iXML description is longer than the bext one, so the two
        // sources can be told apart in the stored row.
        builder.format(fixtures::SampleFormat::int24, 2, 48000)
            .samples(silent(2, 48 + size_t(index % 7) + trailingBytes / 6))
            .chunk("bext", bext)
            .chunk("iXML", fixtures::ixmlChunk(
                               "<BWFXML><SCENE>S" + number + "</SCENE><TAKE>" + std::to_string(index % 9 + 1) +
                               "</TAKE><USER><CATID>WTHRThun</CATID><CATEGORY>WEATHER</CATEGORY><SUBCATEGORY>THUNDER"
                               "</SUBCATEGORY><SHORTID>WTHR</SHORTID><FXNAME>Clap " + number +
                               "</FXNAME><DESCRIPTION>Thunderclap " + number + " over the ridge</DESCRIPTION></USER>"
                               "<TRACK_LIST><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>MKH L</NAME></TRACK>"
                               "<TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>MKH R</NAME></TRACK></TRACK_LIST>"
                               "</BWFXML>"));
        break;
    case 1:
        // The mask has six bits set, one for each of the six channels.
        builder.format(fixtures::SampleFormat::int16, 6, 44100).extensible(0x3F).samples(silent(6, 30 + trailingBytes / 12));
        builder.chunk("bext", bext);
        break;
    default:
        builder.format(fixtures::SampleFormat::int8, 1, 22050).samples(silent(1, 100 + trailingBytes));
        builder.chunk("bext", bext);
        break;
    }
    if (trailingBytes > 0) {
        builder.dataHere().chunk("LIST", fixtures::listInfoChunk({{"INAM", "Thunderclap " + number}}));
    }
    builder.write(path);
}

namespace {

// What counts as a row's content. Columns not listed, such as seen_scan, may differ without a test
// noticing. library_id is listed, so catalogues compare equal only if the library has the same id
// in both.
const char* const describingColumns[] = {"library_id", "filename",      "extension",     "file_size",      "modified_at",
                                         "duration",   "sample_rate",   "bit_depth",     "channels",       "description",
                                         "scene",      "take",          "channel_names", "metadata_json", "metadata_search"};

// Column 0 is library_id, as the path has already been cut off. A value looks like
// "text:rain-0007.wav".
QString columnOf(const QString& values, int column) { return values.section(QChar(31), column, column); }

}  // namespace

DescribedRows describedRows(Database& database) {
    std::string sql = "SELECT path";
    // Each value is preceded by its separator, char(31), and by its storage type. NULL thus
    // becomes "null:" and an empty text "text:", which stay distinct, as do the number 1 and the
    // text "1".
    for (const char* name : describingColumns) {
        const std::string c(name);
        // Reals at full precision: quote() keeps 15 digits, too few for a time in nanoseconds.
        sql += "||char(31)||typeof(" + c + ")||':'||CASE WHEN typeof(" + c + ")='real' THEN printf('%!.17g'," + c +
               ") ELSE ifnull(CAST(" + c + " AS TEXT),'') END";
    }
    sql += " FROM audio_files ORDER BY path;";
    DescribedRows rows;
    for (const QString& row : column(database, sql.c_str())) {
        // The first section is the path and becomes the key; the rest stays joined. A value
        // holding char(31) itself would shift the columns after it.
        rows[row.section(QChar(31), 0, 0)] = row.section(QChar(31), 1);
    }
    return rows;
}

// An empty result means the same paths with the same values. The first loop finds missing and
// differing rows, but only the second can find rows that `expected` lacks.
std::string firstDifference(const DescribedRows& found, const DescribedRows& expected) {
    for (const auto& [path, values] : expected) {
        const auto row = found.find(path);
        if (row == found.end()) {
            return "no row for " + path.toStdString();
        }
        // Compares column by column so that the message can name the one that differs.
        for (int c = 0; c < int(std::size(describingColumns)); ++c) {
            if (columnOf(row->second, c) != columnOf(values, c)) {
                return path.toStdString() + ": " + describingColumns[c] + " is " + columnOf(row->second, c).toStdString() +
                       ", a first scan writes " + columnOf(values, c).toStdString();
            }
        }
    }
    for (const auto& [path, values] : found) {
        if (!expected.count(path)) {
            return "a row a first scan does not write: " + path.toStdString();
        }
    }
    return {};
}

// A row must match one of the two sides as a whole: a new modified_at beside an old description
// matches neither and is reported. Only rows present in `rows` are looked at, so a caller must
// check for deleted rows itself.
std::string neitherReadNorKnown(const DescribedRows& rows, const DescribedRows& read, const DescribedRows& known) {
    int count = 0;
    std::string first;
    for (const auto& [path, values] : rows) {
        const bool asRead = read.count(path) && read.at(path) == values;
        const bool asKnown = known.count(path) && known.at(path) == values;
        if (asRead || asKnown) {
            continue;
        }
        if (++count == 1) {
            // The separator is a control character, so it is replaced to keep the message
            // readable.
            first = path.toStdString() + " holds " + QString(values).replace(QChar(31), u'|').toStdString();
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " rows, the first: " + first;
}

// Asks through SearchReader instead of counting table rows, so a row that is stored but cannot be
// found by its text lowers the result.
qint64 foundByText(Database& database, const QString& word) {
    SearchQuery query;
    query.text = word;
    return SearchReader(database).resultCount(query);
}

}  // namespace lumeret::testing
