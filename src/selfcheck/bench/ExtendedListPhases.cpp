/*
 * Measures large favourite-list files and real audio fixtures for the extended benchmark. For each
 * list size a file is written once, then repeatedly decoded, inserted into the working catalogue,
 * checked and removed again; the medians go into the shared timings. For audio, one renderer
 * serves all fixtures, and opening, waveform generation and rendering are timed separately for
 * each. Content checks and digests run outside the timed sections.
 */
#include "audition/waveform/WaveformCache.h"
#include "catalogue/exchange/FavoriteListImport.h"
#include "catalogue/store/FavoriteListStore.h"
#include "platform/audio/AudioFile.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/bench/ExtendedPhases.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"

#include <QFileInfo>
#include <QSet>

#include <vector>

namespace lumeret::ExtendedRegressionBenchmark {

namespace {

using BenchmarkSupport::median;
using BenchmarkSupport::milliseconds;
using BenchmarkSupport::uptime;

constexpr int repetitions = 3;
// Passed to the reader with each list file. The longest generated path takes 38 bytes in UTF-8, so
// 150,000 of them come to at most 5.7 million bytes before JSON punctuation, against a limit of
// 67,108,864.
constexpr qint64 readLimit = 64 * 1024 * 1024;
constexpr int64_t waveformBins = 600;

// The paths are just strings; no such files are created. The running number makes each one
// distinct, so the number of stored favourites must equal the requested size exactly.
void timeListFile(Run& run, int size) {
    QStringList paths;
    paths.reserve(size);
    for (int j = 0; j < size; ++j) {
        paths << QStringLiteral("/Volumes/Offline Huge/Ba\u00f1o-") + QString::number(j) + QStringLiteral(".wav");
    }
    const QString file = run.work.filePath(QStringLiteral("list-%1.json").arg(size));
    // The file the program's own export writes.
    FavoriteListArchive archive;
    archive.formatVersion = 1;
    archive.name = QStringLiteral("Large JSON list");
    archive.paths = paths;
    writeBytes(file, QByteArray::fromStdString(FavoriteListImport::encode(archive)));
    const QSet<QString> written(paths.begin(), paths.end());

    FavoriteListStore lists(run.catalogue);
    std::vector<double> decodes;
    std::vector<double> inserts;
    for (int r = 0; r < repetitions; ++r) {
        uint64_t start = uptime();
        const FavoriteListArchive read = FavoriteListImport::read(file, readLimit);
        decodes.push_back(milliseconds(start, uptime()));
        // Compares as sets, so a lost or altered path is caught but a changed order is not.
        if (QSet<QString>(read.paths.begin(), read.paths.end()) != written) {
            throw SelfCheckError::assertion(QStringLiteral("JSON paths changed"));
        }
        start = uptime();
        const FavoriteList list = lists.createFavoriteList(QStringLiteral("JSON %1-%2").arg(size).arg(r), read.paths);
        inserts.push_back(milliseconds(start, uptime()));
        if (lists.favoritePaths(list.id).size() != size) {
            throw SelfCheckError::assertion(QStringLiteral("JSON list lost rows"));
        }
        // Removed outside the timing, so that the next repetition inserts the same paths without
        // this list still in place.
        lists.deleteFavoriteList(list.id);
    }
    const std::string key = "json_" + std::to_string(size);
    run.timings[key + "_decode_validate_ms"] = median(decodes);
    run.timings[key + "_database_insert_ms"] = median(inserts);
}

// Minima of every channel, then maxima of every channel, as their native 4-byte floats.
QString waveformDigest(const WaveformData& waveform) {
    QByteArray bytes;
    // Channels are appended without lengths or separators, so the order of sides and channels is
    // part of the digest. The raw floats also tie it to the machine's byte order.
    for (const auto* side : {&waveform.minima, &waveform.maxima}) {
        for (const std::vector<float>& channel : *side) {
            bytes.append(reinterpret_cast<const char*>(channel.data()), static_cast<qsizetype>(channel.size() * sizeof(float)));
        }
    }
    return BenchmarkSupport::sha256(bytes);
}

// Returns one result entry for a fixture. The entry holds the fixture's index and extension but
// not its path, so the manifest order is what links it back to a file.
nlohmann::json measureFixture(Run& run, TransferRenderer& renderer, const QString& path, int index) {
    const std::filesystem::path source = localPath(path);
    // The range from 0.1 to 0.2 is the 100 ms named in the render_100ms_ms key; change both
    // together.
    const TransferRequest request(source, TransferRequest::Range {0.1, 0.2}, {}, 24, 0, true);
    std::vector<double> opens;
    std::vector<double> waveforms;
    std::vector<double> renders;
    WaveformData waveform;
    for (int r = 0; r < repetitions; ++r) {
        // The file object sits in a block of its own, so its destruction falls inside the sample
        // along with the opening.
        uint64_t start = uptime();
        { const AudioFile opened(source); }
        opens.push_back(milliseconds(start, uptime()));
        start = uptime();
        waveform = WaveformCache::generate(source, waveformBins);
        waveforms.push_back(milliseconds(start, uptime()));
        start = uptime();
        // Fixture index and repetition form the target name, such as real-2-0, so no render meets
        // the output of an earlier one.
        renderer.renderSynchronously(request, localPath(run.work.filePath(QStringLiteral("real-%1-%2").arg(index).arg(r))));
        renders.push_back(milliseconds(start, uptime()));
    }
    return {{"fixture", index},
            {"extension", QFileInfo(path).suffix().toLower().toStdString()},
            {"channels", waveform.channels},
            {"duration", waveform.duration},
            {"open_ms", median(opens)},
            {"waveform_ms", median(waveforms)},
            {"render_100ms_ms", median(renders)},
            {"open_samples", opens},
            {"waveform_samples", waveforms},
            {"render_samples", renders},
            {"waveform_sha256", waveformDigest(waveform).toStdString()}};
}

}  // namespace

void favoriteListPhase(Run& run) {
    for (const int size : {1000, 150000}) {
        timeListFile(run, size);
    }
}

nlohmann::json realFixturePhase(Run& run, const QString& manifest, bool measure) {
    const QStringList paths = BenchmarkSupport::manifestPaths(manifest);
    TransferRenderer renderer(localPath(run.work.filePath(QStringLiteral("renders"))));
    nlohmann::json entries = nlohmann::json::array();
    if (measure) {
        for (int i = 0; i < paths.size(); ++i) {
            entries.push_back(measureFixture(run, renderer, paths[i], i));
        }
    }
    return entries;
}

}  // namespace lumeret::ExtendedRegressionBenchmark
