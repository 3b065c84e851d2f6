/*
 * Checks the decision made before a transfer: may a request's edits go ahead when the WAV behind
 * it carries metadata chunks they could drop. Small files are built in a temporary folder, run
 * through validate, and the result is read either from the thrown refusal or from the
 * metadata_partial event that accompanies a permitted loss. The same refusal is then followed
 * through the renderer, where it arrives wrapped in a diagnostic failure. A last table exercises
 * the chunk scan on its own, with hand-assembled byte sequences.
 */
#include "../RenderTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "diagnostics/DiagnosticFailure.h"
#include "transfer/PTSLError.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/LegacySpotMedia.h"
#include "transfer/render/TransferPreparation.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// Gives 960 frames for each channel, 20 ms at 48 kHz, which is longer than the 10 ms ranges
// requested below. Channel 0 is a 200 Hz sine and channel 1 a 400 Hz one.
std::vector<std::vector<double>> tone(uint16_t channels) {
    return fixtures::multichannel(channels, 960, [](size_t c, size_t n) {
        return fixtures::sine(n, 48000, 200.0 * double(c + 1), 0.5);
    });
}

Bytes bext() { return fixtures::bextChunk("Scene 4", "Recorder", "REF", "2024-01-02", "10:11:12", 48000); }

// "allowed", "allowed <event reason>" or "refused <rule>".
QString outcome(const TransferRequest& request) {
    // The log has to exist before validate runs, because the event it looks up is emitted during
    // that call. A new log for each call also keeps one row's events out of the next row's answer.
    rendertest::EventLog log;
    try {
        TransferPreparation::validate(request);
    } catch (const TransferPreparationError& error) {
        // A refusal ends here without a look at the events, so a row expecting "refused" says
        // nothing about whether an event was logged as well.
        return QStringLiteral("refused ") + error.validationRule;
    }
    const auto partial = log.details(QStringLiteral("metadata_partial"));
    if (partial.empty()) return QStringLiteral("allowed");
    // Only the first event is turned into a word, and only the two reasons listed here are offered
    // as candidates.
    return QStringLiteral("allowed ") +
           rendertest::EventLog::wordOf(QStringLiteral("metadata_partial"), QStringLiteral("reason"),
                                        partial.front().value(QStringLiteral("reason")),
                                        {QStringLiteral("metadata_transform_unsupported"),
                                         QStringLiteral("metadata_inspection_failed")});
}

TEST(TransferPreparationTest, DecidesWhetherMetadataWouldBeLost) {
    fixtures::TempDir dir;
    auto write = [&](const std::string& name, const WavBuilder& builder) {
        builder.write(dir / name);
        return dir / name;
    };
    const auto withBext = write("bext.wav", WavBuilder().format(SampleFormat::int24, 2, 48000).samples(tone(2)).chunk("bext", bext()));
    const auto withIXML = write("ixml.wav", WavBuilder().format(SampleFormat::int24, 2, 48000).samples(tone(2)).chunk(
                                                "iXML", fixtures::ixmlChunk("<BWFXML><PROJECT>P</PROJECT></BWFXML>")));
    const auto floatBext =
        write("float.wav", WavBuilder().format(SampleFormat::float32, 2, 48000).samples(tone(2)).chunk("bext", bext()));
    const auto plain = write("plain.wav", WavBuilder().format(SampleFormat::int16, 2, 48000).samples(tone(2)));
    // A chunk that claims to run past the end, with metadata after it: the scan fails, audio opens.
    Bytes truncated = WavBuilder().format(SampleFormat::int16, 1, 48000).samples(tone(1)).build();
    // The size field FF FF 00 00 is little-endian 65535, but just "junk" and one bext chunk follow
    // it. A scan that trusts the size leaves the file before it can reach that bext.
    const Bytes tail = concat({text("JUNK"), Bytes{0xFF, 0xFF, 0, 0}, text("junk"), chunkBytes("bext", bext())});
    // Appending after build() leaves every earlier byte as it was, so the format and audio chunks
    // ahead of the broken one stay readable.
    truncated.insert(truncated.end(), tail.begin(), tail.end());
    fixtures::writeFileBytes(dir / "truncated.wav", truncated);
    fixtures::writeFileBytes(dir / "garbage.wav", text("RIFX....this is not audio"));
    // Metadata in a format neither the poly-WAV reader nor the audio reader takes.
    Bytes odd = wavFile(concat({chunkBytes("fmt ", pcmFmt(2, 16, 48000, 0x1234)), chunkBytes("bext", bext()),
                                chunkBytes("data", Bytes(64, 0))}));
    fixtures::writeFileBytes(dir / "odd.wav", odd);

    // The constructor arguments run path, range, channels, bit depth, pitch. The first two rows
    // name files that do not exist, so they pass only if validate decides without opening them.
    // Pitch 2 on a bext file is refused while 0.009 counts as no pitch, and 5 is fine where there
    // is no metadata. The truncated and garbage files both fail inspection, but only the one that
    // still opens as audio is let through; the float and odd files split the same way.
    const struct {
        const char* what;
        TransferRequest request;
        QString expected;
    } cases[] = {
        {"whole file, never read", TransferRequest(dir / "missing.wav"), QStringLiteral("allowed")},
        {"aiff edits, never read", TransferRequest(dir / "missing.aif", Range{0, 1}, {0}, 24, 3),
         QStringLiteral("allowed")},
        {"bext and pitch", TransferRequest(withBext, std::nullopt, {}, 24, 2), QStringLiteral("refused pitch_with_metadata")},
        {"bext pitch below threshold", TransferRequest(withBext, std::nullopt, {}, 24, 0.009f), QStringLiteral("allowed")},
        {"ixml range and channels", TransferRequest(withIXML, Range{0, 0.01}, {1}), QStringLiteral("allowed")},
        {"float bext range", TransferRequest(floatBext, Range{0, 0.01}),
         QStringLiteral("allowed metadata_transform_unsupported")},
        {"truncated chunk", TransferRequest(dir / "truncated.wav", Range{0, 0.01}),
         QStringLiteral("allowed metadata_inspection_failed")},
        {"not a wav", TransferRequest(dir / "garbage.wav", Range{0, 0.01}),
         QStringLiteral("refused metadata_inspection_failed")},
        {"unreadable metadata wav", TransferRequest(dir / "odd.wav", std::nullopt, {0}),
         QStringLiteral("refused metadata_transform_unsupported")},
        {"plain pitched", TransferRequest(plain, std::nullopt, {}, 24, 5), QStringLiteral("allowed")},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.request), c.expected) << c.what;
}

// Looks inside the refusal: the message for the user and the exception kept underneath must agree
// on the cause. The pitch is -1 here, so a downward shift is refused just like the upward one in
// the table.
TEST(TransferPreparationTest, RefusalsCarryTheirMessagesAndCauses) {
    fixtures::TempDir dir;
    WavBuilder().format(SampleFormat::int24, 1, 48000).samples(tone(1)).chunk("bext", bext()).write(dir / "b.wav");
    try {
        TransferPreparation::validate(TransferRequest(dir / "b.wav", std::nullopt, {}, 24, -1));
        // Without this line a validate that returned normally would skip the catch block and the
        // test would pass with nothing checked.
        FAIL() << "pitch with metadata was allowed";
    } catch (const TransferPreparationError& error) {
        EXPECT_EQ(error.userMessage(), TransferPreparation::pitchWithMetadataMessage);
        // The underlying error is an exception pointer, so it has to be rethrown before its type
        // and text can be examined.
        EXPECT_EQ(failureOf([&] { std::rethrow_exception(error.underlying); }),
                  QStringLiteral("unsupported: ") + TransferPreparation::pitchWithMetadataMessage);
    }
    // Four bytes are too few for a RIFF header. The request below carries a range because a plain
    // whole-file request is allowed without reading the file.
    fixtures::writeFileBytes(dir / "g.wav", text("RIFF"));
    try {
        TransferPreparation::validate(TransferRequest(dir / "g.wav", Range{0, 1}));
        FAIL() << "an unverifiable WAV was allowed";
    } catch (const TransferPreparationError& error) {
        // The user sees the general inspection message, while the precise finding about the header
        // survives only in the underlying PTSLError.
        EXPECT_EQ(error.userMessage(), TransferPreparation::inspectionFailedMessage);
        try {
            std::rethrow_exception(error.underlying);
        } catch (const PTSLError& cause) {
            EXPECT_EQ(cause.text(), QStringLiteral("The WAV header is incomplete."));
        }
    }
}

// A renderer refuses the same request as the operation it traced: a failure with the refusal's reason,
// stage and rule whose message is still the guidance, the refusal underneath; nothing is rendered.
TEST(TransferPreparationTest, ARefusedRenderComesAsItsOperationsFailure) {
    fixtures::TempDir dir;
    WavBuilder().format(SampleFormat::int24, 1, 48000).samples(tone(1)).chunk("bext", bext()).write(dir / "b.wav");
    TransferRenderer renderer(dir / "cache");
    try {
        renderer.renderSynchronously(TransferRequest(dir / "b.wav", std::nullopt, {}, 24, 2));
        FAIL() << "pitch with metadata was rendered";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::unsupportedFormat);
        EXPECT_EQ(failure.stage(), DiagnosticStage::prepare);
        EXPECT_EQ(failure.fields.value(QStringLiteral("validation_rule")), QStringLiteral("pitch_with_metadata"));
        EXPECT_EQ(failure.userMessage(), TransferPreparation::pitchWithMetadataMessage);
        // The original refusal must keep its own type beneath the wrapper, so callers can still
        // tell it from other preparation failures.
        EXPECT_THROW(std::rethrow_exception(failure.underlying), TransferPreparationError);
    }
    // The source still holds its bext chunk after the refused render, which also confirms that the
    // fixture had metadata to lose.
    EXPECT_TRUE(LegacySpotMedia::hasMetadataChunks(dir / "b.wav"));
}

TEST(LegacySpotMediaTest, FindsMetadataChunks) {
    fixtures::TempDir dir;
    const Bytes fmt = chunkBytes("fmt ", pcmFmt(1, 16));
    // The first row holds only chunks that do not count as metadata, among them a JUNK of odd
    // length, which RIFF pads to an even size. The second puts bext behind the audio, so a scan
    // stopping at data would miss it. The truncated row declares 100 bytes of data and supplies 4,
    // which must raise an error instead of answering false.
    const struct {
        const char* what;
        Bytes file;
        QString expected;
    } cases[] = {
        {"plain chunks", wavFile(concat({chunkBytes("JUNK", Bytes(3, 0)), fmt, chunkBytes("fact", Bytes(4, 0)),
                                         chunkBytes("PAD ", {}), chunkBytes("FLLR", Bytes(2, 0)),
                                         chunkBytes("data", Bytes(4, 0))})),
         QStringLiteral("false")},
        {"bext after data", wavFile(concat({fmt, chunkBytes("data", Bytes(4, 0)), chunkBytes("bext", Bytes(8, 0))})),
         QStringLiteral("true")},
        {"short header", text("RIFF\x04\0\0\0"), QStringLiteral("The WAV header is incomplete.")},
        // RF64 is walked like RIFF (the poly-WAV reader takes it too); other forms are refused.
        {"rf64", concat({text("RF64"), Bytes(4, 0), text("WAVE"), fmt}), QStringLiteral("false")},
        {"not riff", concat({text("RIFX"), Bytes(4, 0), text("WAVE"), fmt}),
         QStringLiteral("This WAV's metadata could not be verified before conversion.")},
        {"truncated", wavFile(concat({fmt, text("data"), Bytes{100, 0, 0, 0}, Bytes(4, 0)})),
         QStringLiteral("The WAV contains a truncated chunk and was not converted.")},
    };
    for (const auto& c : cases) {
        const auto path = writeFile(dir, "f.wav", c.file);
        QString result;
        // The answer and the error text share one string, so a row can expect either. An exception
        // of another type is not caught here and fails the test.
        try {
            result = LegacySpotMedia::hasMetadataChunks(path) ? QStringLiteral("true") : QStringLiteral("false");
        } catch (const PTSLError& error) {
            result = error.text();
        }
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace lumeret
