/*
 * Supplies what the contract checks share: WAV fixtures built byte by byte, readers that take such
 * files apart, canned contexts and a fake host. BWFOptions become bytes in bwfBytes and a file in
 * makeBWF; wavePCM and floatSamples read the data chunk back. FakeHost is a folder with a shell
 * script and the files it works on. The object and the running script communicate through that
 * folder, so mode, scripted answer, session and command log are all files. Contexts and host
 * sessions use the same track identifiers and must be changed together.
 */
#include "platform/JsonWriter.h"
#include "selfcheck/contracts/ExplicitFakeHost.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <cstring>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// Little-endian: the bytes FE FF give 0xFFFE. The casts through uint8_t stop a byte above 0x7F
// from being sign-extended where char is signed. The caller must make sure that both bytes exist.
uint16_t readU16(const QByteArray& bytes, qsizetype offset) {
    return uint16_t(uint8_t(bytes[offset])) | uint16_t(uint16_t(uint8_t(bytes[offset + 1])) << 8);
}

// Goes from the last byte to the first, so the first ends up lowest: 10 00 00 00 gives 16. The
// caller guarantees four bytes at the offset.
uint32_t readU32(const QByteArray& bytes, qsizetype offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | uint8_t(bytes[offset + i]);
    }
    return value;
}

// Low word first, to match the little-endian layout: 1000 becomes E8 03 followed by six zero
// bytes.
QByteArray u64(uint64_t value) { return riff::u32(uint32_t(value)) + riff::u32(uint32_t(value >> 32)); }

// Gives 16 bytes for a plain format and 40 for an extensible one, whose tag 0xFFFE moves the real
// format code into the extension. For 24-bit stereo at 48000 the block is 2 * 3 = 6 bytes and the
// byte rate 288000.
QByteArray fmtPayload(const BWFOptions& o) {
    const uint32_t rate = uint32_t(o.rate);
    // Rounds up to whole bytes, so 24 bits give 31 / 8 = 3; the lower bound keeps a depth of 0
    // from producing an empty block.
    const int bytesPerSample = std::max(1, (o.format.bitDepth + 7) / 8);
    const uint16_t blockAlign = uint16_t(o.channels * bytesPerSample);
    const uint16_t tag = o.format.isExtensible ? 0xFFFE : (o.format.isFloat ? 3 : 1);
    QByteArray payload = riff::u16(tag) + riff::u16(uint16_t(o.channels)) + riff::u32(rate) +
                         riff::u32(rate * blockAlign) + riff::u16(blockAlign) + riff::u16(uint16_t(o.format.bitDepth));
    if (o.format.isExtensible) {
        static const char guidTail[] = "\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
        // 22 is the number of bytes that follow this field: 2 for the valid bits, 4 for the mask
        // and 16 for the sub-format.
        payload += riff::u16(22) + riff::u16(uint16_t(o.format.bitDepth)) + riff::u32(o.channelMask);
        // The sub-format begins with the code a plain header would have as its tag, 3 for float or
        // 1 for integer; the 15-byte tail completes it.
        payload += char(o.format.isFloat ? 3 : 1);
        // The length is given because the tail contains zero bytes, and a plain C string would end
        // at the first of them.
        payload += QByteArray(guidTail, 15);
    }
    return payload;
}

// 602 fixed bytes plus 256 for the coding history. Each replace swaps equal lengths, so the
// offsets and the total size hold as long as the history fits in 256 bytes.
QByteArray bextPayload(const BWFOptions& o) {
    QByteArray payload(858, '\0');
    payload.replace(0, 9, "Contracts");
    // The time reference; ixmlPayload states the same 1000, so the two chunks agree.
    payload.replace(338, 8, u64(1000));
    const QByteArray history = "A=PCM,F=" + QByteArray::number(uint32_t(o.rate)) + ",W=" +
                               QByteArray::number(o.format.bitDepth) + ",M=mono,T=recorder\r\n";
    payload.replace(602, history.size(), history);
    return payload;
}

// The rate stands in three elements, and in a fourth inside INTERLEAVE when the option asks for
// it, so a change of rate has several places to update.
QByteArray ixmlPayload(const BWFOptions& o) {
    const QByteArray r = QByteArray::number(uint32_t(o.rate));
    QByteArray text = "<BWFXML><PROJECT>Contracts</PROJECT><FILE_SAMPLE_RATE>" + r + "</FILE_SAMPLE_RATE><BWF_SAMPLE_RATE>" +
                      r + "</BWF_SAMPLE_RATE><SAMPLE_RATE>" + r +
                      "</SAMPLE_RATE><BWF_TIME_REFERENCE>1000</BWF_TIME_REFERENCE><TRACK_LIST><TRACK_COUNT>" +
                      QByteArray::number(o.channels) +
                      "</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
                      "<NAME>Boom</NAME></TRACK></TRACK_LIST><INTERLEAVE><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME>";
    if (o.includeInterleaveSampleRate) {
        text += "<INTERLEAVE_SAMPLE_RATE>" + r + "</INTERLEAVE_SAMPLE_RATE>";
    }
    text += "</INTERLEAVE></BWFXML>";
    if (o.ixmlTerminalNUL) {
        // Adds one real zero byte, which the chunk size then counts.
        text += '\0';
    }
    return text;
}

// Writes interleaved samples, frame by frame. Integer formats get ramps that differ by channel, so
// swapped channels or lost frames show up: in 16-bit, frame 2 of channel 1 is 60 + 100 = 160.
// Float formats get a sine scaled by the peak. No frames give an empty payload.
QByteArray samples(const BWFOptions& o) {
    QByteArray data;
    for (int f = 0; f < o.frames; ++f) {
        for (int c = 0; c < o.channels; ++c) {
            // 64-bit float is picked out first, because the next branch writes 32-bit samples for
            // the other float depths.
            if (o.format.isFloat && o.format.bitDepth == 64) {
                const double value = std::sin(0.05 * double(f + c)) * double(o.peak);
                uint64_t bits = 0;
                // Copies the bit pattern; a cast would convert the number to an integer instead.
                std::memcpy(&bits, &value, 8);
                data += u64(bits);
            } else if (o.format.isFloat) {
                const float value = std::sin(0.05f * float(f + c)) * o.peak;
                uint32_t bits = 0;
                std::memcpy(&bits, &value, 4);
                data += riff::u32(bits);
            } else if (o.format.bitDepth == 8) {
                // Wraps at 256: frame 86 of channel 0 is 258 and is stored as 2.
                data += char(uint8_t(3 * f + 10 * c));
            } else if (o.format.bitDepth == 16) {
                data += riff::u16(uint16_t(30 * f + 100 * c));
            } else if (o.format.bitDepth == 24) {
                // Little-endian puts the high byte last, so keeping three bytes drops just that
                // one: 300 is stored as 2C 01 00.
                data += riff::u32(uint32_t(3 * f + 100 * c)).left(3);
            } else {
                data += riff::u32(uint32_t(int32_t(30 * f + 100 * c)));
            }
        }
    }
    return data;
}

// The chunk walk of the float reader: identifier and payload of each chunk from offset 12,
// stopping at the first chunk that passes the end of the file.
struct Chunk {
    QByteArray id;
    QByteArray payload;
};

// A chunk whose size runs past the end gives an empty list, dropping even the chunks already read.
// Fewer than eight bytes left over simply end the walk.
std::vector<Chunk> chunksUpToData(const QByteArray& bytes) {
    std::vector<Chunk> chunks;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint32_t size = readU32(bytes, offset + 4);
        if (offset + 8 + qsizetype(size) > bytes.size()) {
            return {};
        }
        chunks.push_back({bytes.mid(offset, 4), bytes.mid(offset + 8, size)});
        if (chunks.back().id == "data") {
            break;
        }
        // Chunks are padded to an even length that the size field leaves out: a 5-byte payload
        // takes 8 + 5 + 1 = 14 bytes.
        offset += 8 + qsizetype(size) + qsizetype(size % 2);
    }
    return chunks;
}

}  // namespace

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString methodRaw(LegacySpotMethod method) {
    return method == LegacySpotMethod::appleEvents ? QStringLiteral("appleEvents") : QStringLiteral("ptsl");
}

TemporaryFolder temporaryDirectory(const QString& name) {
    return TemporaryFolder(QStringLiteral("mervane-contracts-") + name + QLatin1Char('-'));
}

namespace {

// What every canned context shares: position 0, a fresh anchor chain, the Apple Events method and a
// session folder of unknown origin.
PTSLSpotContext cannedContext(PTSLSpotDestination destination, const QString& sessionID, int major, int minor) {
    PTSLSpotContext context;
    context.destination = destination;
    context.sessionID = sessionID;
    context.samplePosition = QStringLiteral("0");
    context.hostMajorVersion = major;
    context.hostMinorVersion = minor;
    context.insertionAnchorSelectionCount = 0;
    context.insertionAnchorChain = std::make_shared<PTSLInsertionAnchorChain>();
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    context.sessionDirectoryDurationMs = 0;
    context.sessionDirectoryResolutionAttempted = false;
    return context;
}

}  // namespace

// The selected track matches the one a new FakeHost starts with: same identifier, mono, at index
// 0.
PTSLSpotContext modernContext(const std::filesystem::path& audioFiles) {
    PTSLSpotContext context = cannedContext(PTSLSpotDestination::currentTrack, QStringLiteral("contract-session"), 2026, 4);
    context.selectedTrackID = QStringLiteral("music");
    context.sessionName = QStringLiteral("Contracts");
    context.sessionAudioFilesDirectory = audioFiles;
    context.sessionSampleRate = 48000.0;
    context.selectedTrackChannelCount = 1;
    context.selectedTracks = {PTSLSelectedTrack {QStringLiteral("music"), QStringLiteral("Music"), 1, 0}};
    return context;
}

// Dialog comes first and is unselected, so the selected tracks sit at 1 and 2 and an index counted
// among the selection alone would be wrong. Channel counts other than 2 give mono tracks.
std::vector<FakeHostSession::Track> currentTrackSession(int channels) {
    const QString format = channels == 2 ? QStringLiteral("TFormat_Stereo") : QStringLiteral("TFormat_Mono");
    return {{QStringLiteral("dialog"), QStringLiteral("Dialog"), format, false},
            {QStringLiteral("fx"), QStringLiteral("FX"), format, true},
            {QStringLiteral("music"), QStringLiteral("Music"), format, true}};
}

// Replaces modernContext's single track with the selected ones of currentTrackSession, numbered by
// their place in the whole session: FX is 1 and Music 2. The selected track ID stays "music",
// which is among them.
PTSLSpotContext currentTrackContext(const std::filesystem::path& audioFiles, int channels) {
    PTSLSpotContext context = modernContext(audioFiles);
    context.selectedTrackChannelCount = channels;
    context.selectedTracks.clear();
    const auto tracks = currentTrackSession(channels);
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        if (tracks[index].selected) {
            context.selectedTracks.push_back({tracks[index].id, tracks[index].name, channels, int(index)});
        }
    }
    return context;
}

// Leaves the track fields as cannedContext made them, since the destination is a new track; the
// audio folder may be absent.
PTSLSpotContext explicitNewTrackContext(int major, int minor, LegacySpotMethod method,
                                        const std::optional<std::filesystem::path>& audioFiles) {
    PTSLSpotContext context = cannedContext(PTSLSpotDestination::newTrack, QStringLiteral("explicit-session"), major, minor);
    context.sessionName = QStringLiteral("Contracts");
    context.sessionAudioFilesDirectory = audioFiles;
    context.sessionSampleRate = 48000.0;
    context.legacySpotMethod = method;
    return context;
}

BWFOptions bwf(double rate, int frames) {
    BWFOptions options;
    options.rate = rate;
    options.frames = frames;
    return options;
}

// The format chunk must come before the data, because floatSamples reads the format first and
// stops at the data.
QByteArray bwfBytes(const BWFOptions& options) {
    QByteArray chunks = riff::chunk("fmt ", fmtPayload(options));
    if (options.withBext) {
        chunks += riff::chunk("bext", bextPayload(options));
    }
    if (options.withIXML) {
        chunks += riff::chunk("iXML", ixmlPayload(options));
    }
    chunks += riff::chunk("data", samples(options));
    // The RIFF size covers "WAVE" and the chunks but not the first eight bytes: 100 bytes of
    // chunks give 104 in a file of 112.
    return "RIFF" + riff::u32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::filesystem::path makeBWF(const std::filesystem::path& folder, const QString& name, const BWFOptions& options) {
    const std::filesystem::path file = folder / localPath(name);
    writeBytes(fromLocalPath(file), bwfBytes(options));
    return file;
}

// Throws where floatSamples returns nothing, so a broken fixture cannot pass as silence. The loop
// ends because the offset grows by at least eight each time round.
QByteArray wavePCM(const std::filesystem::path& file) {
    const QByteArray bytes = readBytes(fromLocalPath(file));
    qsizetype offset = 12;
    while (true) {
        if (bytes.size() - offset < 8) {
            throw Failure(QStringLiteral("WAV fixture has no PCM"));
        }
        const uint32_t size = readU32(bytes, offset + 4);
        // Compares with the bytes left after the chunk header, so a payload ending exactly at the
        // end of the file is accepted.
        if (qsizetype(size) > bytes.size() - offset - 8) {
            throw Failure(QStringLiteral("truncated WAV PCM fixture"));
        }
        if (bytes.mid(offset, 4) == "data") {
            return bytes.mid(offset + 8, size);
        }
        offset += 8 + qsizetype(size) + qsizetype(size % 2);
    }
}

// Returns an empty list for a file that is too short, malformed or not 32-bit float, so callers
// that expect samples must check the size.
std::vector<float> floatSamples(const std::filesystem::path& file) {
    const QByteArray bytes = readBytes(fromLocalPath(file));
    // 12 bytes of RIFF header and 8 of a first chunk header are the least worth reading.
    if (bytes.size() < 20) {
        return {};
    }
    bool isFloat = false;
    int bits = 0;
    for (const Chunk& chunk : chunksUpToData(bytes)) {
        if (chunk.id == "fmt " && chunk.payload.size() >= 16) {
            const uint16_t tag = readU16(chunk.payload, 0);
            bits = readU16(chunk.payload, 14);
            // In an extensible header the real format code is at 24, after 16 basic bytes, the
            // 2-byte extension size, 2 bytes of valid bits and the 4-byte mask.
            isFloat = tag == 3 || (tag == 0xFFFE && chunk.payload.size() >= 26 && readU16(chunk.payload, 24) == 3);
        } else if (chunk.id == "data") {
            // Without an earlier format chunk these still hold false and 0, so the data is
            // refused.
            if (!isFloat || bits != 32) {
                return {};
            }
            // A partial sample at the end is dropped: 10 bytes give two values.
            std::vector<float> values(size_t(chunk.payload.size() / 4));
            for (size_t i = 0; i < values.size(); ++i) {
                const uint32_t word = readU32(chunk.payload, qsizetype(i * 4));
                std::memcpy(&values[i], &word, 4);
            }
            return values;
        }
    }
    return {};
}

// The host's script compares these words, so no_clips and spot_fails must change there as well;
// other words get its normal behaviour.
QString FakeHost::rawValue(Mode mode) {
    switch (mode) {
    case Mode::success: return QStringLiteral("success");
    case Mode::noClips: return QStringLiteral("no_clips");
    case Mode::spotFails: return QStringLiteral("spot_fails");
    }
    return {};
}

// Inverts rawValue by trying each listed mode. A new mode must join this list, or its word gives
// nullopt.
std::optional<FakeHost::Mode> FakeHost::mode(const QString& rawValue) {
    for (Mode mode : {Mode::success, Mode::noClips, Mode::spotFails}) {
        if (FakeHost::rawValue(mode) == rawValue) {
            return mode;
        }
    }
    return std::nullopt;
}

nlohmann::json FakeHost::document(const QString& command, const nlohmann::json& body) {
    return replyDocument(command, body, 2026, 4);
}

FakeHost::FakeHost(const std::filesystem::path& root, Mode mode) {
    // The unique name lets several hosts share one root without mixing their sessions and logs.
    folder_ = root / localPath(QStringLiteral("host-") + newUUIDText());
    std::filesystem::create_directories(folder_);
    executable_ = folder_ / "ptslcmd";
    log_ = folder_ / "commands.txt";

    const auto path = [this](const char* name) { return fromLocalPath(folder_ / name); };
    QSaveFile modeFile(path("mode"));
    const QByteArray modeBytes = rawValue(mode).toUtf8();
    // QSaveFile puts the file in place on commit, so a failed write leaves no half-written mode
    // for the script to read.
    if (!modeFile.open(QIODevice::WriteOnly) || modeFile.write(modeBytes) != modeBytes.size() || !modeFile.commit()) {
        throw Failure(QStringLiteral("could not write the fake host's mode"));
    }
    const auto write = [&](const char* name, const nlohmann::json& document) {
        writeBytes(path(name), QByteArray::fromStdString(JsonWriter::write(document)));
    };
    write("empty.json", document(QStringLiteral("ImportAudioToClipList"), nlohmann::json::object()));
    write("completed.json", document(QStringLiteral("SpotClipsByID"), nlohmann::json::object()));
    // The session of the modern context: the mono track "music", selected.
    startingTracks_ = {{QStringLiteral("music"), QStringLiteral("Music"), QStringLiteral("TFormat_Mono"), true}};
    writeFakeHostSession(folder_, startingTracks_);

    // The import answers from the session (one clip per existing file) unless a scripted answer was
    // given; the modes fail as they say. Everything else answers the completed document.
    const QString script = QStringLiteral("#!/bin/sh\nhost=") + shellQuoted(fromLocalPath(folder_)) +
                           QStringLiteral("\nprintf '%s\\n' \"$1\" >> \"$host/commands.txt\"\n") +
                           fakeHostSessionScript(2026, 4, 1) + QString::fromUtf8(R"SH(case "$1" in
  CId_ImportAudioToClipList)
    if [ -e "$host/import-answer" ]; then
      cat "$host/import-answer"
      exit 0
    fi
    firstFile
    case "$(cat "$host/mode")" in
      no_clips) change "$host/empty.json" --argjson present "$present" --argjson width 0 ;;
      *) model --argjson present "$present" ;;
    esac
    ;;
  CId_SpotClipsByID)
    case "$(cat "$host/mode")" in
      spot_fails) printf '%s\n' '{"header":{"command":"SpotClipsByID","status":"Failed"},"responseBodyJson":{}}'; exit 1 ;;
      *) model ;;
    esac
    ;;
  CId_DeleteTracks|CId_SelectTracksByName) change "$host/completed.json" ;;
  *) cat "$host/completed.json" ;;
esac
)SH");
    // The script logs its first argument before acting on it, so failed commands show up in
    // commands() too. It reads the mode and any scripted answer afresh on each run.
    writeExecutableScript(fromLocalPath(executable_), script);
}

// Holds for each later import, because the file stays in place, and wins over the mode, which the
// script reads afterwards.
void FakeHost::answerImportWith(const QByteArray& answer) const { writeBytes(fromLocalPath(folder_ / "import-answer"), answer); }

// Reads the folder at each call, so it shows what the script has changed since.
FakeHostSession FakeHost::session() const { return readFakeHostSession(folder_); }

// Replaces the stored session and the baseline together, so comparisons with startingTracks()
// hold. Call it before the host runs, as it overwrites what earlier commands did.
void FakeHost::startWith(std::vector<FakeHostSession::Track> tracks) {
    startingTracks_ = std::move(tracks);
    writeFakeHostSession(folder_, startingTracks_);
}

// A log that cannot be opened counts as no commands, which is what a host that was never run
// leaves behind. Skipping empty parts drops the piece after the last newline.
QStringList logLines(const std::filesystem::path& log) {
    QFile file(fromLocalPath(log));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FakeHost::commands() const { return logLines(log_); }

}  // namespace lumeret::SpotContractsSelfCheck
