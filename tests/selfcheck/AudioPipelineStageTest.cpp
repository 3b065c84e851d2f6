#include "FailureText.h"

#include "fixtures/RiffBuilder.h"
#include "platform/audio/AudioFile.h"
#include "selfcheck/core/AudioPipelineStage.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// Points the temporary folder at a private one for the test's lifetime, so the stage's own folder
// can be looked for there; TMPDIR is put back as it was, also when it was unset.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() : saved_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", folder_.path().toUtf8());
    }
    ~PrivateTemporaryFolder() {
        if (saved_) {
            qputenv("TMPDIR", old_);
        } else {
            qunsetenv("TMPDIR");
        }
    }
    QStringList entries() const { return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir folder_;
    bool saved_;
    QByteArray old_;
};

// A renderer that loses the channel name of exports named after the source's channels: the file
// comes out under the plain source name.
fs::path renderDroppingChannelNames(TransferRenderer& renderer, const TransferRequest& request,
                                    const std::optional<fs::path>& destination) {
    const fs::path output = renderer.renderSynchronously(request, destination);
    if (request.channelNames.isEmpty() || request.channels.size() != 1) {
        return output;
    }
    const std::string name = output.filename().string();
    const fs::path plain = output.parent_path() / (name.substr(0, name.find('.')) + ".wav");
    fs::rename(output, plain);
    return plain;
}

// A renderer that writes its two-channel excerpts as extensible files without speaker positions: two
// channels, but not a stereo pair.
fs::path renderUnassignedPairs(TransferRenderer& renderer, const TransferRequest& request,
                               const std::optional<fs::path>& destination) {
    const fs::path output = renderer.renderSynchronously(request, destination);
    if (!request.range || request.channels.size() != 2) {
        return output;
    }
    std::vector<std::vector<double>> channels(2);
    {
        AudioFile file(output);
        std::vector<float> samples(size_t(file.frameLength()) * 2);
        file.readInterleaved(samples.data(), file.frameLength());
        for (size_t i = 0; i < samples.size(); ++i) channels[i % 2].push_back(samples[i]);
    }
    fixtures::WavBuilder().format(fixtures::SampleFormat::int24, 2, 96000).extensible(0).samples(channels).write(output);
    return output;
}

TEST(AudioPipelineStageTest, ARenderThatDropsAChannelNameFailsWithTheNamingMessage) {
    const PrivateTemporaryFolder temporary;
    EXPECT_EQ(failureText([] { SelfCheck::audioPipeline(renderDroppingChannelNames); }),
              QStringLiteral("assertion(\"stereo mono exports use the source channel names\")"));
    // The failed stage leaves nothing behind.
    EXPECT_EQ(temporary.entries(), QStringList());
}

TEST(AudioPipelineStageTest, ATwoChannelExcerptWithoutSpeakerPositionsIsNoStereoExtraction) {
    const PrivateTemporaryFolder temporary;
    EXPECT_EQ(failureText([] { SelfCheck::audioPipeline(renderUnassignedPairs); }),
              QStringLiteral("assertion(\"two-channel extraction remains stereo\")"));
}

}  // namespace
}  // namespace lumeret
