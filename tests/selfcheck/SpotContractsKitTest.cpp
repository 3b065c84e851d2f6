/*
 * Tests the kit under the Spot contracts, and then some of the contracts themselves. The WAV
 * writer is compared with a file put together by hand, so that writer and readers don't merely
 * agree with each other, and the fake host is run as a real child process. The contract tests hand
 * in a callback that spoils the host or the engine's work, or name a recording through the
 * environment, and expect the contract's exact sentence from failureText. Files are made below a
 * QTemporaryDir that lives as long as its test.
 */
#include "platform/ChildProcess.h"
#include "protools/PTSLService.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffChunks.h"

#include "FailureText.h"
#include "fixtures/EnvironmentGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace SpotContractsSelfCheck;

// Bytes are given in file order, so numbers appear little-endian: "80bb0000" is 0x0000bb80, or
// 48000.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// 48 kHz, 480 frames, mono 24-bit PCM with bext and iXML, assembled by hand.
QByteArray workedExample() {
    // A 16-byte payload: PCM, 1 channel, 48000 frames/s, 144000 bytes/s (48000 * 3), 3 bytes per
    // frame, 24 bits. The byte rate and frame size must follow if the width or channel count
    // changes.
    const QByteArray fmt = "fmt " + hex("10000000") + hex("0100" "0100" "80bb0000" "80320200" "0300" "1800");
    // 858 bytes are the 602 fixed bytes of bext and 256 for the coding history; the chunk size
    // 5a030000 below is the same number. The replacements that follow each cover as many bytes as
    // they write, so the length stays put.
    QByteArray bextPayload(858, '\0');
    bextPayload.replace(0, 9, "Contracts");
    // The time reference, an 8-byte sample count at offset 338: 0x03e8 is 1000, the same value as
    // BWF_TIME_REFERENCE in the iXML.
    bextPayload.replace(338, 8, hex("e803000000000000"));
    const QByteArray history = "A=PCM,F=48000,W=24,M=mono,T=recorder\r\n";
    bextPayload.replace(602, history.size(), history);
    const QByteArray bext = "bext" + hex("5a030000") + bextPayload;
    const QByteArray ixmlText =
        "<BWFXML><PROJECT>Contracts</PROJECT><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><BWF_SAMPLE_RATE>48000"
        "</BWF_SAMPLE_RATE><SAMPLE_RATE>48000</SAMPLE_RATE><BWF_TIME_REFERENCE>1000</BWF_TIME_REFERENCE>"
        "<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1"
        "</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK></TRACK_LIST><INTERLEAVE><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
        "<NAME>Boom</NAME></INTERLEAVE></BWFXML>";
    QByteArray ixml = "iXML";
    // Only the two low bytes of the size are computed and the upper two are fixed at zero, so the
    // text must stay below 65536 bytes.
    const int n = int(ixmlText.size());
    ixml += char(n & 0xff);
    ixml += char((n >> 8) & 0xff);
    ixml += hex("0000") + ixmlText;
    // RIFF chunks start at even offsets. The pad byte isn't counted in the chunk's own size, but
    // it does count in the RIFF size below.
    if (n % 2 != 0) {
        ixml += '\0';
    }
    QByteArray samples;
    for (int f = 0; f < 480; ++f) {
        // A ramp in which frame f holds 3 * f, low byte first: frame 2 is 06 00 00 and frame 100,
        // with the value 300, is 2c 01 00. A shifted or swapped byte therefore shows up in the
        // comparison.
        const int v = 3 * f;
        samples += char(v & 0xff);
        samples += char((v >> 8) & 0xff);
        samples += char((v >> 16) & 0xff);
    }
    // a0050000 is 1440, or 480 frames of 3 bytes. The size is even, so no pad byte follows.
    const QByteArray data = "data" + hex("a0050000") + samples;
    const QByteArray body = "WAVE" + fmt + bext + ixml + data;
    // The RIFF size counts from "WAVE" to the end and leaves out the 8 bytes of "RIFF" and the
    // size field itself.
    const int riffSize = int(body.size());
    QByteArray file = "RIFF";
    for (int i = 0; i < 4; ++i) {
        file += char((riffSize >> (8 * i)) & 0xff);
    }
    return file + body;
}

TEST(SpotContractsKit, WriterMatchesTheWorkedExampleByteForByte) {
    QTemporaryDir folder;
    const fs::path file = makeBWF(localPath(folder.path()), QStringLiteral("Example.wav"), BWFOptions {});
    const QByteArray written = readBytes(fromLocalPath(file));
    const QByteArray expected = workedExample();
    // A wrong length ends the test here, before the long hex dumps are compared.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written.toHex(), expected.toHex());
    EXPECT_EQ(wavePCM(file).left(9), hex("000000" "030000" "060000"));
    EXPECT_EQ(wavePCM(file).size(), 1440);
}

TEST(SpotContractsKit, ReadersSkipPaddingAndReportBrokenFixtures) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path());
    BWFOptions odd;
    odd.withBext = false;
    odd.frames = 3;  // 9 bytes of data: odd, so a pad byte follows
    odd.ixmlTerminalNUL = true;
    const fs::path file = makeBWF(root, QStringLiteral("Odd.wav"), odd);
    EXPECT_EQ(wavePCM(file), hex("000000" "030000" "060000"));

    BWFOptions floats;
    floats.channels = 2;
    floats.format = {32, true, true};
    floats.channelMask = 3;
    floats.frames = 4;
    const fs::path floatFile = makeBWF(root, QStringLiteral("Float.wav"), floats);
    // 4 frames of 2 channels make 8 samples.
    EXPECT_EQ(floatSamples(floatFile).size(), 8u);
    // Mask 3 has the bits for front left and front right set. The plain PCM file has no mask,
    // which the reader reports as an empty optional and not as 0.
    EXPECT_EQ(fmtChannelMask(floatFile), 3u);
    EXPECT_FALSE(fmtChannelMask(file).has_value());

    const QByteArray whole = readBytes(fromLocalPath(file));
    const fs::path cut = root / "Cut.wav";
    // Five bytes off the end take the pad byte and four of the nine sample bytes, while the
    // chunk's size still claims nine. Cutting only the pad byte would leave the samples whole.
    writeBytes(fromLocalPath(cut), whole.left(whole.size() - 5));
    EXPECT_EQ(failureText([&] { wavePCM(cut); }), QStringLiteral("truncated WAV PCM fixture"));
    const fs::path noData = root / "NoData.wav";
    // Keeps the 12-byte RIFF header and the 24-byte fmt chunk (8 of header, 16 of payload), so the
    // file ends before any data chunk.
    writeBytes(fromLocalPath(noData), whole.left(12 + 24));
    EXPECT_EQ(failureText([&] { wavePCM(noData); }), QStringLiteral("WAV fixture has no PCM"));
}

// The fake host works from a folder whose name holds a space and a single quote. Its import answers
// clips of files that are there, new ones each time, and refuses a file that is not.
TEST(SpotContractsKit, FakeHostAnswersFromAQuotedFolder) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path()) / "it's here";
    fs::create_directories(root);
    // In this mode imports succeed and only the spot command fails, so one host shows both kinds
    // of answer.
    FakeHost host(root, FakeHost::Mode::spotFails);
    EXPECT_TRUE(host.commands().isEmpty());
    const fs::path file = root / "Tone.wav";
    // Four bytes will do, since the host's import answer depends on the file being there and not
    // on its sound.
    writeBytes(fromLocalPath(file), "RIFF");

    // Runs the host's executable the way a client would, with the file named in a JSON request. It
    // returns the standard output and puts the exit code in status, or -1 if the process gave
    // none.
    const auto call = [&](const QString& command, const fs::path& named, int& status) {
        const QString request =
            QString::fromStdString(nlohmann::json({{"file_list", {fromLocalPath(named).toStdString()}}}).dump());
        const auto result = ChildProcess::run({fromLocalPath(host.executable()), command, QStringLiteral("-header:session_id"),
                                               QStringLiteral("s"), QStringLiteral("-json_request"), request});
        status = result.exitCode.value_or(-1);
        return result.standardOutput;
    };
    int status = -1;
    EXPECT_TRUE(call(QStringLiteral("CId_ImportAudioToClipList"), file, status).contains("[\"clip-1\"]"));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(call(QStringLiteral("CId_ImportAudioToClipList"), file, status).contains("[\"clip-2\"]"));
    EXPECT_TRUE(call(QStringLiteral("CId_ImportAudioToClipList"), root / "Gone.wav", status).contains("File not found"));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(call(QStringLiteral("CId_SpotClipsByID"), file, status).contains("\"Failed\""));
    EXPECT_EQ(status, 1);
    // The command log holds refused and failed calls as well, in order of arrival.
    EXPECT_EQ(host.commands(), QStringList({QStringLiteral("CId_ImportAudioToClipList"), QStringLiteral("CId_ImportAudioToClipList"),
                                            QStringLiteral("CId_ImportAudioToClipList"), QStringLiteral("CId_SpotClipsByID")}));
    // Unlike the log, the session keeps only the imports that worked: the same file twice, without
    // the missing one.
    EXPECT_EQ(host.session().files, QStringList({fromLocalPath(file), fromLocalPath(file)}));
    EXPECT_TRUE(host.session().placements.empty());
}

// A host that answers the import with clip IDs where it should answer none lets the spot succeed: the
// contract reports that the failure went unreported.
TEST(SpotContractsKit, CleanupContractFailsWhenTheHostAnswersTheWrongSequence) {
    // Rewrites the mode file in the host's folder, which switches the answers of a host that
    // already exists.
    const auto answerSuccess = [](const FakeHost& host) { writeBytes(fromLocalPath(host.folder() / "mode"), "success"); };
    EXPECT_EQ(failureText([&] { cleanupAfterPublish(answerSuccess); }), QStringLiteral("no clip IDs is reported as a failure"));
}

// An engine that sends more than its route's commands: the publication contract names the promise broken.
TEST(SpotContractsKit, PublicationContractFailsWhenTheEngineSendsOtherCommands) {
    // Does the correct placement first and then sends one surplus command, so that command is the
    // only thing the contract can object to. The inner lambda copies command because it is called
    // after thenSend has returned.
    const auto thenSend = [](const QString& command) -> CurrentTrackPlacement {
        return [command](const fs::path& file, const fs::path& audioFiles, const FakeHost& host,
                         std::vector<fs::path>& published, SpotSendState& sendState) {
            placeOnCurrentTrack(file, audioFiles, host, published, sendState);
            PTSLService::run(host.executable(),
                             {command, QStringLiteral("-header:session_id"), QStringLiteral("contract-session"),
                              QStringLiteral("-json_request"), QStringLiteral("{}")},
                             5);
        };
    };
    const auto importTwice = [](const fs::path& file, const fs::path& audioFiles, const FakeHost& host,
                                std::vector<fs::path>& published, SpotSendState& sendState) {
        placeOnCurrentTrack(file, audioFiles, host, published, sendState);
        placeOnCurrentTrack(file, audioFiles, host, published, sendState);
    };
    // Each callback breaks a different promise, so the sentence shows which check caught it.
    const std::pair<CurrentTrackPlacement, QString> cases[] = {
        {thenSend(QStringLiteral("CId_DeleteTracks")), QStringLiteral("a successful modern route deletes no track")},
        {thenSend(QStringLiteral("CId_ExportSessionInfoAsText")),
         QStringLiteral("the normal modern route reads no EDL or Clip List")},
        {importTwice, QStringLiteral("one publication per Spot even when the hand-off is not flagged owned (I-05)")},
    };
    for (const auto& [place, expected] : cases) {
        EXPECT_EQ(failureText([&] { doublePublication(place); }), expected);
    }
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// The current-track publication contract takes a mono or stereo 48 kHz recording, as its refusal says.
TEST(SpotContractsKit, CurrentTrackPublicationTakesTheRecordingsItsRefusalNames) {
    QTemporaryDir folder;
    const std::filesystem::path root = localPath(folder.path());
    struct Case {
        const char* name;
        int channels;
        double rate;
        QString failure;
    };
    const QString refused = QStringLiteral("optional full Current ownership fixture must be same-rate mono/stereo");
    // Each refused file breaks one condition only: Three.wav has the right rate but too many
    // channels, and Stereo44.wav the right width but the wrong rate.
    const Case cases[] = {{"Mono.wav", 1, 48000, QString()},
                          {"Three.wav", 3, 48000, refused},
                          {"Stereo44.wav", 2, 44100, refused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpotContractsSelfCheck::BWFOptions options = SpotContractsSelfCheck::bwf(c.rate, 480);
        options.channels = c.channels;
        // Lives for one iteration, so the fixture path is scoped to its own case.
        fixtures::EnvironmentGuard environment;
        environment.set("LUMERET_OWN02_FIXTURE",
                        fromLocalPath(SpotContractsSelfCheck::makeBWF(root, QString::fromLatin1(c.name), options))
                            .toLocal8Bit()
                            .toStdString());
        EXPECT_EQ(failureText(SpotContractsSelfCheck::spotCurrentTrackSessionMediaPublication), c.failure);
    }
}

}  // namespace
}  // namespace lumeret
