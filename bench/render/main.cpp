// Transfer render benchmark: selection renders, a short range of a long file, a whole-file rate
// conversion and a pitch render.
//
//   bench_render                      make the inputs in a temporary folder, measure, remove them
//   bench_render --inputs DIR         measure the inputs in DIR (made there first when missing)
//   bench_render --make-fixtures DIR  only write the inputs into DIR, for side-by-side runs of sox and
//                                     the rubberband command-line tool
//
// Prints one JSON object on stdout, times in milliseconds.
#include "../common/Programme.h"
#include "platform/ChildProcess.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "transfer/wav/MetadataWAVConformer.h"
#include "transfer/render/TransferRenderer.h"

#include <nlohmann/json.hpp>

#include <QStandardPaths>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumeret;

constexpr double rate = 48000;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// 480 frames (10 ms) of a sawtooth from 0 to 0.195 on both channels.
void writeSelectionSource(const fs::path& path) {
    AudioFileWriter writer(path, {rate, 2, AudioFileWriter::SampleFormat::int24, std::nullopt});
    std::vector<float> frames(480 * 2);
    for (size_t i = 0; i < 480; ++i) frames[2 * i] = frames[2 * i + 1] = float(i % 40) / 200.0f;
    writer.writeInterleaved(frames.data(), 480);
    writer.close();
}

struct Inputs {
    fs::path selection;  // 10 ms, 24-bit stereo WAV
    fs::path long_;      // 10 min, 24-bit stereo WAV
    fs::path pitch;      // 60 s, 24-bit stereo WAV
};

Inputs inputsIn(const fs::path& dir) {
    return {dir / "sound-0.wav", dir / "ten-minutes-48k-stereo-24.wav", dir / "sixty-seconds-48k-stereo-24.wav"};
}

void makeInputs(const Inputs& in) {
    fs::create_directories(in.selection.parent_path());
    if (!fs::exists(in.selection)) writeSelectionSource(in.selection);
    if (!fs::exists(in.long_)) bench::writeProgramme(in.long_, 600);
    if (!fs::exists(in.pitch)) bench::writeProgramme(in.pitch, 60);
}

// User and system time of this process or of its waited-for children.
double cpuMilliseconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Root-mean-square difference of two renders over their common frames and channels.
double rmsDifference(const fs::path& a, const fs::path& b) {
    AudioFile x(a);
    AudioFile y(b);
    const int channels = std::min(x.channelCount(), y.channelCount());
    const int64_t frames = std::min(x.frameLength(), y.frameLength());
    std::vector<float> bx(size_t(4096) * size_t(x.channelCount()));
    std::vector<float> by(size_t(4096) * size_t(y.channelCount()));
    double sum = 0;
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min<int64_t>(4096, frames - done);
        if (x.readInterleaved(bx.data(), n) != n || y.readInterleaved(by.data(), n) != n) break;
        for (int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                const double d = double(bx[size_t(i * x.channelCount() + c)]) - double(by[size_t(i * y.channelCount() + c)]);
                sum += d * d;
            }
        }
        done += n;
    }
    return frames > 0 ? std::sqrt(sum / double(frames * channels)) : 0.0;
}

template <class F>
double timed(F&& body) {
    const auto start = Clock::now();
    body();
    return milliseconds(Clock::now() - start);
}

nlohmann::json measure(const Inputs& in, const fs::path& work) {
    nlohmann::json result;

    // Fifteen selection renders, each into a folder of its own, so none is served from the cache.
    {
        TransferRenderer renderer(work / "renders");
        const TransferRequest request(in.selection, TransferRequest::Range{0.001, 0.009}, {1});
        std::vector<double> samples;
        for (int i = 0; i < 15; ++i) {
            const fs::path destination = work / ("render-" + std::to_string(i));
            samples.push_back(timed([&] { renderer.renderSynchronously(request, destination); }));
        }
        result["selection_render_ms"] = median(samples);
        // The same request again from the cache.
        renderer.renderSynchronously(request);
        std::vector<double> cached;
        for (int i = 0; i < 15; ++i) cached.push_back(timed([&] { renderer.renderSynchronously(request); }));
        result["cached_render_ms"] = median(cached);
    }

    // A 0.1 s range of the ten-minute file, rendered afresh seven times.
    {
        std::vector<double> samples;
        for (int i = 0; i < 7; ++i) {
            TransferRenderer renderer(work / ("range-cache-" + std::to_string(i)));
            const TransferRequest request(in.long_, TransferRequest::Range{0.1, 0.2});
            samples.push_back(timed([&] { renderer.renderSynchronously(request); }));
        }
        result["render_100ms_ms"] = median(samples);
    }

    result["full_rate_convert_ms"] = timed([&] {
        MetadataWAVConformer::convert(in.long_, work / "ten-minutes-44k1.wav", 44100, true);
    });

    {
        TransferRenderer renderer(work / "pitch-cache");
        const TransferRequest request(in.pitch, std::nullopt, {}, 24, 3, true);
        fs::path ours;
        const double cpuBefore = cpuMilliseconds(RUSAGE_SELF);
        result["pitch_60s_ms"] = timed([&] { ours = renderer.renderSynchronously(request); });
        result["pitch_60s_cpu_ms"] = cpuMilliseconds(RUSAGE_SELF) - cpuBefore;
        // The rubberband tool with the same engine and shift, on the same file, when it is installed.
        if (!QStandardPaths::findExecutable(QStringLiteral("rubberband")).isEmpty()) {
            const fs::path theirs = work / "pitch-rubberband-cli.wav";
            const double childBefore = cpuMilliseconds(RUSAGE_CHILDREN);
            const double wall = timed([&] {
                ChildProcess::run({QStringLiteral("rubberband"), QStringLiteral("-q"), QStringLiteral("-3"),
                                   QStringLiteral("-p"), QStringLiteral("3"), QString::fromStdString(in.pitch.string()),
                                   QString::fromStdString(theirs.string())});
            });
            if (fs::exists(theirs)) {
                result["pitch_60s_rubberband_cli_ms"] = wall;
                result["pitch_60s_rubberband_cli_cpu_ms"] = cpuMilliseconds(RUSAGE_CHILDREN) - childBefore;
                result["pitch_60s_vs_cli_rms_difference"] = rmsDifference(ours, theirs);
            }
        }
    }
    return result;
}

int usage() {
    std::fprintf(stderr, "usage: bench_render [--inputs DIR | --make-fixtures DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "--make-fixtures") == 0) {
            makeInputs(inputsIn(argv[2]));
            return 0;
        }
        fs::path inputs;
        bool temporary = false;
        if (argc == 3 && std::strcmp(argv[1], "--inputs") == 0) {
            inputs = argv[2];
        } else if (argc == 1) {
            inputs = fs::temp_directory_path() /
                     ("bench-render-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
            temporary = true;
        } else {
            return usage();
        }
        const Inputs in = inputsIn(inputs);
        makeInputs(in);
        const fs::path work = inputs / ("work-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        nlohmann::json result;
        try {
            result = measure(in, work);
        } catch (...) {
            fs::remove_all(temporary ? inputs : work);
            throw;
        }
        fs::remove_all(temporary ? inputs : work);
        std::cout << result.dump() << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_render: %s\n", error.what());
        return 1;
    }
}
