/*
 * Writes small Broadcast WAV files to a temporary folder, sends them through the rate conform and
 * the legacy preparation, and checks that metadata and audio come out as expected. metadataConform
 * is the entry point and runs the steps in one shared folder. The fixture that incompleteTrackList
 * writes, and the bytes it returns, feed legacyAtNewRate, so those two must keep their order; the
 * other steps build or find their own input. Outputs are judged by the plan's own verifier and by
 * looking at the chunks, rates and frame counts in the result.
 */
#include "platform/audio/AudioFile.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QProcessEnvironment>
#include <QStringDecoder>

#include <cmath>

namespace lumeret::SpotContractsSelfCheck {

namespace {

using Chunks = std::map<QString, QByteArray>;

// A missing chunk gives nullopt, which stays distinct from a chunk that is present but holds no
// bytes. sameChunk relies on that difference.
std::optional<QByteArray> chunk(const Chunks& chunks, const char* id) {
    const auto found = chunks.find(QString::fromLatin1(id));
    if (found == chunks.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Two absent chunks count as equal.
bool sameChunk(const Chunks& a, const char* idA, const Chunks& b, const char* idB) { return chunk(a, idA) == chunk(b, idB); }

// An absent chunk becomes an empty string, so a later contains() check simply fails. Invalid UTF-8
// is replaced rather than reported; conformMatrix uses a decoder instead because there the
// encoding itself is checked.
QString lenientText(const std::optional<QByteArray>& bytes) { return bytes ? QString::fromUtf8(*bytes) : QString(); }

// Reads the 8-byte little-endian sample count at offset 338, starting from the highest byte. Bytes
// E8 03 followed by six zeros give 0x03E8, which is 1000. The chunk must hold at least 346 bytes.
uint64_t timeReference(const QByteArray& bext) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        // The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise
        // be sign-extended and overwrite the bits already gathered.
        value = (value << 8) | uint8_t(bext[338 + i]);
    }
    return value;
}

// Looks only at the folder itself, not at subfolders, and ignores the case of the extension. A
// folder that does not exist makes the iterator throw.
int wavCount(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (fromLocalPath(entry.path().extension()).toLower() == QStringLiteral(".wav")) {
            ++count;
        }
    }
    return count;
}

// Offset 346 directly follows the eight time reference bytes at 338 to 345. An absent or too short
// chunk gives char(-1), which matches neither of the versions 0 and 1 that callers compare with.
char bextVersion(const std::optional<QByteArray>& bext) { return bext && bext->size() > 346 ? (*bext)[346] : char(-1); }

void conformMatrix(const std::filesystem::path& t) {
    // One step up, one step down between the same two rates, and one exact halving.
    const std::pair<int, int> pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}};
    for (const auto& [s, target] : pairs) {
        // s / 10 frames is a tenth of a second, for example 4410 frames at 44100 Hz.
        const auto source = makeBWF(t, QStringLiteral("meta-%1.wav").arg(s), bwf(s, s / 10));
        const auto facts = SpotImportPlan::inspect(source);
        const auto out = t / localPath(QStringLiteral("out-%1-%2.wav").arg(s).arg(target));
        SpotImportPlan::conform(source, out, target, facts);
        check(SpotImportPlan::verifyResampledMetadata(source, out, s, target, false),
              QStringLiteral("%1->%2 keeps BEXT/iXML/TRACK_LIST").arg(s).arg(target));
        const Chunks chunks = SpotImportPlan::metadataChunks(out);
        const auto bext = chunk(chunks, "bext");
        const auto ixml = chunk(chunks, "iXML");
        QStringDecoder decoder(QStringDecoder::Utf8);
        // Converting to QString is what runs the decoder, so it has to happen before hasError() is
        // asked. With no iXML chunk nothing is decoded and hasError() stays false, which is why
        // the check below also tests ixml itself.
        const QString text = ixml ? QString(decoder.decode(*ixml)) : QString();
        check(bext && bext->size() >= 346 && ixml && !decoder.hasError(), QStringLiteral("the conformed file lost BEXT or iXML"));
        // The fixture starts at sample 1000, and the position must keep its time at the new rate.
        // 44100 to 48000 gives 1088.4, rounded to 1088; 48000 to 44100 gives 918.75, rounded to
        // 919; 96000 to 48000 gives 500.
        check(timeReference(*bext) == uint64_t(std::llround(1000.0 * target / s)), QStringLiteral("BEXT TimeReference is scaled"));
        check(text.contains(QStringLiteral("<FILE_SAMPLE_RATE>%1</FILE_SAMPLE_RATE>").arg(target)) &&
                  text.contains(QStringLiteral("<TRACK_LIST>")) && text.contains(QStringLiteral("<INTERLEAVE>")),
              QStringLiteral("iXML rate, TRACK_LIST and INTERLEAVE are present at the new rate"));
        const auto again = t / localPath(QStringLiteral("again-%1-%2.wav").arg(s).arg(target));
        // The second conform goes back to the starting rate with the first output as its source,
        // so the verifier gets the two rates swapped. The facts are read anew because the first
        // output has a different rate from the source.
        SpotImportPlan::conform(out, again, s, SpotImportPlan::inspect(out));
        check(SpotImportPlan::verifyResampledMetadata(out, again, target, s, false),
              QStringLiteral("a repeated conform keeps the original mvBX backup"));
    }
}

// The 96 kHz stereo fixture whose iXML announces two tracks and lists one; returns its bytes.
QByteArray incompleteTrackList(const std::filesystem::path& t, const std::filesystem::path& fixture) {
    BWFOptions options = bwf(96000, 9600);
    options.channels = 2;
    options.includeInterleaveSampleRate = true;
    // The zero byte at the end of the iXML is what the endsWith check at the end of this function
    // depends on.
    options.ixmlTerminalNUL = true;
    writeBytes(fromLocalPath(fixture), bwfBytes(options));
    // Taken before any conform runs, so that legacyAtNewRate can later prove the fixture was not
    // altered.
    const QByteArray bytes = readBytes(fromLocalPath(fixture));

    const auto issues = MetadataWAVConformer::metadataIssues(fixture);
    check(!issues.empty() && issues.front().reason == QStringLiteral("incomplete_track_list"),
          QStringLiteral("the synthetic interleave fixture exposes an incomplete TRACK_LIST, not invalid XML"));
    const auto conformed = t / "interleave-conformed.wav";
    SpotImportPlan::conform(fixture, conformed, 44100);
    check(SpotImportPlan::verifyResampledMetadata(fixture, conformed, 96000, 44100, false),
          QStringLiteral("the verifier accepts the changed INTERLEAVE rate and removed incomplete TRACK_LIST"));
    const auto ixml = chunk(SpotImportPlan::metadataChunks(conformed), "iXML");
    const QString text = lenientText(ixml);
    // Unlike the complete lists in conformMatrix, which must survive, a list that names one of two
    // tracks must be gone entirely.
    check(ixml && !text.contains(QStringLiteral("<TRACK_LIST>")) &&
              text.contains(QStringLiteral("<INTERLEAVE_SAMPLE_RATE>44100</INTERLEAVE_SAMPLE_RATE>")) &&
              // The conformer keeps the padding's length and writes it as zero bytes.
              ixml->endsWith('\0'),
          QStringLiteral("conformed iXML updates INTERLEAVE rate, removes partial track labels and keeps padding length"));
    return bytes;
}

void legacyAtNewRate(const std::filesystem::path& t, const std::filesystem::path& fixture, const QByteArray& fixtureBytes) {
    const auto folder = t / "legacy Audio Files";
    std::filesystem::create_directories(folder);
    // The false says that the source is borrowed, so the call has to publish a new file in the
    // folder and leave the fixture alone.
    const auto prepared = LegacySpotMedia::prepareLegacyCurrentTrack(fixture, folder, 44100, false);
    const AudioFile audio(prepared);
    const Chunks chunks = SpotImportPlan::metadataChunks(prepared);
    const bool verified = SpotImportPlan::verifyResampledMetadata(fixture, prepared, 96000, 44100, true);
    // 9600 frames at 96000 Hz last a tenth of a second, which is 4410 frames at 44100 Hz.
    check(audio.sampleRate() == 44100 && audio.frameLength() == 4410 && chunk(chunks, "bext") && chunk(chunks, "mvBX") &&
              lenientText(chunk(chunks, "iXML")).contains(QStringLiteral("<INTERLEAVE_SAMPLE_RATE>44100</INTERLEAVE_SAMPLE_RATE>")) &&
              verified,
          QStringLiteral("LegacySpotMedia publishes final-rate PCM24 with BEXT/iXML and does not fall back to metadata-free PCM"));
    // A count of one also catches an intermediate WAV left behind in the folder. The fixture is
    // compared with the bytes read before the first conform, so a change made by either conform
    // would show.
    check(wavCount(folder) == 1 && readBytes(fromLocalPath(fixture)) == fixtureBytes,
          QStringLiteral("the legacy conform publishes one final WAV and leaves the source unchanged"));
}

void sameRateStamp(const std::filesystem::path& t) {
    // The pairs say whether the source lies inside Audio Files and whether the operation owns it.
    // An owned source outside the folder is not covered.
    const std::pair<bool, bool> cases[] = {{false, false}, {true, false}, {true, true}};
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    for (const auto& [inside, owned] : cases) {
        // Each case gets its own folder because they all write a file called Recorder.wav and
        // count the WAVs afterwards.
        const auto folder = t / localPath(QStringLiteral("legacy-same-rate-") + flag(inside) + QLatin1Char('-') + flag(owned));
        const auto audioFiles = folder / "Audio Files";
        std::filesystem::create_directories(audioFiles);
        const auto source = makeBWF(inside ? audioFiles : folder, QStringLiteral("Recorder.wav"), bwf(48000, 480));
        // Bytes, chunks and PCM are captured before the preparation, since the owned case changes
        // this very file.
        const QByteArray sourceBytes = readBytes(fromLocalPath(source));
        const Chunks sourceChunks = SpotImportPlan::metadataChunks(source);
        const QByteArray sourcePCM = wavePCM(source);
        check(!sourceChunks.empty() && !chunk(sourceChunks, "mvBX") && bextVersion(chunk(sourceChunks, "bext")) == 0,
              QStringLiteral("same-rate legacy fixture starts with recorder BEXT v0 and no mvBX"));

        const auto prepared = LegacySpotMedia::prepareLegacyCurrentTrack(source, audioFiles, 48000, owned);
        const Chunks preparedChunks = SpotImportPlan::metadataChunks(prepared);
        const AudioFile audio(prepared);
        // The new mvBX must equal the whole old bext byte for byte. sameChunk would also accept
        // two missing chunks, but the version 0 check above has already required a bext in the
        // source.
        check(sameChunk(preparedChunks, "mvBX", sourceChunks, "bext") && sameChunk(preparedChunks, "iXML", sourceChunks, "iXML") &&
                  bextVersion(chunk(preparedChunks, "bext")) == 1 && wavePCM(prepared) == sourcePCM &&
                  audio.frameLength() == 480 && audio.sampleRate() == 48000,
              QStringLiteral("same-rate legacy copy/reuse archives original BEXT before v0 promotion and preserves PCM/iXML"));
        check(LegacySpotMedia::refersToSameFile(prepared, source) == owned,
              QStringLiteral("only the operation-owned in-folder source may be stamped in place"));
        if (!owned) {
            check(readBytes(fromLocalPath(source)) == sourceBytes,
                  QStringLiteral("borrowed legacy source remains byte-identical inside or outside the session folder"));
        }

        // The size must be read before the second call, because that call is expected to return
        // the same file.
        const qsizetype preparedSize = readBytes(fromLocalPath(prepared)).size();
        const auto second = LegacySpotMedia::prepareLegacyCurrentTrack(prepared, audioFiles, 48000, true);
        const Chunks secondChunks = SpotImportPlan::metadataChunks(second);
        // A borrowed source inside the folder stays beside its stamped copy, which makes two. A
        // source outside leaves only the copy, and an owned one is stamped in place, so both make
        // one.
        const int expectedWAVs = inside && !owned ? 2 : 1;
        // mvBX must still hold the version 0 bext. Archiving again would have replaced it with the
        // promoted version 1 chunk.
        check(LegacySpotMedia::refersToSameFile(second, prepared) && sameChunk(secondChunks, "mvBX", sourceChunks, "bext") &&
                  sameChunk(secondChunks, "iXML", sourceChunks, "iXML") && wavePCM(second) == sourcePCM &&
                  readBytes(fromLocalPath(second)).size() == preparedSize && wavCount(audioFiles) == expectedWAVs,
              QStringLiteral("existing mvBX survives a second legacy stamp without another publication or archive"));
    }
}

// 441 frames of mono 24-bit PCM and the 439-byte iXML text: both chunks are odd-sized and padded.
void oddSizedChunks(const std::filesystem::path& t) {
    const auto source = makeBWF(t, QStringLiteral("odd-chunks.wav"), bwf(44100, 441));
    const auto out = t / "odd-chunks-48000.wav";
    SpotImportPlan::conform(source, out, 48000, SpotImportPlan::inspect(source));
    const auto chunks = MetadataWAVConformer::parse(out);
    const auto& last = chunks.back();
    const AudioFile audio(out);
    // The last chunk, with its pad byte when the size is odd, must end exactly at the end of the
    // file: a size of 439 takes up 440 bytes. 441 frames at 44100 Hz become 480 at 48000 Hz.
    check(SpotImportPlan::verifyResampledMetadata(source, out, 44100, 48000, false) &&
              last.offset + last.size + last.size % 2 == uint64_t(std::filesystem::file_size(out)) &&
              audio.frameLength() == 480,
          QStringLiteral("odd-sized chunks keep their pad bytes through a conform"));
}

void realRecording(const std::filesystem::path& t) {
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("LUMERET_RATE02_FIXTURE"));
    std::error_code error;
    // The error_code overload makes an unreadable path count as missing instead of throwing, so
    // the step is skipped quietly.
    if (path.isEmpty() || !std::filesystem::exists(localPath(path), error)) {
        return;
    }
    const auto recording = localPath(path);
    const auto facts = SpotImportPlan::inspect(recording);
    check(facts.actualRate && *facts.actualRate > 0, QStringLiteral("the optional real RATE-02 fixture has no readable rate"));
    const auto folder = t / "real legacy Audio Files";
    std::filesystem::create_directories(folder);
    const auto prepared = LegacySpotMedia::prepareLegacyCurrentTrack(recording, folder, 44100, false);
    const Chunks chunks = SpotImportPlan::metadataChunks(prepared);
    const int wavs = wavCount(folder);
    const bool verified = SpotImportPlan::verifyResampledMetadata(recording, prepared, *facts.actualRate, 44100, true);
    const QString message = QStringLiteral("optional real RATE-02 fixture survives LegacySpotMedia without metadata fallback");
    check(verified, message);
    const AudioFile audio(prepared);
    // The recording has to lead to an INTERLEAVE_SAMPLE_RATE element in the output, so one without
    // interleave data would not pass here.
    check(std::abs(audio.sampleRate() - 44100) < 0.01 &&
              lenientText(chunk(chunks, "iXML")).contains(QStringLiteral("<INTERLEAVE_SAMPLE_RATE>44100</INTERLEAVE_SAMPLE_RATE>")) &&
              wavs == 1,
          message);
}

}  // namespace

void metadataConform() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("conform"));
    const std::filesystem::path t = localPath(root.path());
    conformMatrix(t);
    const auto fixture = t / "interleave-nul-partial.wav";
    // Must come before legacyAtNewRate, which reads the fixture file written here and compares it
    // with the returned bytes.
    const QByteArray fixtureBytes = incompleteTrackList(t, fixture);
    legacyAtNewRate(t, fixture, fixtureBytes);
    sameRateStamp(t);
    oddSizedChunks(t);
    realRecording(t);
}

}  // namespace lumeret::SpotContractsSelfCheck
