// Waveform benchmark: cold and warm waveform loads through the waveform cache for 15-, 120- and
// 600-second 48 kHz stereo 24-bit WAV files and a 120-second M4A, against the decode floor (reading and
// converting every sample to float with nothing else). Prints one JSON object.
//   bench_waveform [--fixtures DIR] [--level standard|high|maximum]
// Fixtures are generated into DIR (kept and reused) or into a temporary folder; the cache and the
// preferences are private to the run. cold_load_ms includes the cache's 10 ms burst delay.
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformPreferences.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Sets the WAV format, the time step of the tones and the conversion from seconds to frames.
// Fixtures are reused by name alone, so after changing it, empty any kept fixture folder.
constexpr uint32_t sampleRate = 48000;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's list in order. The list must not be empty;
// with three values it picks index 1, and with an even count the upper of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps two decimals for the report: 12.3456 becomes 1234.56, then 1235, then 12.35.
double rounded(double value) {
    return std::round(value * 100) / 100;
}

// 48 kHz stereo 24-bit: a chirp-like tone with a slow envelope, so that every bin differs. Written in
// blocks; never held whole in memory.
void writeWav24(const fs::path& path, uint64_t frames) {
    // The frame count is known beforehand, so the bytes before and after the samples are laid out
    // first and the samples can be streamed between them.
    const fixtures::WavLayout layout =
        fixtures::WavBuilder().format(fixtures::SampleFormat::int24, 2, sampleRate).layout(frames);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(layout.head.data()), static_cast<std::streamsize>(layout.head.size()));
    std::vector<uint8_t> block;
    const uint64_t blockFrames = 65'536;
    for (uint64_t first = 0; first < frames; first += blockFrames) {
        // The last block may be short: 15 seconds are 720,000 frames, which makes ten full blocks
        // and one of 64,640.
        const uint64_t n = std::min(blockFrames, frames - first);
        block.resize(n * 6);
        for (uint64_t i = 0; i < n; ++i) {
            // Time counts from the start of the file, not of the block, so the tones run on
            // without a jump at block borders.
            const double t = static_cast<double>(first + i) / sampleRate;
            // The envelope stays between 0.3 and 0.9, so the scaled samples below fit in 24 bits
            // without clamping.
            const double envelope = 0.3 + 0.6 * std::fabs(std::sin(t * 0.7));
            const double left = envelope * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t);
            const double right = envelope * std::sin(2 * M_PI * 331 * t + std::sin(t * 3));
            for (int c = 0; c < 2; ++c) {
                const auto code = static_cast<int32_t>(std::lround((c == 0 ? left : right) * 8'388'607));
                // A frame is six bytes, three for each channel with the lowest byte first. A code
                // of -2 is stored as FE FF FF.
                uint8_t* s = block.data() + i * 6 + c * 3;
                s[0] = static_cast<uint8_t>(code);
                s[1] = static_cast<uint8_t>(code >> 8);
                s[2] = static_cast<uint8_t>(code >> 16);
            }
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    out.write(reinterpret_cast<const char*>(layout.tail.data()), static_cast<std::streamsize>(layout.tail.size()));
    // Stream errors stick, so this one test also catches a failed open or a write that failed in
    // an earlier block.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void makeFixtures(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& [name, seconds] : std::vector<std::pair<std::string, uint64_t>>{{"w15.wav", 15}, {"w120.wav", 120}, {"w600.wav", 600}}) {
        if (!fs::exists(folder / name)) {
            writeWav24(folder / name, seconds * sampleRate);
        }
    }
    // The M4A is encoded from w120.wav, so this must follow the loop. Without ffmpeg it is left
    // out, and main skips the missing file.
    if (!fs::exists(folder / "w120.m4a") && fixtures::ffmpegAvailable()) {
        fixtures::encodeWithFfmpeg(folder / "w120.wav", folder / "w120.m4a",
                                   {"-map_metadata", "-1", "-c:a", "aac", "-b:a", "256k", "-f", "ipod"});
    }
}

// Time to the load's terminal update, as the waveform view would see it.
double loadMilliseconds(WaveformCache& cache, const fs::path& url, bool& fromCache) {
    bool done = false;
    double result = 0;
    const auto start = Clock::now();
    cache.load(url, [&](const WaveformUpdate& update) {
        // Other kinds of update leave the clock running. An approximate result ends the load but
        // never counts as a cache hit, and a failure is timed as well as reported on stderr.
        if (update.kind == WaveformUpdate::Kind::complete || update.kind == WaveformUpdate::Kind::approximate ||
            update.kind == WaveformUpdate::Kind::failed) {
            result = msSince(start);
            fromCache = update.kind == WaveformUpdate::Kind::complete && update.fromCache;
            if (update.kind == WaveformUpdate::Kind::failed) {
                std::cerr << "load failed for " << url << "\n";
            }
            done = true;
        }
    });
    // Events are pumped here so that the update can arrive while this function waits. If none ends
    // the load within 120 seconds, the result is 0 and fromCache keeps the caller's value.
    const auto deadline = start + std::chrono::seconds(120);
    while (!done && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return result;
}

// Lets work from earlier loads finish before deleting, so that it does not put entries back
// afterwards. The directory itself stays, and one that cannot be opened is treated as empty.
void clearCache(WaveformCache& cache) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cache.waitForQueuedWorkForTesting();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(cache.directory(), ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
}

// Reading and converting every sample to float, nothing else.
double decodeFloorMilliseconds(const fs::path& url) {
    // The clock starts before the file is opened, so the floor includes opening it and reading its
    // header.
    const auto start = Clock::now();
    AudioFile file(url);
    std::vector<float> buffer(65'536 * static_cast<size_t>(file.channelCount()));
    volatile float sink = 0;  // keeps the reads from being optimised away
    while (true) {
        const int64_t n = file.readInterleaved(buffer.data(), 65'536);
        if (n <= 0) {
            break;
        }
        sink = sink + buffer[0];
    }
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<fs::path> fixtureFolder;
    WaveformPreferences::Resolution level = WaveformPreferences::Resolution::high;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixtures" && i + 1 < argc) {
            fixtureFolder = fs::path(argv[++i]);
        } else if (arg == "--level" && i + 1 < argc) {
            const QString name = QString::fromUtf8(argv[++i]);
            for (const auto candidate : WaveformPreferences::allResolutions) {
                // A name that matches no level changes nothing, so high stays in effect without an
                // error.
                if (WaveformPreferences::rawValue(candidate) == name) {
                    level = candidate;
                }
            }
        } else {
            std::cerr << "usage: bench_waveform [--fixtures DIR] [--level standard|high|maximum]\n";
            return 2;
        }
    }

    try {
        // Declared before the cache, so the cache is destroyed first and its folder is removed
        // only after that.
        QTemporaryDir scratch;
        if (!scratch.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        const fs::path scratchPath = scratch.path().toStdString();
        const fs::path folder = fixtureFolder.value_or(scratchPath / "fixtures");
        const auto generated = Clock::now();
        makeFixtures(folder);
        const double generationMs = msSince(generated);

        Preferences preferences{QString()};
        // The level is stored before the cache is built with these preferences, which are declared
        // first and so outlive it.
        WaveformPreferences::setResolution(level, preferences);
        WaveformCache cache(scratchPath / "Waveforms", 2, preferences);

        // One untimed load first: the process's first computation pays for fresh pages and threads,
        // which a running application has long paid.
        const fs::path warmup = scratchPath / "warmup.wav";
        writeWav24(warmup, 5 * sampleRate);
        bool ignored = false;
        loadMilliseconds(cache, warmup, ignored);
        // Loading the same file again also exercises the path for a waveform that has been loaded
        // before. Neither time is kept.
        loadMilliseconds(cache, warmup, ignored);

        Json files = Json::object();
        for (const std::string name : {"w15.wav", "w120.wav", "w600.wav", "w120.m4a"}) {
            const fs::path url = folder / name;
            if (!fs::exists(url)) {
                continue;
            }
            // This reads the whole file before the cold load, so cold means without a stored
            // waveform, not without the system's file cache.
            const double floor = decodeFloorMilliseconds(url);
            clearCache(cache);
            // Starts as true, so a cold load that never finishes is not reported as a genuine
            // miss. The warm loads start from false for the same reason.
            bool fromCache = true;
            const double cold = loadMilliseconds(cache, url, fromCache);
            const bool coldFromCache = fromCache;
            // Lets the work queued by the cold load settle, so that it does not overlap the warm
            // timings.
            cache.waitForQueuedWorkForTesting();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::vector<double> warm;
            bool warmFromCache = true;
            for (int i = 0; i < 3; ++i) {
                bool hit = false;
                warm.push_back(loadMilliseconds(cache, url, hit));
                // A single miss among the three loads makes the reported value false.
                warmFromCache = warmFromCache && hit;
            }
            AudioFile info(url);
            files[name] = Json{
                {"seconds", rounded(static_cast<double>(info.frameLength()) / info.sampleRate())},
                {"bytes", fs::file_size(url)},
                {"cold_load_ms", rounded(cold)},
                {"warm_load_ms", rounded(median(warm))},
                {"decode_floor_ms", rounded(floor)},
                {"cold_over_floor", rounded(cold / floor)},
                {"cold_from_cache", coldFromCache},
                {"warm_from_cache", warmFromCache},
            };
        }
        // Printed only once the whole list is done, so an exception on the way yields exit code 1
        // and no JSON.
        const Json result{
            {"benchmark", "waveform"},
            {"level", WaveformPreferences::rawValue(level).toStdString()},
            {"base_samples_per_bin", WaveformPreferences::baseSamplesPerBin(level)},
            {"processors", std::thread::hardware_concurrency()},
            {"warmed_up", true},
            {"fixture_generation_ms", rounded(generationMs)},
            {"files", files},
        };
        std::cout << result.dump() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "Waveform benchmark failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
