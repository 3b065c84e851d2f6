/*
 * Checks that the poly audio self check can fail. The tests write small multichannel WAVs into a
 * temporary folder, hand that folder to the check with a render function, and compare the failure
 * text. The render function is the seam: faithful passes the request on as it is, and one test
 * swaps in a version that reorders channels.
 */
#include "FailureText.h"

#include "fixtures/TempDir.h"
#include "platform/audio/AudioFileWriter.h"
#include "selfcheck/media/Issue12PolyAudioSelfCheck.h"
#include "transfer/render/TransferRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// 0.2 s at 48 kHz, every channel its own ramp.
void writePoly(const fs::path& file, int channels, AudioFileWriter::SampleFormat format) {
    AudioFileWriter::Settings settings;
    settings.channels = channels;
    settings.format = format;
    const int frames = 9600;
    // Both factors are widened before multiplying, so the product is computed in size_t.
    std::vector<float> samples(size_t(frames) * size_t(channels));
    for (int n = 0; n < frames; ++n) {
        // Channel c climbs by (c + 3) / 500 per frame and wraps at 400 steps, staying between -0.4
        // and 0.398. At frame 1 channel 0 holds -0.394 and channel 1 holds -0.392, so swapped
        // channels show up as different PCM.
        for (int c = 0; c < channels; ++c) samples[size_t(n * channels + c)] = float((n * (c + 3)) % 400) / 500.0f - 0.4f;
    }
    AudioFileWriter writer(file, settings);
    writer.writeInterleaved(samples.data(), frames);
    writer.close();
}

const Issue12PolyAudioSelfCheck::Render faithful = [](TransferRenderer& renderer, const TransferRequest& request,
                                                      const fs::path& destination) {
    return renderer.renderSynchronously(request, destination);
};

QString folderText(const fixtures::TempDir& folder) { return QString::fromStdString(folder.path().string()); }

TEST(Issue12PolyAudioSelfCheckTest, ARenderInSourceChannelOrderFailsTheSubset) {
    fixtures::TempDir corpus("issue12-order");
    writePoly(corpus / "five.wav", 5, AudioFileWriter::SampleFormat::int24);
    writePoly(corpus / "six.wav", 6, AudioFileWriter::SampleFormat::int24);
    // The same corpus has to pass with the faithful render first; otherwise the failure expected
    // below could come from the files and not from the sorting.
    ASSERT_EQ(failureText([&] { Issue12PolyAudioSelfCheck::check(folderText(corpus), faithful); }), QString());
    const auto sorted = [](TransferRenderer& renderer, const TransferRequest& request, const fs::path& destination) {
        // The request is const, so a copy is sorted. A selection of {2, 0} would be rendered as
        // {0, 2}, while an already ascending one is unchanged.
        TransferRequest ascending = request;
        std::sort(ascending.channels.begin(), ascending.channels.end());
        return renderer.renderSynchronously(ascending, destination);
    };
    EXPECT_EQ(failureText([&] { Issue12PolyAudioSelfCheck::check(folderText(corpus), sorted); }),
              QStringLiteral("assertion(\"issue12 real poly PCM: subset 5 channel order and PCM differ by no more than "
                             "one 24-bit LSB\")"));
}

TEST(Issue12PolyAudioSelfCheckTest, AnIncompleteOrShallowCorpusFails) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, AudioFileWriter::SampleFormat>> files;
        const char* message;
    };
    // The first case lacks the six-channel file. The second has both channel counts, but its
    // five-channel file is 16-bit, where one step equals 256 steps of 24-bit PCM.
    const std::vector<Case> cases {
        {"five only", {{5, AudioFileWriter::SampleFormat::int24}, {2, AudioFileWriter::SampleFormat::int24}},
         "fixture corpus must contain a five- and a six-channel WAV"},
        {"16-bit five", {{5, AudioFileWriter::SampleFormat::int16}, {6, AudioFileWriter::SampleFormat::int24}},
         "real poly fixture uses 24-bit PCM for the one-LSB comparison"},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps the files of one case from completing the corpus of the
        // next.
        fixtures::TempDir corpus("issue12-corpus");
        for (const auto& [channels, format] : c.files)
            writePoly(corpus / ("poly-" + std::to_string(channels) + ".wav"), channels, format);
        EXPECT_EQ(failureText([&] { Issue12PolyAudioSelfCheck::check(folderText(corpus), faithful); }),
                  QStringLiteral("assertion(\"issue12 real poly PCM: ") + QString::fromLatin1(c.message) +
                      QStringLiteral("\")"))
            << c.name;
    }
}

}  // namespace
}  // namespace lumeret
