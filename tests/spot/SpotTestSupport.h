#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "support/EventLog.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumeret::spottest {

// Records what the code under test reports while alive, in a store of its own.
class EventLog : public lumeret::testing::EventLog {
public:
    EventLog() : lumeret::testing::EventLog("spot-events") {}

    // A value as the privacy filter keeps it in the store.
    static QString kept(const QString& event, const QString& key, const QString& value) {
        return Diagnostics::sanitizedEventDetails(event, {{key, value}}).value(key);
    }
};

// A short tone in the given format; chunks are added in order before data.
inline fixtures::WavBuilder tone(fixtures::SampleFormat format, uint16_t channels, uint32_t rate, std::size_t frames = 4800) {
    std::vector<std::vector<double>> samples;
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(fixtures::sine(frames, rate, 440.0 + 110 * c, 0.5));
    fixtures::WavBuilder builder;
    builder.format(format, channels, rate).samples(samples);
    return builder;
}

inline std::vector<uint8_t> bext(uint64_t timeReference, std::string_view history = "A=PCM,F=44100,W=24,M=stereo\r\n") {
    return fixtures::bextChunk("Scene 4 take 2", "Recorder", "REF", "2024-05-01", "10:00:00", timeReference, 1, {}, history);
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace lumeret::spottest
