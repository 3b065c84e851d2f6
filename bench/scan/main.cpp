// Library scan benchmark: an initial scan, unchanged rescans and a rescan after 100 files changed, 100
// were added and 100 removed, on folders of small WAV files (480 frames, 48 kHz, 2 channels, 24-bit;
// every tenth file with a bext and an iXML chunk), beside the floor of stat, open and read of the first
// 64 KiB of every file with plain POSIX calls; then the unchanged rescan of a 1,000-file library in a
// catalogue of a million rows. Prints one JSON object.
//   bench_scan [--sizes 5000,100000] [--catalogue-rows 1000000]   (--catalogue-rows 0 leaves it out)
#include "../common/SearchCatalogue.h"
#include "../common/TimedScan.h"
#include "../common/Timing.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "platform/FileOps.h"
#include "platform/audio/AudioFileWriter.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Keeps three decimals, so a time in milliseconds is reported to the microsecond: 1.23456 becomes
// 1234.56, then 1235, then 1.235.
double rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

// Sorts its own copy, so the caller's samples stay in run order for samplesOf. Needs at least one
// value; three samples give index 1 and five give index 2, while an even count gives the upper of
// the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes the low byte first, as RIFF expects: 0x01020304 is stored as 04 03 02 01. The four bytes
// must already exist in the vector, since nothing is grown or checked here.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The cast to uint32_t comes before the shift because a byte would otherwise be promoted to int,
// and a value of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// Builds four id bytes, a 32-bit size and the body. The pad byte is appended before the size is
// taken, so the size field counts it: a 5-byte body is stored as 6 bytes with size 6, and the
// chunk takes 14. The result has an even length, which keeps whatever follows it aligned.
std::vector<uint8_t> chunk(const char* id, std::string body) {
    if (body.size() % 2) {
        body.push_back('\0');
    }
    std::vector<uint8_t> bytes(8 + body.size());
    std::memcpy(bytes.data(), id, 4);
    putU32(bytes, 4, static_cast<uint32_t>(body.size()));
    std::memcpy(bytes.data() + 8, body.data(), body.size());
    return bytes;
}

// The same file with bext and iXML chunks placed before its data chunk.
std::vector<uint8_t> withMetadata(std::vector<uint8_t> file, int index) {
    // Bytes 0 to 11 hold "RIFF", the RIFF size and "WAVE"; the first chunk starts at 12.
    size_t offset = 12;
    while (offset + 8 <= file.size() && std::memcmp(file.data() + offset, "data", 4) != 0) {
        // Steps over the 8-byte header, the body and the pad byte of an odd body: a size of 17
        // moves the offset by 8 + 17 + 1 = 26.
        offset += 8 + getU32(file, offset + 4) + (getU32(file, offset + 4) % 2);
    }
    // The walk also stops when fewer than 8 bytes remain, so this tells a found data chunk from a
    // file that ran out. An empty file ends here too.
    if (offset + 8 > file.size()) {
        throw std::runtime_error("the fixture has no data chunk");
    }
    std::string description = "Benchmark sawtooth " + std::to_string(index);
    // Zero-fills the body to a fixed 602 bytes, whatever the number of digits in the index. That
    // is even, so chunk adds no pad and the bext chunk takes 610 bytes.
    description.resize(602, '\0');
    std::vector<uint8_t> extra = chunk("bext", description);
    const auto ixml = chunk("iXML", "<BWFXML><SCENE>" + std::to_string(index / 10) + "</SCENE><TAKE>1</TAKE><USER>"
                                    "<CATID>AMBRoom</CATID><FXNAME>Sawtooth " + std::to_string(index) + "</FXNAME>"
                                    "<KEYWORDS>bench, sawtooth</KEYWORDS></USER></BWFXML>");
    extra.insert(extra.end(), ixml.begin(), ixml.end());
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(offset), extra.begin(), extra.end());
    // The RIFF size counts what follows its own field, hence minus 8. It has to be rewritten after
    // the insertion, or it would still give the length of the plain file.
    putU32(file, 4, static_cast<uint32_t>(file.size() - 8));
    return file;
}

// A file that cannot be opened gives an empty vector rather than an error; withMetadata then
// throws on it for want of a data chunk.
std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so rewriting an existing sound leaves no tail of its former content.
void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// "sound-0.wav" from the platform writer: frame i of both channels holds (i mod 40) / 200.
std::vector<uint8_t> baseFixture(const fs::path& folder) {
    // Written beside the library folders, not inside one, so neither the floor nor a scan meets
    // it.
    const fs::path path = folder / "fixture.wav";
    {
        // The inner scope ends the writer's life before the file is read back and removed.
        AudioFileWriter writer(path, AudioFileWriter::Settings{});
        std::vector<float> left(480);
        for (size_t i = 0; i < left.size(); ++i) {
            // The ramp runs from 0 to 39 / 200 = 0.195 and repeats 12 times in 480 frames.
            left[i] = static_cast<float>(i % 40) / 200.0f;
        }
        const float* channels[] = {left.data(), left.data()};
        writer.write(channels, 480);
        writer.close();
    }
    std::vector<uint8_t> bytes = readAll(path);
    fs::remove(path);
    return bytes;
}

// stat, open, read of at most 64 KiB, close, for every file found by a plain walk of the folder.
double floorMilliseconds(const fs::path& folder) {
    // Allocated before the clock starts, so the floor holds file calls and not this allocation.
    std::vector<char> buffer(64 * 1024);
    const auto start = Clock::now();
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        throw std::runtime_error("cannot list the fixture folder");
    }
    long files = 0;
    while (const dirent* entry = ::readdir(listing)) {
        // Leaves out "." and "..", and with them other names that start with a dot.
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = folder.string() + "/" + entry->d_name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // One read is enough for these fixtures: 480 frames of 2 channels at 3 bytes are 2,880
        // bytes of audio. Only a file that yields at least one byte is counted.
        if (::read(fd, buffer.data(), buffer.size()) > 0) {
            ++files;
        }
        ::close(fd);
    }
    ::closedir(listing);
    const double elapsed = bench::msSince(start);
    // An empty or unreadable folder would give a meaningless floor, and the initial scan is later
    // divided by it.
    if (files == 0) {
        throw std::runtime_error("the floor read no file");
    }
    return elapsed;
}

// Rows over milliseconds, scaled to seconds: 5,000 rows in 250 ms are 20 per ms, or 20,000 per
// second. The time must not be zero.
double perSecond(qint64 rows, double ms) { return std::round(static_cast<double>(rows) / ms * 1000.0); }

Json samplesOf(const std::vector<double>& values) {
    Json samples = Json::array();
    for (double sample : values) {
        samples.push_back(rounded(sample));
    }
    return samples;
}

fs::path soundPath(const fs::path& folder, int index) { return folder / ("sound-" + std::to_string(index) + ".wav"); }

// Files 0, 10, 20 and so on carry metadata, the rest are byte-identical copies of the plain
// fixture. The closing sync has the kernel write out the new files before a measurement starts, so
// that this disk traffic does not run into the timings.
void writeLibrary(const fs::path& folder, const std::vector<uint8_t>& plain, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        writeAll(soundPath(folder, i), i % 10 == 0 ? withMetadata(plain, i) : plain);
    }
    ::sync();
}

Json measure(const fs::path& work, int files) {
    // Folder and database carry the file count in their names, which keeps the sizes of one run
    // apart in the shared work folder.
    const fs::path folder = work / ("scan-" + std::to_string(files));
    const std::vector<uint8_t> plain = baseFixture(work);
    writeLibrary(folder, plain, files);

    // Taken before the first scan, on files just written, so floor and scans both find the
    // contents in the page cache.
    const double floor = floorMilliseconds(folder);
    Database database(QString::fromStdString((work / ("scan-" + std::to_string(files) + ".sqlite")).string()));
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("Benchmark local files"), QString::fromStdString(folder.string()), std::nullopt);
    LibraryIndexer indexer(database);

    const double initial = bench::timedScan(indexer, library, files);
    std::vector<double> unchanged;
    for (int i = 0; i < 3; ++i) {
        unchanged.push_back(bench::timedScan(indexer, library, files));
    }
    // 100 plain files gain metadata (a new size and a new time), 100 files are added and 100 removed.
    const int step = files / 100;
    // With 5,000 files the step is 50: files 1, 51, 101 up to 4951 are rewritten, and 2, 52, 102
    // up to 4952 removed. A step that is a multiple of ten keeps both sets off the files that
    // already had metadata. At least 300 files are needed for the two sets to stay apart and
    // inside the library.
    for (int i = 0; i < 100; ++i) {
        const int index = i * step + 1;
        writeAll(soundPath(folder, index), withMetadata(plain, index));
        writeAll(folder / ("added-" + std::to_string(i) + ".wav"), plain);
        fs::remove(soundPath(folder, i * step + 2));
    }
    // The folder again holds the same number of files, 100 more and 100 fewer, so the same count
    // is passed.
    const double changed = bench::timedScan(indexer, library, files);

    SearchQuery everything;
    if (SearchReader(database).resultCount(everything) != files) {
        throw std::runtime_error("the catalogue does not hold every file");
    }
    // The word stands in the bext and iXML texts but not in the file names. Of 5,000 files, 500
    // were written with it and 100 gained it, 600 in all; the count is reported, not checked.
    SearchQuery sawtooth;
    sawtooth.text = QStringLiteral("sawtooth");
    const qint64 withText = SearchReader(database).resultCount(sawtooth);

    // An ordered_json keeps its keys in the order of these assignments, which is the order of the
    // printed report.
    Json result;
    result["files"] = files;
    result["floor_ms"] = rounded(floor);
    result["floor_rows_per_s"] = perSecond(files, floor);
    result["initial_scan_ms"] = rounded(initial);
    result["initial_rows_per_s"] = perSecond(files, initial);
    result["initial_over_floor"] = std::round(initial / floor * 100.0) / 100.0;
    result["unchanged_rescan_ms"] = rounded(median(unchanged));
    result["unchanged_rows_per_s"] = perSecond(files, median(unchanged));
    result["unchanged_rescan_samples_ms"] = samplesOf(unchanged);
    result["changed_100_added_100_removed_100_rescan_ms"] = rounded(changed);
    result["changed_rows_per_s"] = perSecond(files, changed);
    result["rows_with_metadata_text"] = withText;
    // Removes the sound files only; the database file lies beside this folder.
    fs::remove_all(folder);
    return result;
}

// A library of 1,000 files in a catalogue that holds catalogueRows rows in all.
Json measureLargeCatalogue(const fs::path& work, int catalogueRows) {
    constexpr int files = 1000;
    const fs::path folder = work / "large-library";
    writeLibrary(folder, baseFixture(work), files);
    Database database(QString::fromStdString((work / "large.sqlite").string()));
    const auto build = Clock::now();
    // The generated rows leave room for the library's own: 1,000,000 - 1,000 = 999,000.
    // catalogueRows must therefore exceed 1,000, which main checks before calling.
    bench::buildSearchCatalogue(database, catalogueRows - files, true);
    const double buildMs = bench::msSince(build);
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("Benchmark small library"), QString::fromStdString(folder.string()), std::nullopt);
    LibraryIndexer indexer(database);
    const double initial = bench::timedScan(indexer, library, files);
    std::vector<double> unchanged;
    for (int i = 0; i < 5; ++i) {
        unchanged.push_back(bench::timedScan(indexer, library, files));
    }
    SearchQuery everything;
    const qint64 rows = SearchReader(database).resultCount(everything);
    // Holds only if the generated rows and the scanned files together give the requested total, so
    // a wrong catalogue size stops the benchmark instead of being timed.
    if (rows != catalogueRows) {
        throw std::runtime_error("the large catalogue holds " + std::to_string(rows) + " rows");
    }

    Json result;
    result["catalogue_rows"] = rows;
    result["library_files"] = files;
    result["catalogue_build_ms"] = rounded(buildMs);
    result["initial_scan_ms"] = rounded(initial);
    result["unchanged_rescan_ms"] = rounded(median(unchanged));
    result["unchanged_rows_per_s"] = perSecond(files, median(unchanged));
    result["unchanged_rescan_samples_ms"] = samplesOf(unchanged);
    fs::remove_all(folder);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes{5000, 100000};
    int catalogueRows = 1000000;
    // An option counts only when a value follows it; as the last argument it is ignored, like an
    // unknown name.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--catalogue-rows") == 0) {
            catalogueRows = std::atoi(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--sizes") == 0) {
            // The given list replaces the default sizes. A part that is not a number becomes 0,
            // and measure then fails because the floor finds no file.
            sizes.clear();
            for (const QString& part : QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','))) {
                sizes.push_back(part.toInt());
            }
        }
    }
    try {
        FileOps::PrivateTemporaryFolder work("lumeret-benchmark-");
        Json runs = Json::array();
        for (int files : sizes) {
            runs.push_back(measure(work.path(), files));
        }
        // Stays null when the large catalogue is left out, and its key is then missing from the
        // output.
        Json large;
        if (catalogueRows > 1000) {
            large = measureLargeCatalogue(work.path(), catalogueRows);
        }
        // The peak resident size belongs to the whole process, so it covers the largest moment of
        // the runs together. Linux gives it in KiB.
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        Json result;
        result["benchmark"] = "scan";
        result["runs"] = runs;
        if (!large.is_null()) {
            result["large_catalogue"] = large;
        }
        result["max_rss_kib"] = usage.ru_maxrss;
        // Printed beside the results for the reader; nothing here compares them, and the exit
        // status does not depend on them.
        result["targets"] = {{"initial_over_floor_at_most", 3.0},
                             {"unchanged_rescan_100000_ms_below", 500.0},
                             {"changed_rescan_100000_ms_below", 600.0},
                             {"large_catalogue_unchanged_rescan_ms_below", 50.0}};
        result["note"] = "Warm page cache, local files; floor = readdir + stat + open + read(64 KiB) + close per file.";
        std::cout << result.dump(2) << std::endl;
    } catch (const std::exception& error) {
        // The JSON is printed only after the last measurement, so a failure leaves standard output
        // empty and returns 1.
        std::cerr << "Benchmark failed: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
