#pragma once

// Shared pieces of the spot engine tests: a private per-user profile, generated WAVs with and without
// a bext chunk, and reading a bext UMID back.

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "platform/RuntimeProfile.h"
#include "protools/PTSLModel.h"
#include "spot/media/SpotImportPlan.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeret::enginetest {

// Points the per-user folders (caches, support) at a temporary root while alive.
class ProfileRoot {
public:
    ProfileRoot() : folder_("engine-profile") {
        if (const char* value = std::getenv("LUMERET_TEST_DATA_ROOT")) previous_ = value;
        ::setenv("LUMERET_TEST_DATA_ROOT", folder_.path().c_str(), 1);
        RuntimeProfile::resetForTesting();
    }
    ~ProfileRoot() {
        if (previous_)
            ::setenv("LUMERET_TEST_DATA_ROOT", previous_->c_str(), 1);
        else
            ::unsetenv("LUMERET_TEST_DATA_ROOT");
        RuntimeProfile::resetForTesting();
    }
    std::filesystem::path caches() const { return folder_.path() / "Caches"; }

private:
    fixtures::TempDir folder_;
    std::optional<std::string> previous_;
};

inline std::vector<uint8_t> bextPayload(uint64_t timeReference = 48000) {
    return fixtures::bextChunk("Scene 4 take 2", "Recorder", "REF", "2024-05-01", "10:00:00", timeReference, 1,
                               std::vector<uint8_t>(64, 0x11), "A=PCM,F=48000,W=24,M=mono\r\n");
}

// A 24-bit tone at the given rate; with bext when asked.
inline void writeWav(const std::filesystem::path& path, uint32_t rate, bool withBext, uint16_t channels = 1,
                     std::size_t frames = 4800) {
    std::vector<std::vector<double>> samples;
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(fixtures::sine(frames, rate, 440.0 + 110 * c, 0.5));
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int24, channels, rate).samples(samples);
    if (withBext) builder.chunk("bext", bextPayload());
    builder.write(path);
}

// The 64 UMID bytes of the file's bext chunk; empty without one.
inline QByteArray umid(const std::filesystem::path& path) {
    const auto chunks = SpotImportPlan::metadataChunks(path);
    const auto found = chunks.find(QStringLiteral("bext"));
    if (found == chunks.end() || found->second.size() < 412) return {};
    return found->second.mid(348, 64);
}

inline PTSLSpotContext context(PTSLSpotDestination destination, int major, int minor,
                               std::optional<double> sessionRate = 48000,
                               std::optional<std::filesystem::path> audioFiles = std::nullopt) {
    PTSLSpotContext result;
    result.destination = destination;
    result.sessionID = QStringLiteral("fake-session-1");
    result.samplePosition = QStringLiteral("96000");
    result.hostMajorVersion = major;
    result.hostMinorVersion = minor;
    result.sessionName = QStringLiteral("Session");
    result.sessionSampleRate = sessionRate;
    result.sessionAudioFilesDirectory = std::move(audioFiles);
    return result;
}

}  // namespace lumeret::enginetest
