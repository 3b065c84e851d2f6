// Audio layer benchmark: opening, decoding, sample-rate conversion and pitch shifting.
//
//   bench_audio_io                      make the inputs in a temporary folder, measure, remove them
//   bench_audio_io --inputs DIR         measure the inputs in DIR (made there first when missing)
//   bench_audio_io --make-fixtures DIR  only write the inputs into DIR, for side-by-side runs of other tools
//
// Prints one JSON object on stdout. The inputs are the same bytes on every run with the same ffmpeg:
// a deterministic signal written as 24-bit WAV by the layer's writer, then encoded by ffmpeg with
// bit-exact flags and no metadata.
#include "fixtures/EncodedFixtures.h"
#include "platform/audio/AudioFile.h"
#include "../common/Programme.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/audio/TimePitch.h"

#include <nlohmann/json.hpp>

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
// Sizes the interleaved buffers of the conversion and pitch runs, so the files they read must be
// stereo. The decode run asks the file for its channel count instead.
constexpr int channels = 2;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Inputs {
    fs::path open;       // 1 s, 24-bit WAV
    fs::path wav;        // 10 min, 24-bit WAV
    fs::path flac;
    fs::path mp3;
    fs::path m4a;
    fs::path pitch;      // 60 s, 24-bit WAV
};

// Only builds names and touches nothing on disk. The initialiser is positional, so the paths must
// stay in the member order of Inputs.
Inputs inputsIn(const fs::path& dir) {
    return {dir / "open-1s-48k-stereo-24.wav", dir / "ten-minutes-48k-stereo-24.wav", dir / "ten-minutes-48k-stereo-24.flac",
            dir / "ten-minutes-48k-stereo-128k.mp3", dir / "ten-minutes-48k-stereo-128k.m4a", dir / "sixty-seconds-48k-stereo-24.wav"};
}

// Makes just the files that are absent, so a folder can be reused between runs. Existence is the
// only check: after a change to the signal or the encoder arguments, an old folder keeps its old
// files until they are deleted.
void makeInputs(const Inputs& in) {
    // All six paths share one folder, so the parent of any of them would do.
    fs::create_directories(in.open.parent_path());
    const std::vector<std::string> exact = {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact"};
    auto encode = [&](const fs::path& out, std::vector<std::string> args) {
        if (fs::exists(out)) return;
        // The shared flags go in front of the codec's own arguments.
        args.insert(args.begin(), exact.begin(), exact.end());
        fixtures::encodeWithFfmpeg(in.wav, out, args);
    };
    if (!fs::exists(in.open)) bench::writeProgramme(in.open, 1);
    // Must exist before the encode calls below, which all read this file as their source.
    if (!fs::exists(in.wav)) bench::writeProgramme(in.wav, 600);
    if (!fs::exists(in.pitch)) bench::writeProgramme(in.pitch, 60);
    // ffmpeg's FLAC encoder takes 16-bit or 32-bit samples, so 24-bit audio has to be handed over
    // as s32.
    encode(in.flac, {"-c:a", "flac", "-sample_fmt", "s32", "-f", "flac"});
    encode(in.mp3, {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_id3v1", "0", "-f", "mp3"});
    encode(in.m4a, {"-c:a", "aac", "-b:a", "128k", "-f", "ipod"});
}

// Opens the file once untimed, so that the first access does not count, then times seven opens.
// The inner braces close the file before the clock is read, so each sample covers opening and
// closing.
double medianOpenMs(const fs::path& path) {
    { AudioFile warm(path); }
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        { AudioFile file(path); }
        times.push_back(seconds(Clock::now() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    // The middle of seven sorted samples; the index has to follow the loop count above.
    return times[3];
}

// The clock starts before the file is opened, so opening and allocating the block count too.
// `frames` returns the number of frames actually decoded. For example, 28,800,000 frames in 0.5 s
// give 57.6.
double decodeMframesPerSecond(const fs::path& path, int64_t& frames) {
    const auto start = Clock::now();
    AudioFile file(path);
    std::vector<float> block(65536 * static_cast<size_t>(file.channelCount()));
    frames = 0;
    // Ends on zero or a negative result; the last block may be shorter than 65536 frames.
    for (int64_t n; (n = file.readInterleaved(block.data(), 65536)) > 0;) {
        frames += n;
    }
    return static_cast<double>(frames) / seconds(Clock::now() - start) / 1e6;
}

// Streams the 10-minute WAV through the converter; only the conversion is timed.
double srcRealtimeFactor(const fs::path& path) {
    AudioFile file(path);
    SampleRateConverter converter(file.sampleRate(), 44100, file.channelCount());
    const int64_t block = 16384;
    std::vector<float> in(block * channels);
    // At 48000 to 44100 Hz a full block of 16384 frames becomes about 15053, so the output fits
    // with room to spare.
    std::vector<float> out((block + 256) * channels);
    Clock::duration spent{};
    int64_t produced = 0;
    for (int64_t n; (n = file.readInterleaved(in.data(), block)) > 0;) {
        const auto start = Clock::now();
        // One call may take fewer frames than offered, so the rest is offered again from where the
        // converter stopped.
        for (int64_t offered = 0; offered < n;) {
            const auto step = converter.process(in.data() + offered * channels, n - offered, out.data(), block + 256);
            offered += step.consumed;
            produced += step.produced;
        }
        spent += Clock::now() - start;
    }
    const auto start = Clock::now();
    // The converter still holds frames when the input ends; fetching them is part of the
    // conversion and is timed with it.
    for (int64_t n; (n = converter.drain(out.data(), block)) > 0;) produced += n;
    spent += Clock::now() - start;
    // Seconds of source audio per second of work: 600 s converted in 2 s give 300.
    return (static_cast<double>(file.frameLength()) / file.sampleRate()) / seconds(spent);
}

double pitchRealtimeFactor(const fs::path& path) {
    AudioFile file(path);
    // The whole file is held in memory, so that reading stays outside the timed part: 60 s at 48
    // kHz are 2,880,000 frames, or 5,760,000 floats.
    std::vector<float> audio(static_cast<size_t>(file.frameLength()) * channels);
    file.readInterleaved(audio.data(), file.frameLength());
    const auto start = Clock::now();
    const auto shifted = TimePitch::renderBuffer(audio, channels, file.sampleRate(), 3, true);
    const double spent = seconds(Clock::now() - start);
    // The audio length is taken from the rendered output, not the input: 60 s rendered in 3 s give
    // 20.
    return (static_cast<double>(shifted.size() / channels) / file.sampleRate()) / spent;
}

// Removes a temporary input folder on every way out.
struct RemoveOnExit {
    // Empty means there is nothing to remove, as when the folder came from --inputs.
    fs::path path;
    ~RemoveOnExit() {
        if (!path.empty()) {
            // The overload with an error code reports a failed removal without throwing, which
            // would end the program if it left a destructor.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// Exit status 2 marks wrong arguments, apart from 1 for a run that failed.
int usage() {
    std::cerr << "usage: bench_audio_io [--inputs DIR | --make-fixtures DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> makeOnly;
    std::optional<fs::path> inputsDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag given last, without its folder, fails this test and ends in the usage text.
        if ((arg == "--make-fixtures" || arg == "--inputs") && i + 1 < argc) {
            (arg == "--inputs" ? inputsDir : makeOnly) = fs::path(argv[++i]);
        } else {
            return usage();
        }
    }
    try {
        // Wins over --inputs when both are given: nothing is measured.
        if (makeOnly) {
            makeInputs(inputsIn(*makeOnly));
            return 0;
        }
        fs::path dir;
        // Declared inside the try block and before the folder exists, so an exception from any
        // later step still unwinds through it.
        RemoveOnExit temporary;
        if (inputsDir) {
            dir = *inputsDir;
        } else {
            // mkdtemp replaces the six X characters in place, so the string must be writable and
            // holds the real folder name afterwards.
            std::string pattern = (fs::temp_directory_path() / "lumeret-bench-audio-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
            dir = pattern;
            temporary.path = dir;
        }
        const Inputs in = inputsIn(dir);
        makeInputs(in);

        // The ordered type keeps the keys in the order they are added here.
        nlohmann::ordered_json result;
        result["open_ms"] = medianOpenMs(in.open);
        nlohmann::ordered_json decode;
        nlohmann::ordered_json decodedFrames;
        for (const auto& [name, path] : {std::pair{"wav24", in.wav}, std::pair{"flac", in.flac}, std::pair{"mp3", in.mp3},
                                         std::pair{"m4a", in.m4a}}) {
            int64_t frames = 0;
            decode[name] = decodeMframesPerSecond(path, frames);
            decodedFrames[name] = frames;
        }
        result["decode_mframes_per_s"] = decode;
        result["src_realtime_factor"] = srcRealtimeFactor(in.wav);
        result["pitch_realtime_factor"] = pitchRealtimeFactor(in.pitch);
        nlohmann::ordered_json sizes;
        for (const auto& [name, path] : {std::pair{"open_wav", in.open}, std::pair{"wav24", in.wav}, std::pair{"flac", in.flac},
                                         std::pair{"mp3", in.mp3}, std::pair{"m4a", in.m4a}, std::pair{"pitch_wav", in.pitch}}) {
            sizes[name] = fs::file_size(path);
        }
        result["input_bytes"] = sizes;
        result["decoded_frames"] = decodedFrames;
        result["inputs"] = {{"open", "1 s 48 kHz stereo 24-bit WAV"},
                            {"decode", "600 s 48 kHz stereo: 24-bit WAV, 24-bit FLAC, 128 kb/s MP3 and AAC"},
                            {"src", "600 s stereo 48000 -> 44100 Hz, libsoxr very high quality, conversion time only"},
                            {"pitch", "60 s 48 kHz stereo, +3 semitones keeping duration, offline"}};
        // Printed once at the very end, so a measurement that throws leaves no partial JSON on
        // stdout.
        std::cout << result.dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_audio_io: " << e.what() << "\n";
        return 1;
    }
}
