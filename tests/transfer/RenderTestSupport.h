#pragma once

#include "WavTestSupport.h"

#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "diagnostics/ApplicationServices.h"
#include "transfer/render/TransferRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace lumeret::rendertest {

using Details = DiagnosticDetails;

// Little-endian integer PCM of a RIFF WAV, read independently of the code under test.
struct Pcm {
    uint16_t formatTag = 0;
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    std::optional<uint32_t> channelMask;
    std::vector<std::vector<int64_t>> codes;  // per channel
    int64_t frames() const { return codes.empty() ? 0 : int64_t(codes[0].size()); }
};

inline Pcm readPcm(const std::filesystem::path& path) {
    const auto chunks = testsupport::riffChunks(fixtures::readFileBytes(path));
    const auto& fmt = testsupport::payloadOf(chunks, "fmt ");
    const auto& data = testsupport::payloadOf(chunks, "data");
    Pcm pcm;
    pcm.formatTag = fixtures::readU16le(fmt, 0);
    pcm.channels = fixtures::readU16le(fmt, 2);
    pcm.rate = fixtures::readU32le(fmt, 4);
    pcm.bits = fixtures::readU16le(fmt, 14);
    if (pcm.formatTag == 0xFFFE) pcm.channelMask = fixtures::readU32le(fmt, 20);
    const size_t width = size_t(pcm.bits / 8);
    const size_t frames = data.size() / (width * size_t(pcm.channels));
    pcm.codes.assign(size_t(pcm.channels), std::vector<int64_t>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < pcm.channels; ++c) {
            const size_t at = (f * size_t(pcm.channels) + size_t(c)) * width;
            uint64_t raw = 0;
            for (size_t b = 0; b < width; ++b) raw |= uint64_t(data[at + b]) << (8 * b);
            const uint64_t sign = uint64_t(1) << (width * 8 - 1);
            pcm.codes[size_t(c)][f] = int64_t(raw ^ sign) - int64_t(sign);
        }
    }
    return pcm;
}

// The integer code a decoded sample gets at `bits` bits: nearest, ties to even, clipped.
inline int64_t codeAt(double value, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double scaled = value * scale;
    if (scaled >= scale - 1) return int64_t(scale) - 1;
    if (scaled <= -scale) return -int64_t(scale);
    return int64_t(std::nearbyint(scaled));
}

inline std::vector<int64_t> codesOf(const std::vector<double>& signal, fixtures::SampleFormat format) {
    std::vector<int64_t> codes;
    codes.reserve(signal.size());
    for (double v : signal) codes.push_back(fixtures::quantizedCode(v, format));
    return codes;
}

// Interleaved floats to per-channel codes.
inline std::vector<std::vector<int64_t>> codesOfInterleaved(const std::vector<float>& samples, int channels, int bits) {
    std::vector<std::vector<int64_t>> codes{size_t(channels)};
    for (size_t i = 0; i < samples.size(); ++i) codes[i % size_t(channels)].push_back(codeAt(samples[i], bits));
    return codes;
}

// Records what the renderer reports while alive, through the diagnostics facade into a private store.
class EventLog {
public:
    EventLog() : store_(folder_ / "Diagnostics-v2"), override_(store_) {}

    int count(const QString& event) const { return int(details(event).size()); }
    std::vector<Details> details(const QString& event) const {
        std::vector<Details> found;
        for (auto& line : lines()) {
            if (line.value(QStringLiteral("event")) == event) found.push_back(std::move(line));
        }
        return found;
    }
    // The cache field of every finish step, in order, in the renderer's words.
    std::vector<QString> stepCaches() const {
        static const QStringList words{QStringLiteral("hit"), QStringLiteral("published"), QStringLiteral("alias"),
                                       QStringLiteral("alias-uid")};
        std::vector<QString> caches;
        for (const auto& line : details(QStringLiteral("operation_step"))) {
            if (line.value(QStringLiteral("stage")) == QLatin1String("finish")) {
                caches.push_back(wordOf(QStringLiteral("operation_step"), QStringLiteral("cache"),
                                        line.value(QStringLiteral("cache")), words));
            }
        }
        return caches;
    }
    // The privacy filter keeps a value its catalogue does not list only as a digest: the word among
    // `words` that the store keeps as `recorded`, else `recorded` itself.
    static QString wordOf(const QString& event, const QString& key, const QString& recorded, const QStringList& words) {
        for (const QString& word : words) {
            if (Diagnostics::sanitizedEventDetails(event, {{key, word}}).value(key) == recorded) return word;
        }
        return recorded;
    }

private:
    // Every line of the activity stream, in recording order.
    std::vector<Details> lines() const {
        store_.flush();
        std::vector<Details> found;
        for (const auto& file : store_.files(store_.root() / "activity")) {
            DiagnosticStore::readLines(file, [&](const QByteArray& line) {
                const auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (auto fields = detailsFromJson(parsed)) found.push_back(std::move(*fields));
            });
        }
        std::stable_sort(found.begin(), found.end(), [](const Details& a, const Details& b) {
            return a.value(QStringLiteral("sequence")).toLongLong() < b.value(QStringLiteral("sequence")).toLongLong();
        });
        return found;
    }

    fixtures::TempDir folder_;
    mutable DiagnosticStore store_;
    Diagnostics::StoreOverride override_;
};

// Installs application services whose spot cancellation runs the given check, for the test's lifetime.
class CancellationHook : public ApplicationServices {
public:
    using Check = std::function<void(DiagnosticArea)>;
    explicit CancellationHook(Check check) : check_(std::move(check)) { Diagnostics::installApplicationServices(this); }
    ~CancellationHook() override { Diagnostics::installApplicationServices(nullptr); }

    QString windowCategory() const override { return QStringLiteral("none"); }
    bool hasKeyWindow() const override { return false; }
    std::optional<QString> currentEventID() const override { return std::nullopt; }
    std::optional<QString> keyWindowFocus() const override { return std::nullopt; }
    bool modalWindowShown() const override { return false; }
    void checkSpotCancelled(DiagnosticArea area) const override { check_(area); }

private:
    Check check_;
};

// Every file below a folder (hidden ones included), relative paths sorted.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Work files the renderer or the WAV writers left behind.
inline std::vector<std::string> leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : filesBelow(folder)) {
        const std::string file = std::filesystem::path(name).filename().string();
        if (file.starts_with(".lumeret-") || file.ends_with(".partial")) found.push_back(name);
    }
    return found;
}

// Pumps the main queue until the condition holds or a generous deadline passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// The NativeError domain and code of what body throws ("<none>" when it returns).
template <class F>
QString nativeFailure(F&& body) {
    try {
        body();
    } catch (const NativeError& e) {
        return QStringLiteral("%1 %2").arg(e.domain()).arg(e.code());
    }
    return QStringLiteral("<none>");
}

inline void setModified(const std::filesystem::path& path, std::filesystem::file_time_type::duration shift) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + shift);
}

}  // namespace lumeret::rendertest
