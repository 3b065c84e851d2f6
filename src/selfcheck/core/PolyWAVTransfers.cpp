// The stage polywavTransfers: whole, channel and range copies of a six-channel location-recorder WAV.
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/core/StageSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "transfer/render/TransferPreparation.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/DialogueWAV.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <vector>

namespace lumeret::SelfCheck {

namespace {

using Range = TransferRequest::Range;

// `interleave` is the 1-based place of the track in each sample frame, while `channel` is the
// number the recorder gave it. The two part ways after the fourth track: "Ruvov" sits in place 5
// but carries number 7, and "Diror" sits in place 6 but carries 8. That gap lets the stage tell a
// lookup by place from one by number.
struct Track {
    int interleave;
    int channel;
    const char* name;
};

// Rows must stay in interleave order, because names() and the channel lists in the cases index
// this table from zero: index 5 is "Diror", the sixth channel of the data.
const Track tracks[] = {
    {1, 1, "Mix L -20db"}, {2, 2, "Mix R -20db"}, {3, 3, "Boom 1"},
    {4, 4, "Duzadazi"},    {5, 7, "Ruvov"},       {6, 8, "Diror"},
};

// The sTRK lines use the recorder's numbers, so they skip from sTRK4 to sTRK7. With its CRLF
// separators the text is 226 bytes long, which fits the 256-byte Description field that opens a
// BEXT chunk.
QByteArray recorderDescription() {
    const char* lines[] = {"sSPEED=023.976-ND", "sTAKE=01",       "sUBITS=$08032600", "sSWVER=4.70.15",
                           "sSCENE=131D",       "sFILENAME=131DT01.WAV", "sTAPE=09A", "sCIRCLED=FALSE",
                           "sTRK1=Mix L -20db", "sTRK2=Mix R -20db", "sTRK3=Boom 1",   "sTRK4=Duzadazi",
                           "sTRK7=Ruvov",       "sTRK8=Diror",      "sNOTE="};
    QByteArrayList joined;
    for (const char* line : lines) joined << QByteArray(line);
    return joined.join("\r\n");
}

QByteArray trackListXML() {
    QByteArray xml = "<BWFXML><SCENE>131D</SCENE><TRACK_LIST><TRACK_COUNT>6</TRACK_COUNT>";
    for (const Track& track : tracks) {
        xml += "<TRACK><CHANNEL_INDEX>" + QByteArray::number(track.channel) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
               QByteArray::number(track.interleave) + "</INTERLEAVE_INDEX><NAME>" + track.name + "</NAME></TRACK>";
    }
    return xml + "</TRACK_LIST></BWFXML>";
}

// Takes zero-based positions, not recorder numbers, so names({5}) gives "Diror". The positions are
// not range checked and must stay below six.
QStringList names(std::initializer_list<int> interleavePositions) {
    QStringList result;
    for (int position : interleavePositions) result << QString::fromUtf8(tracks[position].name);
    return result;
}

TransferRequest request(const QString& source, std::optional<Range> range, std::vector<int> channels) {
    return TransferRequest(fsPath(source), range, std::move(channels), 24, 0, true);
}

// "[5]", "[0, 1]", "[]".
QString listText(const std::vector<int>& channels) {
    QStringList numbers;
    for (int channel : channels) numbers << QString::number(channel);
    return QLatin1Char('[') + numbers.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "nil" or "Optional(0.5...1.0)".
QString rangeText(const std::optional<Range>& range) {
    if (!range) return QStringLiteral("nil");
    return QStringLiteral("Optional(") + shortest(range->lower) + QStringLiteral("...") + shortest(range->upper) +
           QLatin1Char(')');
}

// Each case is rendered, then judged by inspecting the rendered file again, not by what the
// renderer reports. An empty channel list asks for all six channels and an absent range asks for
// the full length.
void renderCases(TransferRenderer& renderer, const QString& source) {
    struct Case {
        const char* name;
        std::optional<Range> range;
        std::vector<int> channels;
        int channelCount;
        int64_t frames;
        QStringList names;
    };
    // The range is in seconds. At 48000 Hz it runs from frame 48 to frame 144, which gives the 96
    // frames expected in the range cases.
    const Range range {0.001, 0.003};
    const QStringList all = names({0, 1, 2, 3, 4, 5});
    const Case cases[] = {
        {"whole", std::nullopt, {}, 6, 240, all},
        {"channel5", std::nullopt, {5}, 1, 240, names({5})},
        {"pair", std::nullopt, {0, 1}, 2, 240, names({0, 1})},
        {"rangeAll", range, {}, 6, 96, all},
        {"rangeChannel5", range, {5}, 1, 96, names({5})},
        {"rangePair", range, {0, 1}, 2, 96, names({0, 1})},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const TransferRequest transfer = request(source, c.range, c.channels);
        // A request that preparation refuses throws here, before anything is rendered.
        TransferPreparation::validate(transfer);
        const WAVInfo info = DialogueWAV::inspect(renderer.renderSynchronously(transfer));
        expect(info.channelCount == c.channelCount && info.frameCount == c.frames,
               name + QStringLiteral(" renders the requested channel count and frames"));
        expect(info.channelNames == c.names, name + QStringLiteral(" keeps iXML track names aligned with selected channels"));
        // The plain whole copy has been checked for shape and names by now; the chunk and
        // description checks below apply to the cases that select channels, a range or both.
        if (!c.range && c.channels.empty()) continue;
        for (const char* chunk : {"bext", "iXML", "ABDX", "DGDA", "minf", "regn"}) {
            expect(info.chunks.contains(QString::fromUtf8(chunk)),
                   name + QStringLiteral(" preserves the ") + QString::fromUtf8(chunk) + QStringLiteral(" chunk"));
        }
        expect(info.metadataSummary.contains(QStringLiteral("BEXT Description")),
               name + QStringLiteral(" keeps a readable BEXT description"));
        // The selected channel becomes the only one in the copy, so its line must be renumbered
        // from sTRK8 to sTRK1. An sTRK2 line would mean that tracks left out of the copy are still
        // described. Both single-channel cases, with and without a range, come through here.
        if (c.channels == std::vector<int> {5}) {
            expect(info.metadataSummary.contains(QStringLiteral("sTRK1=Diror")) &&
                       !info.metadataSummary.contains(QStringLiteral("sTRK2=")),
                   name + QStringLiteral(" rewrites BEXT from the interleaved channel, not the hardware number"));
        }
    }
}

// A real recording named by the environment; read only, rendered into the stage's own folder.
void recordedFixture(TransferRenderer& renderer) {
    const QString path = qEnvironmentVariable("LUMERET_POLYWAV_FIXTURE");
    // Without a usable recording this part is skipped and the stage still passes.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    struct Case {
        std::vector<int> channels;
        std::optional<Range> range;
        int channelCount;
    };
    // The recording must have six channels, since the empty selection expects 6 and index 5 is
    // rendered alone. It must also run past 0.5 seconds, or the range cases would have no frame to
    // render.
    const Case cases[] = {
        {{5}, std::nullopt, 1},
        {{0, 1}, std::nullopt, 2},
        {{}, Range {0.5, 1.0}, 6},
        {{5}, Range {0.5, 1.0}, 1},
    };
    for (const Case& c : cases) {
        const WAVInfo info = DialogueWAV::inspect(renderer.renderSynchronously(request(path, c.range, c.channels)));
        expect(info.channelCount == c.channelCount && info.frameCount >= 1,
               QStringLiteral("recorded polywav fixture renders channels ") + listText(c.channels) +
                   QStringLiteral(" in range ") + rangeText(c.range));
    }
}

}  // namespace

// The bytes are built in memory with fixed content, so each run checks the same file: 240 frames
// of six channels, surrounded by the metadata chunks that renderCases looks for in the copies.
QByteArray polywavFixture() {
    using riff::u16;
    using riff::u32;
    // The fields depend on each other: 6 channels of 3 bytes make a frame of 18 bytes, and 48000
    // frames a second make 864000 bytes a second. Changing the channel count, rate or depth means
    // changing the derived values and the sample loop too.
    const QByteArray format = u16(1) + u16(6) + u32(48000) + u32(864000) + u16(18) + u16(24);
    QByteArray bext(858, '\0');
    const QByteArray description = recorderDescription();
    // Replaces exactly as many bytes as the description has, so the chunk keeps its 858 bytes and
    // the rest stays zero.
    bext.replace(0, description.size(), description);
    QByteArray samples;
    // 240 frames of 18 bytes each.
    samples.reserve(4320);
    for (int k = 1; k <= 240; ++k) {
        for (int c = 0; c < 6; ++c) {
            // The value rises by 1 per frame and by 100 per channel, from 1000 in the first sample
            // to 1739 in the last. All values fit in 24 bits, so dropping the top byte on the next
            // line loses nothing.
            const uint32_t value = uint32_t(1000 + (k - 1) + 100 * c);
            samples += u32(value).left(3);
        }
    }
    const QByteArray chunks = riff::chunk("fmt ", format) + riff::chunk("bext", bext) + riff::chunk("iXML", trackListXML()) +
                              riff::chunk("ABDX", QByteArray(4, '\0')) + riff::chunk("data", samples) +
                              riff::chunk("DGDA", QByteArray(101, char(0x5A))) + riff::chunk("minf", QByteArray(16, '\0')) +
                              riff::chunk("regn", QByteArray(92, '\0'));
    // The RIFF size counts the four bytes of "WAVE" and the chunks, but not the eight bytes of the
    // RIFF header itself.
    return QByteArray("RIFF") + u32(uint32_t(chunks.size() + 4)) + QByteArray("WAVE") + chunks;
}

void polywavTransfers() { polywavTransfers(polywavFixture()); }

void polywavTransfers(const QByteArray& fixture) {
    const PrivateDiagnostics diagnostics;
    // Declared outside the lambda, so the folder outlives the renderer that writes into it.
    const TemporaryFolder stage(QStringLiteral("mervane-polywav-"));
    withRedactedErrors([&] {
        const QString source = stage.filePath(QStringLiteral("131DT01.WAV"));
        writeFixtureFile(source, fixture);
        TransferRenderer renderer(fsPath(stage.filePath(QStringLiteral("renders"))));
        renderCases(renderer, source);
        const WAVInfo after = DialogueWAV::inspect(fsPath(source));
        // Inspected only after all the cases have rendered from this one source, so a render that
        // changed its channel count or length shows here.
        expect(after.channelCount == 6 && after.frameCount == 240,
               QStringLiteral("the source polywav is never rewritten by a render"));
        recordedFixture(renderer);
    });
}

}  // namespace lumeret::SelfCheck
