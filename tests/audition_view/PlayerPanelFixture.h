/*
 * Gives tests a player panel with no sound device: a playback controller on a null output, a
 * waveform cache in a temporary folder, and services that record render requests instead of
 * carrying them out. SetUp builds the controller and the cache, then calls makePanel, which a test
 * may call again to see what a new panel takes from the stored preferences. Tests write a file
 * with writeSound, pass its record to loadAndSettle, then inspect the panel, the engine and the
 * recorded lists.
 */
#pragma once

#include "audition/AudioPlaybackController.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/WaveformView.h"
#include "audition/AudioFixtures.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"
#include "platform/audio/NullAudioOutput.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

namespace lumeret {

using fixtures::SampleFormat;
using fixtures::TempDir;
using testing::pumpFor;
using testing::pumpUntil;
using namespace std::chrono_literals;

// Channel c gets a sine at 220 * (c + 1), so 220 for the first and 880 for the fourth, and the
// channels of one sound differ.
inline std::vector<std::vector<double>> tone(int channels, size_t frames, double rate) {
    std::vector<std::vector<double>> perChannel;
    for (int c = 0; c < channels; ++c) {
        perChannel.push_back(fixtures::sine(frames, rate, 220.0 * (c + 1), 0.5));
    }
    return perChannel;
}

// A panel on the null output, a waveform cache in a temporary folder and fakes for the renderer.
class PlayerPanelTest : public ::testing::Test {
protected:
    TempDir dir;
    // The panel's events go to a store of the test's own.
    TempDir diagnosticsFolder;
    DiagnosticStore diagnosticStore{diagnosticsFolder.path()};
    Diagnostics::StoreOverride storeOverride{diagnosticStore};
    // Held outside the panel, so values set here are still there when makePanel builds the next
    // one.
    Preferences preferences{QString()};
    Preferences waveformPreferences{QString()};
    std::unique_ptr<AudioPlaybackController> playback;
    std::unique_ptr<WaveformCache> cache;
    std::unique_ptr<PlayerPanelController> panel;
    QList<LibraryRoot> libraries;
    std::vector<TransferRequest> prerenders;
    int skips = 0;
    // Requests with their unanswered completions: a test plays the renderer by calling second
    // itself, late or with an error if it likes.
    std::vector<std::pair<TransferRequest, PlayerPanelServices::RenderCompletion>> renders;
    QStringList statuses;
    std::vector<QString> errors;

    void SetUp() override {
        AudioPlaybackController::Options options;
        options.makeOutput = [] { return std::make_unique<NullAudioOutput>(1.0); };
        playback = std::make_unique<AudioPlaybackController>(options);
        cache = std::make_unique<WaveformCache>(dir.path() / "Waveforms", 2, waveformPreferences);
        makePanel();
    }

    // The panel was given raw pointers to the playback controller and the cache, so it has to go
    // first.
    void TearDown() override {
        panel.reset();
        playback.reset();
        cache.reset();
    }

    void makePanel() {
        PlayerPanelServices services;
        services.playback = playback.get();
        services.waveformCache = cache.get();
        services.preferences = &preferences;
        services.waveformPreferences = &waveformPreferences;
        // Read when the panel asks, so a test can change libraries after the panel is built.
        services.libraries = [this] { return libraries; };
        services.prerender = [this](const TransferRequest& r) { prerenders.push_back(r); };
        services.skipSpeculativeRender = [this] { ++skips; };
        services.render = [this](const TransferRequest& r, PlayerPanelServices::RenderCompletion done) {
            renders.emplace_back(r, std::move(done));
        };
        // Destroys the old panel before the new one is constructed; the assignment alone would
        // leave both alive for a moment on the same engine.
        panel.reset();
        panel = std::make_unique<PlayerPanelController>(services);
        panel->resize(900, 200);
        panel->onStatus = [this](const QString& s) { statuses << s; };
        panel->onError = [this](std::exception_ptr, const QString& context) { errors.push_back(context); };
    }

    AudioRecord writeSound(const std::string& name, int channels, uint32_t rate, size_t frames,
                           SampleFormat format = SampleFormat::int24) {
        const auto path = dir.path() / name;
        testing::writeWav(path, format, static_cast<uint16_t>(channels), rate, tone(channels, frames, rate));
        return recordFor(path, channels, rate);
    }

    AudioRecord recordFor(const std::filesystem::path& path, int channels, double rate) {
        // Static, so records made by different tests in one process differ in id, as do two
        // records of one path.
        static qint64 nextID = 1;
        AudioRecord r;
        r.id = nextID++;
        r.libraryID = 7;
        r.libraryName = QStringLiteral("Field Recordings");
        r.path = QString::fromStdString(path.string());
        r.filename = QString::fromStdString(path.filename().string());
        r.fileExtension = QStringLiteral("wav");
        std::error_code ec;
        // A missing file gets a size of 1000, so its record does not look like that of an empty
        // file.
        r.fileSize = std::filesystem::exists(path, ec) ? static_cast<qint64>(std::filesystem::file_size(path)) : 1000;
        r.sampleRate = rate;
        r.channels = channels;
        return r;
    }

    // Settled means failed, or computed to the last frame with no status text; an approximate
    // preview keeps its status text and does not count.
    bool waveformSettled() {
        const WaveformView* view = panel->waveform();
        return view->errorMessage() ||
               (view->pyramid() && view->pyramid()->validFrames() >= view->pyramid()->totalFrames() && !view->statusText());
    }

    void loadAndSettle(const AudioRecord& r) {
        panel->load(r);
        ASSERT_TRUE(pumpUntil([&] { return panel->transferAvailable() && waveformSettled(); }));
    }
};

}  // namespace lumeret
