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

TEST(AudioPipelineStageTest, ARenderThatDropsAChannelNameFailsWithTheNamingMessage) {
    const PrivateTemporaryFolder temporary;
    QString failure;
    try {
        SelfCheck::audioPipeline(renderDroppingChannelNames);
    } catch (const SelfCheckError& error) {
        failure = error.textForm();
    }
    EXPECT_EQ(failure, QStringLiteral("assertion(\"stereo mono exports use the source channel names\")"));
    // The failed stage leaves nothing behind.
    EXPECT_EQ(temporary.entries(), QStringList());
}

}  // namespace
}  // namespace lumeret
