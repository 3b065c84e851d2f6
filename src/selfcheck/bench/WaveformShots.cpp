/*
 * Produces a series of PNG screenshots by driving one waveform view through a fixed sequence of
 * states. State carries over from shot to shot, so a step that is moved or dropped can change the
 * pictures after it. Preferences are changed in a private suite, and refresh makes the view draw
 * with them. save lets the window settle, takes the snapshot and ends the run with an error when
 * the picture cannot be written; the settings picture alone may be missing.
 */
#include "selfcheck/bench/WaveformBenchmark.h"

#include "app/settings/SegmentedControl.h"
#include "app/settings/TransferSettingsController.h"
#include "audition/view/WaveformView.h"
#include "audition/waveform/WaveformReader.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"
#include "selfcheck/bench/WaveformWindow.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/Timing.h"
#include "transfer/destination/TransferDestinationPreferences.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>

#include <array>
#include <utility>

namespace lumeret::WaveformBenchmark {

namespace {

namespace fs = std::filesystem;

void settle() {
    for (int pass = 0; pass < 6; ++pass) runMainLoop(0.05);
}

// Replaces the file with the image as PNG; false when the image is empty or the file cannot be written.
bool writePNG(const QImage& image, const fs::path& url) {
    // The PNG is encoded in memory first, so a failed encoding never touches the target. QSaveFile
    // puts the new contents in place only at commit, and until then an older file of that name
    // stays whole.
    QByteArray data;
    QBuffer buffer(&data);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || data.isEmpty()) {
        return false;
    }
    QSaveFile file(QFile::decodeName(url.c_str()));
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

double durationOf(const PeakPyramid& pyramid) {
    return pyramid.sampleRate() > 0 ? double(pyramid.totalFrames()) / pyramid.sampleRate() : 0;
}

// Never fails the run: without a picture there is only no file.
void settingsShot(Preferences& preferences, const fs::path& output) {
    TransferDestinationPreferences destinations(preferences);
    TransferSettingsController settings(destinations, preferences);
    settings.settingsTabs->setSelectedSegment(2);
    settings.settingsTabChanged();
    settings.show();
    settle();
    writePNG(settings.grab().toImage(), output / "10-settings-waveform.png");
    settings.close();
}

WaveformData asymmetricData() {
    WaveformData data;
    data.duration = 10.0;
    data.channels = 1;
    data.bins = 40;
    data.minima = {std::vector<float>(40, 0.0f)};
    data.maxima = {std::vector<float>(40)};
    // Only the upper side carries signal: minima stay 0 while maxima climb from 0 to 39 / 50 =
    // 0.78, and each bin covers 10 / 40 = 0.25 s. A drawing that mirrored the peaks around the
    // centre would stand out.
    for (int i = 0; i < 40; ++i) data.maxima[0][size_t(i)] = float(i) / 50.0f;
    return data;
}

}  // namespace

void shots(const fs::path& source, const fs::path& output) {
    PrivateDiagnostics diagnostics;
    IsolatedPreferences suite(QStringLiteral("Lumeret.WaveformShots.") + newUUIDText());
    Preferences& preferences = suite.preferences();
    seedWaveformSettings(preferences);
    namespace W = WaveformPreferences;

    std::error_code error;
    fs::create_directories(output, error);
    if (error) {
        throw NativeError::fromErrorCode(
            error, QStringLiteral("could not create the output folder: ") + QString::fromStdString(error.message()));
    }
    const SharedPeakPyramid pyramid = exactPeaks(source, 256);
    const double duration = durationOf(*pyramid);

    WaveformWindow window(170, preferences);
    WaveformView& view = window.view();
    view.showPyramid(pyramid);
    // In a 100 s file the selection runs from 30 s to 42 s and the playhead stands at 20 s.
    view.setSelection(WaveformView::Selection {duration * 0.3, duration * 0.42});
    view.setPlayhead(duration * 0.2);

    settingsShot(preferences, output);

    const auto save = [&](const QString& name) {
        settle();
        const QString file = name + QStringLiteral(".png");
        if (!writePNG(view.snapshotImage(), output / QFile::encodeName(file).toStdString())) {
            throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown, file);
        }
    };
    // Written straight into the suite without the change notification; the refresh stands in for it.
    const auto refresh = [&] {
        view.scheduleRaster();
        view.update();
    };

    save(QStringLiteral("1-peak-linear"));
    view.setVerticalZoom(4);
    save(QStringLiteral("1b-peak-linear-vertical4"));
    // Without this reset the later shots would keep the fourfold height.
    view.setVerticalZoom(1);
    preferences.set(W::displayKey, W::rawValue(W::Display::peakAndRMS));
    refresh();
    save(QStringLiteral("2-peak-rms"));
    preferences.set(W::scaleKey, W::rawValue(W::Scale::logarithmic));
    refresh();
    save(QStringLiteral("3-peak-rms-db"));
    // Removing the keys also drops the values seeded from the user, so from here on display and
    // scale no longer depend on the user's settings.
    preferences.remove(W::displayKey);
    preferences.remove(W::scaleKey);
    // In a 100 s file this shows 31 s to 31.4 s, which lies inside the selection made above.
    view.setViewport(duration * 0.31, 0.4);
    save(QStringLiteral("4-zoom-400ms"));

    view.setSelection(std::nullopt);
    // Reads during the call and replies once, with an empty segment when the read fails, so the
    // view gets an answer either way. The path is captured by value, so the callback holds its own
    // copy.
    view.onSegmentRequest = [source](int64_t startFrame, int64_t frameCount, const WaveformView::SegmentCompletion& reply) {
        std::optional<WaveformSegment> segment;
        try {
            segment = WaveformReader::readSamples(source, startFrame, frameCount);
        } catch (...) {
            // The view goes on without that segment.
        }
        reply(segment);
    };
    constexpr double sampleZoomStart = 6.848000000000001;
    // A span of 0.006 s is 288 frames at 48 kHz.
    view.setViewport(sampleZoomStart, 0.006);
    save(QStringLiteral("5-zoom-samples"));
    preferences.set(W::resolutionKey, W::rawValue(W::Resolution::maximum));
    refresh();
    view.setViewport(sampleZoomStart, 0.006);
    save(QStringLiteral("5b-zoom-samples-studio"));

    preferences.remove(W::resolutionKey);
    refresh();
    view.setViewport(0, duration);
    view.setActiveChannels({1});
    save(QStringLiteral("6-one-channel"));

    view.setActiveChannels({});
    const WaveformData preview = WaveformReader::sampledPreview(source, 600);
    // The data is cleared before the preview is shown as provisional. The same preview then
    // becomes the view's data for the next shot, so the two pictures differ in state and not in
    // their source values.
    view.setData(std::nullopt);
    view.showProvisional(preview);
    view.setStatusText(QStringLiteral("Refining\u2026"));
    save(QStringLiteral("7-provisional"));
    view.setData(preview);
    view.setStatusText(QStringLiteral("Approximate preview"));
    save(QStringLiteral("8-approximate"));

    view.setStatusText(std::nullopt);
    view.setData(asymmetricData());
    view.setSelection(std::nullopt);
    view.setActiveChannels({});
    save(QStringLiteral("9-asymmetric"));

    for (const auto& [level, samplesPerBin] : std::array {std::pair {W::Resolution::standard, 512},
                                                          std::pair {W::Resolution::high, 256},
                                                          std::pair {W::Resolution::maximum, 128}}) {
        // Each level has its own bin size, so the peaks are computed anew: at 48 kHz, 512, 256 and
        // 128 samples a bin give 93.75, 187.5 and 375 bins a second.
        const SharedPeakPyramid levelPyramid = exactPeaks(source, samplesPerBin);
        preferences.set(W::resolutionKey, W::rawValue(level));
        view.showPyramid(levelPyramid);
        refresh();
        view.setViewport(0, durationOf(*levelPyramid));
        save(QStringLiteral("11-level-") + W::rawValue(level));
    }
    preferences.remove(W::resolutionKey);
    refresh();
}

}  // namespace lumeret::WaveformBenchmark
