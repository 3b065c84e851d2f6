/*
 * Synthesises tones into WAV files block by block and has ffmpeg turn some of them into compressed
 * copies. Both public functions work the same way: settings() describes the format, writeSignal()
 * computes and writes the samples, and encode() then reads a finished WAV, so the WAV has to be
 * written first. No clock or random source feeds the signal, so its samples depend on length, rate
 * and channel count. Both expect the folder to exist, and a failed encode ends them with an
 * exception.
 */
#include "ReferenceAudio.h"

#include "platform/ChildProcess.h"
#include "platform/JsonWriter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/ChannelLayout.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace lumeret::benchmarkinputs {

namespace {

// encodeName turns the path into the byte encoding the system uses for file names, so names
// outside ASCII reach the writer in the form Qt itself would open.
std::filesystem::path local(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// A tone whose pitch and loudness change over time and differ per channel, with a little noise, so
// that peaks and renders of every excerpt differ.
void writeSignal(const QString& path, double seconds, const AudioFileWriter::Settings& settings) {
    // Existing callers pass at most 600 seconds, but memory use does not grow with length: one
    // block of buffers is refilled until total is reached.
    AudioFileWriter writer(local(path), settings);
    const auto total = static_cast<int64_t>(std::llround(seconds * settings.sampleRate));
    constexpr int64_t block = 65536;
    std::vector<std::vector<float>> channels(static_cast<size_t>(settings.channels), std::vector<float>(block));
    std::vector<float*> pointers;
    for (auto& channel : channels) {
        // The pointers stay valid because neither channels nor its inner vectors are resized after
        // this.
        pointers.push_back(channel.data());
    }
    // The fixed seed and the unsigned wrap at 32 bits give the same noise on each call.
    quint32 noise = 22222;
    for (int64_t start = 0; start < total; start += block) {
        // The last block is usually short. 15 s at 48 kHz is 720000 frames: ten blocks of 65536,
        // then one of 64640.
        const int64_t frames = std::min(block, total - start);
        for (int64_t i = 0; i < frames; ++i) {
            // Time counts from the start of the file, not of the block, so the tone runs on
            // without a click at block borders.
            const double t = static_cast<double>(start + i) / settings.sampleRate;
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits scaled to between -0.01 and just under 0.01. It is drawn once per
            // frame, so all channels share the same noise.
            const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
            for (int c = 0; c < settings.channels; ++c) {
                // Ranges within -0.10 and 0.60, so with the noise a sample stays below 0.61 in
                // size and cannot clip in the integer formats.
                const double envelope = 0.25 + 0.2 * std::sin(2 * std::numbers::pi * (0.13 + 0.05 * c) * t) +
                                        0.15 * std::sin(2 * std::numbers::pi * 1.7 * t);
                // The base pitch rises with the channel, 220 Hz for the first and 440 Hz for the
                // second, which makes swapped or mixed channels detectable.
                const double tone = std::sin(2 * std::numbers::pi * (220.0 * (c + 1) + 40.0 * std::sin(0.3 * t)) * t);
                channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(envelope * tone + hiss);
            }
        }
        writer.write(pointers.data(), frames);
    }
    // Callers may hand the file to ffmpeg as soon as this function returns, so it is closed here.
    writer.close();
}

// Without a layout the tag stays unset, as in the mono, 44.1 kHz and float fixtures.
AudioFileWriter::Settings settings(double rate, int channels, AudioFileWriter::SampleFormat format,
                                   std::optional<uint32_t> layout = std::nullopt) {
    AudioFileWriter::Settings result;
    result.sampleRate = rate;
    result.channels = channels;
    result.format = format;
    result.channelLayoutTag = layout;
    return result;
}

// The encoder is started from an argument vector, never through a shell.
void encode(const QString& input, const QString& output, const QStringList& codec) {
    // With -nostdin ffmpeg cannot wait for or swallow terminal input, and -y replaces an existing
    // output without asking. The error log level keeps standard error short enough to quote in the
    // exception below.
    QStringList arguments {QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), input};
    // Dropping metadata and asking for bit-exact output keeps tags and encoder version strings out
    // of the file. ffmpeg applies these options to the output named after them, so output must
    // come last.
    arguments << codec << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-fflags")
              << QStringLiteral("+bitexact") << output;
    const ChildProcess::Result result = ChildProcess::run(arguments);
    if (result.exitCode != 0) {
        throw std::runtime_error("ffmpeg could not write " + QDir(output).dirName().toStdString() + ": " +
                                 result.standardError.toStdString());
    }
}

const QStringList aac {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};

}  // namespace

void writeReferenceFiles(const QString& folder, const QList<int>& seconds) {
    const QDir dir(folder);
    const auto stereo = settings(48000, 2, AudioFileWriter::SampleFormat::int24, ChannelLayout::stereo);
    for (const int length : seconds) {
        writeSignal(dir.filePath(QStringLiteral("w%1.wav").arg(length)), length, stereo);
    }
    // Encodes the file the loop has just written, so this must follow it; without 120 in the list
    // there is no source and no M4A.
    if (seconds.contains(120)) {
        encode(dir.filePath(QStringLiteral("w120.wav")), dir.filePath(QStringLiteral("w120.m4a")), aac);
    }
}

void writeRealFixtures(const QString& folder) {
    const QDir dir(folder);
    using Format = AudioFileWriter::SampleFormat;
    writeSignal(dir.filePath(QStringLiteral("mono-48k.wav")), 1.0, settings(48000, 1, Format::int16));
    writeSignal(dir.filePath(QStringLiteral("stereo-44k.WAV")), 1.0, settings(44100, 2, Format::int24));
    writeSignal(dir.filePath(QStringLiteral("surround-6ch.wav")), 1.0,
                settings(48000, 6, Format::int24, ChannelLayout::mpeg51A));
    writeSignal(dir.filePath(QStringLiteral("float-96k.wav")), 0.5, settings(96000, 2, Format::float32));
    // One temporary source for the three compressed fixtures. It is removed after the last encode
    // and is not listed in the manifest.
    const QString source = dir.filePath(QStringLiteral(".encoder-source.wav"));
    writeSignal(source, 1.0, settings(48000, 2, Format::int16));
    encode(source, dir.filePath(QStringLiteral("stereo.flac")), {QStringLiteral("-c:a"), QStringLiteral("flac")});
    encode(source, dir.filePath(QStringLiteral("stereo.m4a")), aac);
    encode(source, dir.filePath(QStringLiteral("stereo.mp3")),
           {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")});
    QFile::remove(source);

    nlohmann::json manifest = nlohmann::json::array();
    // These names repeat the ones written above and nothing compares the two, so a fixture added
    // or renamed there must be changed here too.
    for (const char* name : {"mono-48k.wav", "stereo-44k.WAV", "surround-6ch.wav", "float-96k.wav", "stereo.flac",
                             "stereo.m4a", "stereo.mp3"}) {
        // Paths are absolute, so a reader of the manifest need not know the folder, and UTF-8,
        // which the JSON library requires of strings.
        manifest.push_back({{"path", QDir(dir.absoluteFilePath(QString::fromLatin1(name))).path().toStdString()}});
    }
    QFile file(dir.filePath(QStringLiteral("manifest.json")));
    const std::string text = JsonWriter::write(manifest, JsonWriter::Style::pretty);
    // A short write counts as a failure too. The manifest comes last, so a failed encode throws
    // before it is touched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        throw std::runtime_error("could not write manifest.json");
    }
}

}  // namespace lumeret::benchmarkinputs
