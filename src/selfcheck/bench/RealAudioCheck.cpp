/*
 * Renders short excerpts of the manifest's audio files and reduces each render to a record that
 * can be compared. run takes the files in manifest order, has one shared TransferRenderer write
 * each excerpt into a temporary folder, and passes the returned path to renderedRecord, which
 * reads the file back in full and hashes its samples. The renderer is created after the folder and
 * so is destroyed before it.
 */
#include "selfcheck/bench/RealAudioCheck.h"

#include "platform/audio/AudioFile.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"

#include <QFileInfo>

#include <vector>

namespace lumeret::RealAudioCheck {

namespace {

// SHA-256 of the channels one after the other, each sample as its native 4-byte float.
nlohmann::json renderedRecord(const std::filesystem::path& rendered) {
    AudioFile file(rendered);
    const int64_t length = file.frameLength();
    std::vector<std::vector<float>> channels(static_cast<size_t>(file.channelCount()),
                                             std::vector<float>(static_cast<size_t>(length)));
    std::vector<float*> pointers;
    for (auto& channel : channels) {
        // The pointers stay valid because channels already has its final size and no inner vector
        // grows afterwards.
        pointers.push_back(channel.data());
    }
    const int64_t read = length > 0 ? file.read(pointers.data(), length) : 0;
    // A short read and an empty render both stop the check, so a digest never covers zeros left
    // over from the freshly filled buffers.
    if (read != length || read == 0) {
        throw SelfCheckError::assertion(QStringLiteral("real audio render truncated"));
    }
    QByteArray samples;
    for (const auto& channel : channels) {
        samples.append(reinterpret_cast<const char*>(channel.data()), static_cast<qsizetype>(channel.size() * sizeof(float)));
    }
    return {{"frames", read},
            {"channels", file.channelCount()},
            {"sample_rate", file.sampleRate()},
            {"pcm_sha256", BenchmarkSupport::sha256(samples).toStdString()}};
}

}  // namespace

nlohmann::json run(const QString& manifest) {
    const QStringList paths = BenchmarkSupport::manifestPaths(manifest);
    const TemporaryFolder work(QStringLiteral("lumeret-real-audio-"));
    TransferRenderer renderer(localPath(work.path()));
    nlohmann::json records = nlohmann::json::array();
    for (int fixture = 0; fixture < paths.size(); ++fixture) {
        const std::filesystem::path source = localPath(paths[fixture]);
        const int sourceChannels = AudioFile(source).channelCount();
        for (const bool lastChannelOnly : {false, true}) {
            std::vector<int> channels;
            // An empty list stands for all channels. The index counts from zero, so a stereo
            // source gives {1} and a mono source {0}.
            if (lastChannelOnly) {
                channels.push_back(sourceChannels - 1);
            }
            const TransferRequest request(source, TransferRequest::Range {0.1, 0.2}, channels, 24, 0, true);
            // The suffix keeps a file's two renders apart: fixture 0 asks for 0-false and then
            // 0-true.
            const QString destination =
                work.filePath(QString::number(fixture) + (lastChannelOnly ? QStringLiteral("-true") : QStringLiteral("-false")));
            nlohmann::json record = renderedRecord(renderer.renderSynchronously(request, localPath(destination)));
            record["fixture"] = fixture;
            record["extension"] = QFileInfo(paths[fixture]).suffix().toLower().toStdString();
            record["source_channels"] = sourceChannels;
            record["last_channel_only"] = lastChannelOnly;
            records.push_back(std::move(record));
        }
    }
    return records;
}

}  // namespace lumeret::RealAudioCheck
