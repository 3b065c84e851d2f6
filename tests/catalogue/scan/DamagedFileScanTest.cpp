// Files cut short, as a recording or a copy cut short leaves them, are damaged, not unreadable: the file
// system gave every byte they have. Some open as audio and then fail to decode part way through their own
// bytes; some lose the index written after their sound and do not open at all. Each is catalogued at every
// scan with what the audio layer makes of it (a file it rejects without technical facts, with a warning),
// and none is listed as unreadable, as a file the file system refused would be, to be read again by the
// next scan.
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "fixtures/ByteWriter.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

// What the catalogue's row of a file holds beyond its name, size and time.
struct Facts {
    std::optional<double> duration;
    std::optional<double> sampleRate;
    std::optional<qint64> bitDepth;
    std::optional<qint64> channels;
    QStringList channelNames;
    std::optional<QString> description;
    bool rejected = false;  // the audio layer refused it: a warning of the scan
};

template <typename T>
std::string shown(const std::optional<T>& value) {
    std::ostringstream out;
    if (value) {
        out << std::setprecision(17) << *value;
    } else {
        out << "absent";
    }
    return out.str();
}

std::string shown(const Facts& facts) {
    std::ostringstream out;
    out << "duration " << shown(facts.duration) << ", rate " << shown(facts.sampleRate) << ", bits " << shown(facts.bitDepth)
        << ", channels " << shown(facts.channels) << ", names [" << facts.channelNames.join(' ').toStdString()
        << "], description " << shown(facts.description ? std::optional(facts.description->toStdString()) : std::nullopt);
    return out.str();
}

Facts factsOf(const AudioRecord& row) {
    return {row.duration, row.sampleRate, row.bitDepth, row.channels, row.channelNames, row.description, false};
}

double modifiedAt(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

// The frames playback gets from the file, reading it to its end; absent when it cannot.
std::optional<int64_t> framesPlayed(const fs::path& path) {
    try {
        AudioFile file(path);
        std::vector<float> buffer(4096 * static_cast<size_t>(file.channelCount()));
        int64_t total = 0;
        while (const int64_t got = file.readInterleaved(buffer.data(), 4096)) total += got;
        return total;
    } catch (const std::exception& error) {
        ADD_FAILURE() << path.filename().string() << " does not play: " << error.what();
        return std::nullopt;
    }
}

// The duration of what playback gets from a file cut part way: some of its frames, not all.
std::optional<double> durationPlayed(const fs::path& path, int64_t whole, double rate) {
    const std::optional<int64_t> played = framesPlayed(path);
    if (!played) return std::nullopt;
    EXPECT_TRUE(*played > 0 && *played < whole) << path.filename().string() << " plays " << *played << " of " << whole << " frames";
    return double(*played) / rate;
}

// Opening the file or reading it to its end fails with the audio layer's error for a file that does not
// decode.
bool failsToDecode(const fs::path& path) {
    try {
        AudioFile file(path);
        std::vector<float> buffer(4096 * static_cast<size_t>(file.channelCount()));
        while (file.readInterleaved(buffer.data(), 4096) > 0) {
        }
    } catch (const NativeError& error) {
        return error.domain() == NativeError::fileDomain && error.code() == NativeError::fileReadCorruptFile;
    }
    return false;
}

// Opening the file fails, whatever the error.
bool failsToOpen(const fs::path& path) {
    try {
        AudioFile file(path);
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// A top-level box of an MP4 file or a chunk of a CAF file: where its header starts and where its stated
// size ends it, which in a file cut short can lie past the end.
struct Box {
    std::string type;
    uint64_t start;
    uint64_t end;
};

std::vector<Box> boxesOf(const fs::path& path) {
    const std::vector<uint8_t> bytes = fixtures::readFileBytes(path);
    const bool caf = bytes.size() >= 4 && fixtures::readFourcc(bytes, 0) == "caff";
    std::vector<Box> boxes;
    for (uint64_t at = caf ? 8 : 0; at + (caf ? 12 : 8) <= bytes.size();) {
        Box& box = boxes.emplace_back();
        box.start = at;
        if (caf) {
            // A size of -1 is a last sound data chunk running to the end of the file.
            const uint64_t size = uint64_t(fixtures::readU32be(bytes, at + 4)) << 32 | fixtures::readU32be(bytes, at + 8);
            box.type = fixtures::readFourcc(bytes, at);
            box.end = size == ~uint64_t(0) ? bytes.size() : at + 12 + size;
        } else {
            // FFmpeg states these files' box sizes in 32 bits.
            const uint32_t size = fixtures::readU32be(bytes, at);
            if (size < 8) throw std::runtime_error("an MP4 box of size " + std::to_string(size) + " in " + path.string());
            box.type = fixtures::readFourcc(bytes, at + 4);
            box.end = at + size;
        }
        at = box.end;
    }
    return boxes;
}

// The boxes in file order, "ftyp free mdat moov"; " (cut)" follows one that runs past the end.
std::string layoutOf(const fs::path& path) {
    const uintmax_t size = fs::file_size(path);
    std::string layout;
    for (const Box& box : boxesOf(path)) {
        layout += (layout.empty() ? "" : " ") + box.type + (box.end > size ? " (cut)" : "");
    }
    return layout;
}

// Where the media data of an MP4 file begins: the body of its top-level "mdat" box.
uint64_t mediaDataStart(const fs::path& path) {
    for (const Box& box : boxesOf(path)) {
        if (box.type == "mdat") return box.start + 8;
    }
    throw std::runtime_error("no media data in " + path.string());
}

// Cuts a file whose index follows its sound (`sound` then `index`, as the layout shows them) inside
// its sound, 3/5 of the way into the file, so that the index is gone; the file opened whole.
void cutBeforeIndex(const fs::path& path, const std::string& sound, const std::string& index) {
    const std::string name = path.filename().string();
    const std::string whole = layoutOf(path);
    EXPECT_TRUE(whole.ends_with(sound + " " + index)) << name << " is laid out " << whole;
    EXPECT_FALSE(failsToOpen(path)) << name << " does not open whole";
    fs::resize_file(path, fs::file_size(path) * 3 / 5);
    const std::string cut = layoutOf(path);
    EXPECT_TRUE(cut.ends_with(sound + " (cut)")) << name << " is cut to " << cut;
    EXPECT_TRUE(failsToOpen(path)) << name << " opens without its " << index;
}

std::string failureOf(const ScanRun& run) {
    try {
        if (run.error) std::rethrow_exception(run.error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an error of no known type";
    }
    return "no completion";
}

struct Damaged {
    std::string name;
    std::string encoder;  // the ffmpeg encoder that makes it; none for a file written here
    std::function<Facts(const fs::path&)> make;  // writes the damaged file; what its row holds
};

const std::vector<Damaged>& damagedFiles() {
    static const std::vector<Damaged> files {
        // The header states the whole recording; the data runs to the end of the file, into a last frame
        // that is cut too.
        {"take.wav", "",
         [](const fs::path& path) {
             const size_t frames = 48000;
             fixtures::WavBuilder()
                 .format(fixtures::SampleFormat::int16, 2, 48000)
                 .chunk("bext", fixtures::bextChunk("Rain on tin, cut short", "", "", "2024-01-02", "03:04:05", 0))
                 .samples(fixtures::multichannel(
                     2, frames, [](size_t c, size_t n) { return fixtures::sine(n, 48000, 220.0 * double(c + 1), 0.5); }))
                 .write(path);
             const uintmax_t dataStart = fs::file_size(path) - frames * 4;
             const size_t kept = frames * 3 / 5;
             fs::resize_file(path, dataStart + kept * 4 + 3);
             return Facts {double(kept) / 48000, 48000.0, 16, 2, {"L", "R"}, QStringLiteral("Rain on tin, cut short")};
         }},
        // Its length comes from the frames it still holds.
        {"storm.mp3", "libmp3lame",
         [](const fs::path& path) {
             fixtures::makeMp3(path, 2, 44100, 2.0);
             fs::resize_file(path, fs::file_size(path) * 3 / 5 + 1);
             return Facts {durationPlayed(path, 88200, 44100), 44100.0, std::nullopt, 2, {"L", "R"}, std::nullopt};
         }},
        // Its stream information states the whole; decoding fails where the bytes end.
        {"wind.flac", "flac",
         [](const fs::path& path) {
             fixtures::makeFlac(path, 2, 44100, 2.0);
             fs::resize_file(path, fs::file_size(path) * 3 / 5);
             EXPECT_TRUE(failsToDecode(path)) << "wind.flac decodes to its end";
             return Facts {2.0, 44100.0, std::nullopt, 2, {"L", "R"}, std::nullopt};
         }},
        // Its packet table states the whole; its length is what decoding delivers before it fails
        // where the bytes end.
        {"hail.caf", "alac",
         [](const fs::path& path) {
             fixtures::makeCafAlac(path, 2, 44100, 2.0);
             fs::resize_file(path, fs::file_size(path) * 3 / 5);
             return Facts {durationPlayed(path, 88200, 44100), 44100.0, std::nullopt, 2, {"L", "R"}, std::nullopt};
         }},
        // Its movie states the track; its first frame, which opening decodes, is cut.
        {"thunder.m4a", "aac",
         [](const fs::path& path) {
             fixtures::makeM4aMovieFirst(path, 2, 44100, 2.0);
             fs::resize_file(path, mediaDataStart(path) + 100);
             EXPECT_TRUE(failsToDecode(path)) << "thunder.m4a decodes its first frame";
             return Facts {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, true};
         }},
        // Its movie follows the media data, as FFmpeg writes it; cut in the media data, the file holds no
        // movie and does not open.
        {"gale.m4a", "aac",
         [](const fs::path& path) {
             fixtures::makeM4a(path, 2, 44100, 2.0);
             cutBeforeIndex(path, "mdat", "moov");
             return Facts {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, true};
         }},
        // Its packet table follows the sound data, as FFmpeg writes it; cut in the sound data, the file
        // states no packets and does not open.
        {"sleet.caf", "alac",
         [](const fs::path& path) {
             fixtures::makeCafAlacTableLast(path, 2, 44100, 2.0);
             cutBeforeIndex(path, "data", "pakt");
             return Facts {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, true};
         }},
    };
    return files;
}

TEST(DamagedFileScanTest, FilesCutShortAreCataloguedAtEveryScanAndNeverListedUnreadable) {
    fixtures::TempDir dir("damaged-files");
    const fs::path root = dir / "Library";
    fs::create_directories(root);
    std::map<QString, Facts> expected;
    int rejected = 0;
    std::string leftOut;  // files the ffmpeg on PATH cannot make
    for (const Damaged& file : damagedFiles()) {
        if (!file.encoder.empty() && !fixtures::ffmpegHasEncoder(file.encoder)) {
            leftOut += (leftOut.empty() ? "" : ", ") + file.name + " (" + file.encoder + ")";
            continue;
        }
        const Facts facts = file.make(root / file.name);
        expected[QString::fromStdString(file.name)] = facts;
        rejected += facts.rejected;
    }

    Database database(QStringLiteral(":memory:"));
    DiagnosticsRecorder diagnostics;
    LibraryIndexer indexer(database);
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Library"), text(root), std::nullopt);
    for (const bool rescan : {false, true}) {
        SCOPED_TRACE(rescan ? "rescan after every file's time changed" : "first scan");
        if (rescan) {
            for (const auto& [name, facts] : expected) setModified(root / name.toStdString(), 1'760'000'000, 250'000'000);
        }
        const ScanRun run = runScan(indexer, libraryOf(database, library.id));
        ASSERT_TRUE(run.outcome.has_value()) << "the scan failed: " << failureOf(run);
        EXPECT_EQ(run.outcome->unreadable.join(", ").toStdString(), "") << "listed as unreadable";
        EXPECT_EQ(run.outcome->scanned, qint64(expected.size()));
        // The scan's own result is a success: a warning, one for each file the audio layer rejected,
        // makes the operation's outcome partial, as a listed path would.
        const auto operation = diagnostics.operations().back();
        EXPECT_EQ(operation.finishFields.value("unreadable").toStdString(), "0");
        EXPECT_EQ(operation.warnings, rejected);
        EXPECT_EQ(operation.result.toStdString(), rejected ? "partial" : "success");

        for (const auto& event : diagnostics.events()) EXPECT_NE(event.name.toStdString(), "scan_unreadable");

        std::map<QString, AudioRecord> rows;
        for (const AudioRecord& row : SearchReader(database).results(SearchQuery {}, 0, 100)) rows[row.filename] = row;
        for (const auto& [name, facts] : expected) {
            SCOPED_TRACE(name.toStdString());
            const fs::path path = root / name.toStdString();
            if (!rows.count(name)) {
                ADD_FAILURE() << name.toStdString() << " has no row";
                continue;
            }
            const AudioRecord& row = rows.at(name);
            EXPECT_EQ(row.fileSize, qint64(fs::file_size(path)));
            EXPECT_EQ(row.modifiedAt, modifiedAt(path));
            EXPECT_EQ(shown(factsOf(row)), shown(facts));
        }
    }
    if (!leftOut.empty()) {
        GTEST_SKIP() << (fixtures::ffmpegAvailable() ? "the ffmpeg on PATH has no encoder for " : "no ffmpeg on PATH to encode ")
                     << leftOut << "; the other files were scanned";
    }
}

}  // namespace
}  // namespace lumeret
