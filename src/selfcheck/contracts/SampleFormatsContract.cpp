/*
 * Writes WAV fixtures in many sample formats, sends them through the import plan and the conform
 * step, and reads the results back from disk. The main loop expects format and metadata to survive
 * each rate change. The later blocks take the exceptions one by one: 64-bit float is narrowed to
 * 32-bit, float peaks above full scale survive, and formats that cannot be handled are left to the
 * convert action. All files share one temporary folder, so their names must differ.
 */
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotImportPlan.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <cmath>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// Sets rate, length, format and peak and leaves the rest at the defaults, so bext and iXML are
// present for the metadata checks. A peak of 1.0 is full scale.
BWFOptions formatFixture(double rate, int frames, WAVSampleFormat format, float peak) {
    BWFOptions options = bwf(rate, frames);
    options.format = format;
    options.peak = peak;
    return options;
}

}  // namespace

void sampleFormats() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("formats"));
    const std::filesystem::path t = localPath(root.path());
    // The three values are bit depth, float or integer, and whether the fmt chunk uses the
    // EXTENSIBLE layout.
    const std::pair<const char*, WAVSampleFormat> formats[] = {
        {"pcm8", {8, false, false}},   {"pcm16", {16, false, false}}, {"pcm24", {24, false, false}},
        {"pcm32", {32, false, false}}, {"float32", {32, true, false}}, {"ext24", {24, false, true}},
        {"ext32f", {32, true, true}},
    };
    // One rate change upwards, one downwards and one exact halving.
    const std::pair<int, int> rates[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}};
    for (const auto& [name, format] : formats) {
        const QString label = QString::fromLatin1(name);
        for (const auto& [s, target] : rates) {
            const QString pair = QStringLiteral("%1->%2").arg(s).arg(target);
            // A twentieth of the rate gives 50 ms of audio at each source rate, for example 2205
            // frames at 44100 and 4800 at 96000.
            const auto fixture =
                makeBWF(t, label + QStringLiteral("-%1.wav").arg(s), formatFixture(s, s / 20, format, 0.5f));
            const auto facts = SpotImportPlan::inspect(fixture);
            check(facts.sampleFormat == format, label + QStringLiteral(" is read back from its fmt chunk"));
            check(SpotImportPlan::make(fixture, s, target, t, facts).requiresMetadataConform,
                  label + QLatin1Char(' ') + pair + QStringLiteral(" takes the conform path"));
            // Both rates are in the name, so no result overwrites its source or the output of
            // another pair.
            const auto out = t / localPath(QStringLiteral("out-") + label + QStringLiteral("-%1-%2.wav").arg(s).arg(target));
            SpotImportPlan::conform(fixture, out, target, facts);
            check(MetadataWAVConformer::sampleFormat(out) == format, label + QStringLiteral(" keeps its fmt through ") + pair);
            check(SpotImportPlan::verifyResampledMetadata(fixture, out, s, target, false),
                  label + QStringLiteral(" keeps BEXT/iXML/TRACK_LIST through the rate change"));
            const auto chunks = SpotImportPlan::metadataChunks(out);
            check(chunks.count(QStringLiteral("bext")) && chunks.count(QStringLiteral("iXML")),
                  label + QStringLiteral(" keeps bext and iXML chunks"));
        }
    }

    const WAVSampleFormat float32 {32, true, false};
    const auto float64 = makeBWF(t, QStringLiteral("float64.wav"), formatFixture(48000, 4800, {64, true, false}, 0.5f));
    const auto facts64 = SpotImportPlan::inspect(float64);
    // The optional is tested first because the next two terms dereference it.
    check(facts64.sampleFormat && facts64.sampleFormat->bitDepth == 64 &&
              MetadataWAVConformer::targetFormat(*facts64.sampleFormat) == float32,
          QStringLiteral("64-float is the only format rounded down, to 32-float"));
    const auto float64Out = t / "float64-out.wav";
    // Source and target rate are both 48000, so the change of sample format is the only conversion
    // under test.
    SpotImportPlan::conform(float64, float64Out, 48000, facts64);
    check(MetadataWAVConformer::sampleFormat(float64Out) == float32,
          QStringLiteral("64-float is written as 32-float, never as 24-bit integer"));

    // The peak of 1.5 lies above full scale, and going from 44100 to 48000 forces real resampling
    // instead of a plain copy.
    const auto peak = makeBWF(t, QStringLiteral("peak.wav"), formatFixture(44100, 4410, float32, 1.5f));
    const auto peakOut = t / "peak-out.wav";
    SpotImportPlan::conform(peak, peakOut, 48000, SpotImportPlan::inspect(peak));
    bool abovefullScale = false;
    // floatSamples returns nothing for a file that is not 32-bit float, so a wrong output format
    // also leaves the flag false and fails the check.
    for (float sample : floatSamples(peakOut)) {
        abovefullScale = abovefullScale || std::abs(sample) > 1.0f;
    }
    check(abovefullScale, QStringLiteral("float resampling keeps peaks above 0 dBFS without clipping"));

    const auto unknown = makeBWF(t, QStringLiteral("ext-unknown.wav"), formatFixture(48000, 480, {24, false, true}, 0.5f));
    QByteArray bytes = readBytes(fromLocalPath(unknown));
    const qsizetype fmt = bytes.indexOf("fmt ");
    if (fmt >= 0) {
        // Skips the 8-byte chunk header and 24 bytes of the fmt payload to reach the sub-format
        // GUID, whose first byte holds 1 for PCM or 3 for float. With fmt first, at offset 12,
        // that byte is at 44. If the patch were skipped, the file would stay ordinary 24-bit PCM
        // and the acceptance check below would fail.
        const qsizetype guid = fmt + 8 + 24;
        if (guid < bytes.size()) {
            bytes[guid] = 6;
        }
        writeBytes(fromLocalPath(unknown), bytes);
    }
    bool accepted = true;
    try {
        MetadataWAVConformer::sampleFormat(unknown);
    } catch (...) {
        accepted = false;
    }
    check(!accepted, QStringLiteral("an unsupported EXTENSIBLE sub-format is not accepted as PCM"));
    // Equal rates leave the sample format as the only reason to convert.
    check(SpotImportPlan::make(unknown, 48000, 48000, t).action == SpotImportAction::convert,
          QStringLiteral("an unsupported EXTENSIBLE sub-format falls back to ConvertAudio"));

    // Integer this time, unlike the 64-bit float above, which does have a narrower target format.
    const auto pcm64 = makeBWF(t, QStringLiteral("pcm64.wav"), formatFixture(48000, 480, {64, false, false}, 0.5f));
    const auto plan64 = SpotImportPlan::make(pcm64, 48000, 48000, t);
    check(plan64.action == SpotImportAction::convert && !plan64.requiresMetadataConform,
          QStringLiteral("an unsupported WAV sample format falls back to ConvertAudio"));
}

}  // namespace lumeret::SpotContractsSelfCheck
