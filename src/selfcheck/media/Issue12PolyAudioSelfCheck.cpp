/*
 * Runs the render step over recorded poly WAVs and decodes both sides to compare samples. run()
 * decides between a SKIP line and check(), and check() supplies the temporary root and rewords
 * whatever fails. Inside it, renderAndCompare() takes each source in turn: it hashes the file,
 * decodes the first tenth of a second as reference, renders four channel selections, compares each
 * output with that reference and hashes the source again. One TransferRenderer, with its cache
 * under the temporary root, serves both sources.
 */
#include "selfcheck/media/Issue12PolyAudioSelfCheck.h"

#include "platform/audio/AudioFile.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"
#include "transfer/wav/DialogueWAV.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lumeret::Issue12PolyAudioSelfCheck {

namespace {

namespace fs = std::filesystem;

// Added once, in check(), so the helpers word their failures without it.
const QString prefix = QStringLiteral("issue12 real poly PCM: ");

// Decoded audio with one vector per channel, all of equal length. The samples are floats whatever
// the file holds; bitsPerChannel is the depth AudioFile reports for the file.
struct PCM {
    uint32_t bitsPerChannel = 0;
    std::vector<std::vector<float>> channels;
    double sampleRate = 0;
};

struct Source {
    int channelCount;
    fs::path file;
};

// Flushed at once, so the line is out even when stdout is a buffered pipe.
void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The five-channel file, then the six-channel one: the first of each width in Finder order.
std::vector<Source> findSources(const QString& folder) {
    const QDir directory(folder);
    if (!directory.exists()) throw std::runtime_error("fixture folder unreadable");
    QStringList names;
    // Only the suffix is tested here, in any letter case, so "A.WAV" counts; the content is judged
    // by the inspection below.
    for (const QFileInfo& entry : directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.suffix().toLower() == QLatin1String("wav")) names << entry.fileName();
    }
    // Numeric mode reads digit runs as numbers: "take 2.wav" comes before "take 10.wav", which
    // plain text order would reverse. This order decides which file stands for a width when
    // several have it.
    QCollator finderOrder;
    finderOrder.setNumericMode(true);
    finderOrder.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return finderOrder.compare(a, b) < 0; });
    std::map<int, fs::path> byWidth;
    for (const QString& name : names) {
        // With both widths found, the remaining files are not inspected.
        if (byWidth.size() == 2) break;
        const fs::path file = localPath(directory.filePath(name));
        int width = 0;
        try {
            // A WAV whose inspection throws is passed over instead of failing the check, since the
            // folder may hold other recordings.
            width = DialogueWAV::inspect(file).channelCount;
        } catch (...) {
            continue;
        }
        if ((width == 5 || width == 6) && !byWidth.count(width)) byWidth.emplace(width, file);
    }
    expect(byWidth.size() == 2, QStringLiteral("fixture corpus must contain a five- and a six-channel WAV"));
    // Five comes before six here, whichever turned up first in the folder.
    return {{5, byWidth.at(5)}, {6, byWidth.at(6)}};
}

// Read in pieces, so a long recording is never held whole.
QByteArray sha256(const fs::path& file) {
    QFile input(fromLocalPath(file));
    if (!input.open(QIODevice::ReadOnly)) throw std::runtime_error("fixture unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (true) {
        // Pieces of 1 MiB. An empty piece means either the end of the file or a read error, so the
        // error state is tested after the loop; without that test a partial hash could pass as the
        // whole one.
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty()) break;
        hash.addData(chunk);
    }
    if (input.error() != QFileDevice::NoError) throw std::runtime_error("fixture unreadable");
    return hash.result();
}

// Decodes from the start of the file, at most maximumFrames, or everything when it is not given.
// With a cap of 4,800, a file of 480,000 frames gives 4,800 and one of 3,000 gives 3,000. An empty
// file fails the check.
PCM readPCM(const fs::path& file, std::optional<uint32_t> maximumFrames) {
    AudioFile audio(file);
    const int64_t length = audio.frameLength();
    const int64_t frames = std::min<int64_t>(length, maximumFrames ? int64_t(*maximumFrames) : length);
    expect(frames > 0 && audio.channelCount() > 0, QStringLiteral("PCM decoder could not allocate a short buffer"));
    PCM pcm;
    pcm.bitsPerChannel = uint32_t(audio.bitsPerChannel());
    pcm.sampleRate = audio.sampleRate();
    pcm.channels.assign(size_t(audio.channelCount()), std::vector<float>(size_t(frames)));
    // These point into the channel vectors, which must not be resized until the read is done.
    std::vector<float*> pointers;
    for (auto& channel : pcm.channels) pointers.push_back(channel.data());
    const int64_t read = audio.read(pointers.data(), frames);
    expect(read > 0, QStringLiteral("PCM decoder returned no samples"));
    // Cut to the frames really read; otherwise the zeros left from allocation would count as audio
    // in compare().
    for (auto& channel : pcm.channels) channel.resize(size_t(read));
    return pcm;
}

// Output channel k must equal source channel sourceIndices[k]. For {4, 1}, output 0 is held
// against source 4 and output 1 against source 1, so swapped channels fail when their audio
// differs.
void compare(const PCM& output, const PCM& source, const std::vector<int>& sourceIndices, double expectedRate,
             const QString& context) {
    expect(output.sampleRate == expectedRate, context + QStringLiteral(" preserves the source sample rate"));
    expect(output.bitsPerChannel == 24, context + QStringLiteral(" is rendered as 24-bit PCM"));
    expect(output.channels.size() == sourceIndices.size(), context + QStringLiteral(" produces the requested channel count"));
    for (size_t k = 0; k < sourceIndices.size(); ++k) {
        const int i = sourceIndices[k];
        expect(i >= 0 && size_t(i) < source.channels.size(), context + QStringLiteral(" source channel index is valid"));
        const auto& rendered = output.channels[k];
        const auto& original = source.channels[size_t(i)];
        // Must hold before the sample loop, which indexes both vectors by the rendered length.
        expect(rendered.size() == original.size(), context + QStringLiteral(" preserves the requested frame count"));
        float largest = 0;
        for (size_t n = 0; n < rendered.size(); ++n) largest = std::max(largest, std::fabs(rendered[n] - original[n]));
        // 2^-23 is one step of a 24-bit sample on a full scale of -1 to 1, about 0.00000012. The
        // largest difference in the channel decides.
        expect(largest <= std::ldexp(1.0f, -23),
               context + QStringLiteral(" channel order and PCM differ by no more than one 24-bit LSB"));
    }
}

// channels holds zero-based source indices in output order; folder is the case's own destination
// below the root, so outputs of different cases stay apart.
struct RenderCase {
    std::vector<int> channels;
    QString code;
    QString folder;
    QString context;
};

// For five channels the cases are {4, 1}, {0, 1}, {2} and {3, 4}; for six, {4, 1}, {0, 1}, {2, 3}
// and {4, 5}. The three groups together take every channel once, while the subset asks for a
// descending order, which a render that sorts its channels would get wrong.
std::vector<RenderCase> renderCases(int n) {
    const QString width = QString::number(n);
    const auto group = [&](int index, std::vector<int> channels) {
        const QString suffix = width + QLatin1Char('-') + QString::number(index);
        return RenderCase{std::move(channels), QStringLiteral("issue12-group-") + suffix, QStringLiteral("groups-") + suffix,
                          QStringLiteral("group ") + suffix};
    };
    return {RenderCase{{4, 1}, QStringLiteral("issue12-subset-") + width, QStringLiteral("subset-") + width,
                       QStringLiteral("subset ") + width},
            group(0, {0, 1}), group(1, n == 5 ? std::vector<int>{2} : std::vector<int>{2, 3}),
            group(2, n == 5 ? std::vector<int>{3, 4} : std::vector<int>{4, 5})};
}

void renderAndCompare(const QString& fixtures, const fs::path& root, const Render& render) {
    const auto sources = findSources(fixtures);
    TransferRenderer renderer(root / "cache");
    for (const Source& source : sources) {
        const int n = source.channelCount;
        // Taken before the first render, to be matched after the last one.
        const QByteArray before = sha256(source.file);
        const double rate = DialogueWAV::inspect(source.file).sampleRate;
        // The reference must be as long as the rendered 0 to 0.1 s, because compare() wants equal
        // frame counts: 48,000 Hz gives 4,800 frames. The lower bound keeps at least one frame.
        const auto frames = uint32_t(std::max(1.0, std::floor(rate * 0.1)));
        const PCM original = readPCM(source.file, frames);
        expect(original.channels.size() == size_t(n), QStringLiteral("real poly fixture has its declared channel width"));
        expect(original.bitsPerChannel == 24,
               QStringLiteral("real poly fixture uses 24-bit PCM for the one-LSB comparison"));
        for (const RenderCase& rendered : renderCases(n)) {
            const TransferRequest request(source.file, TransferRequest::Range{0, 0.1}, rendered.channels, 24, 0, true,
                                          std::nullopt, {}, n, rendered.code, std::nullopt, false);
            const fs::path output = render(renderer, request, root / localPath(rendered.folder));
            // The output is read without a cap, so surplus frames show up as a wrong count.
            compare(readPCM(output, std::nullopt), original, rendered.channels, original.sampleRate, rendered.context);
        }
        expect(sha256(source.file) == before, QStringLiteral("real poly source bytes remain unchanged"));
    }
}

}  // namespace

// A SelfCheckError keeps its message behind the prefix. Any other exception, from the file system
// or the renderer for instance, is replaced by one fixed message, so its own text is not passed
// on.
void check(const QString& fixtures, const Render& render) {
    const TemporaryFolder root(QStringLiteral("lumeret-issue12-poly-"));
    try {
        renderAndCompare(fixtures, localPath(root.path()), render);
    } catch (const SelfCheckError& failure) {
        throw SelfCheckError::assertion(prefix + failure.message());
    } catch (...) {
        throw SelfCheckError::assertion(prefix + QStringLiteral("offline fixture operation failed"));
    }
}

// An unset and an empty variable both skip, as does a path that does not exist. A path that exists
// but is no folder gets past these tests and fails in findSources().
void run() {
    const QString fixtures = qEnvironmentVariable("LUMERET_ISSUE12_FIXTURES");
    if (fixtures.isEmpty()) {
        printLine(QStringLiteral("SKIP issue12 real poly PCM: set LUMERET_ISSUE12_FIXTURES to the real WAV fixture folder"));
        return;
    }
    if (!QFileInfo::exists(fixtures)) {
        printLine(QStringLiteral("SKIP issue12 real poly PCM: fixture directory unavailable"));
        return;
    }
    check(fixtures, [](TransferRenderer& renderer, const TransferRequest& request, const fs::path& destination) {
        return renderer.renderSynchronously(request, destination);
    });
    printLine(QStringLiteral("issue12 real poly PCM passed: five- and six-channel sources"));
}

}  // namespace lumeret::Issue12PolyAudioSelfCheck
