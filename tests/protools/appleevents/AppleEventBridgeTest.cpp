/*
 * Checks the two bridge calls, spot and authorization, against a scripted event layer that records
 * what it is asked to send. A test describes the replies in JSON, keeps the result of install
 * alive while it makes its calls, and then reads the recorded events and permission calls.
 * Together the tests fix the order of a spot: arguments and name, the file, its alias, the
 * permission, and then the send. A failure at one step must leave no trace of the later ones. The
 * last test installs no script and so gets the answer of the platform.
 */
#include "protools/appleevents/AppleEventBridge.h"
#include "fixtures/TempDir.h"
#include "support/ScriptedAppleEvents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace lumeret {
namespace {

using namespace AppleEvents;

class AppleEventBridge : public ::testing::Test {
protected:
    AppleEventBridge() : folder_("ae-bridge") {
        file_ = (folder_.path() / "Door_3.wav").string();
        // Four bytes are enough, because the bridge needs a file that exists and not valid audio.
        std::ofstream(file_) << "RIFF";
    }
    fixtures::TempDir folder_;
    std::string file_;
};

TEST_F(AppleEventBridge, ArgumentAndNameChecksComeBeforeAnyEvent) {
    testsupport::ScriptedAppleEvents fake;
    const auto installed = fake.install();
    const std::string missing = (folder_.path() / "missing.wav").string();
    // The name travels behind a single length byte, which can count to 255. So 255 characters are
    // accepted at the end of this test and 256 are refused.
    const std::string longest(255, 'a');
    const std::string tooLong(256, 'a');
    // Most cases spoil one argument and keep the rest valid. The empty name with a missing file
    // has two faults and must give paramErr, which shows that the name is checked before the file.
    struct Case {
        const char* label;
        const char* path;
        const char* name;
        int32_t pid;
        int32_t frames;
        int32_t flags;
        int32_t expected;
    } cases[] = {
        {"null path", nullptr, "Door", 10, 48000, 0, paramErr},
        {"null name", file_.c_str(), nullptr, 10, 48000, 0, paramErr},
        {"pid 0", file_.c_str(), "Door", 0, 48000, 0, paramErr},
        {"frames 0", file_.c_str(), "Door", 10, 0, 0, paramErr},
        {"flags bit 15", file_.c_str(), "Door", 10, 48000, 0x8000, paramErr},
        {"empty name, missing file", missing.c_str(), "", 10, 48000, 0, paramErr},
        {"bad utf-8 name", file_.c_str(), "Do\xff", 10, 48000, 0, paramErr},
        {"missing file", missing.c_str(), "Door", 10, 48000, 0, fnfErr},
        {"non-ascii name", file_.c_str(), "D\xc3\xb6or", 10, 48000, 0, paramErr},
        {"tab in name", file_.c_str(), "Do\tor", 10, 48000, 0, paramErr},
        {"DEL in name", file_.c_str(), "Do\x7f", 10, 48000, 0, paramErr},
        {"256 characters", file_.c_str(), tooLong.c_str(), 10, 48000, 0, paramErr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LumeretAppleEventSpot(c.path, c.name, c.pid, c.frames, c.flags), c.expected) << c.label;
    }
    EXPECT_TRUE(fake.events().empty());
    EXPECT_TRUE(fake.permissionCalls().empty());
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), longest.c_str(), 10, 48000, 0), noErr);
    EXPECT_EQ(fake.events().size(), 1u);
}

TEST_F(AppleEventBridge, NoAliasIsAMissingFile) {
    // The file exists here, but no alias can be made for it. The caller gets the same code as for
    // a missing file, and nothing is sent.
    testsupport::ScriptedAppleEvents fake(R"({"alias": false})");
    const auto installed = fake.install();
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), fnfErr);
    EXPECT_TRUE(fake.events().empty());
}

TEST_F(AppleEventBridge, TheEventCarriesTheDescriptorTreeInOrder) {
    testsupport::ScriptedAppleEvents fake;
    const auto installed = fake.install();
    ASSERT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door_3", 4242, 96000, 0x10000), noErr);
    const auto sent = fake.events();
    ASSERT_EQ(sent.size(), 1u);
    const Event& event = sent[0].event;
    EXPECT_EQ(sent[0].sendMode, 0x23);
    // A tick is a sixtieth of a second, so the wait for a reply is 15 s.
    EXPECT_EQ(sent[0].timeoutTicks, 900);
    EXPECT_EQ(event.eventClass, code("Sd2a"));
    EXPECT_EQ(event.eventID, code("SRgn"));
    EXPECT_EQ(event.target.type, typeProcessID);
    EXPECT_EQ(event.target.int32Value(), 4242);
    EXPECT_EQ(event.returnID, -1);
    EXPECT_EQ(event.transactionID, 0);
    // Compares the keywords as a list, so their order counts and an extra or missing one fails.
    // The last code ends in a space because each has four characters.
    std::vector<QString> keywords;
    for (const auto& [key, value] : event.parameters) keywords.push_back(codeText(key));
    EXPECT_EQ(keywords, (std::vector<QString>{"FILE", "Trak", "FFrm", "TkOf", "SMSt", "Strm", "Rgn "}));
    EXPECT_EQ(event.parameter(code("FILE"))->type, typeAlias);
    const struct {
        const char* keyword;
        FourCharCode type;
        int32_t value;
    } numbers[] = {{"Trak", typeShort, -99}, {"FFrm", typeShort, 1}, {"TkOf", typeShort, 0},
                   {"SMSt", typeLong, 0},    {"Strm", typeShort, 1}};
    for (const auto& n : numbers) {
        const auto* parameter = event.parameter(*codeFromText(QString::fromLatin1(n.keyword)));
        ASSERT_NE(parameter, nullptr) << n.keyword;
        EXPECT_EQ(parameter->type, n.type) << n.keyword;
        EXPECT_EQ(parameter->int32Value(), n.value) << n.keyword;
    }
    // The region runs from 0 to the frame count passed in, so its stop is 96000.
    const Descriptor& region = *event.parameter(code("Rgn "));
    EXPECT_EQ(region.type, typeRecord);
    ASSERT_EQ(region.fields.size(), 3u);
    EXPECT_EQ(codeText(region.fields[0].first), QStringLiteral("Star"));
    EXPECT_EQ(region.fields[0].second.int32Value(), 0);
    EXPECT_EQ(codeText(region.fields[1].first), QStringLiteral("Stop"));
    EXPECT_EQ(region.fields[1].second.int32Value(), 96000);
    const Descriptor& name = region.fields[2].second;
    EXPECT_EQ(codeText(region.fields[2].first), QStringLiteral("Name"));
    EXPECT_EQ(name.type, typeText);
    // The name fills a fixed field of 256 bytes: the length byte 6, the six characters, and 249
    // zero bytes.
    ASSERT_EQ(name.bytes.size(), 256);
    EXPECT_EQ(uint8_t(name.bytes[0]), 6);
    EXPECT_EQ(name.bytes.mid(1, 6), QByteArray("Door_3"));
    EXPECT_EQ(name.bytes.mid(7), QByteArray(249, '\0'));
}

TEST_F(AppleEventBridge, PermissionComesBeforeTheSendAndErrnIsTheResult) {
    {
        // A refused permission comes back unchanged and stops the send. A spot never lets the
        // system ask the user. The block ends this script before the next one is installed.
        testsupport::ScriptedAppleEvents fake(R"({"permission": [{"status": -1744}]})");
        const auto installed = fake.install();
        EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), -1744);
        EXPECT_TRUE(fake.events().empty());
        ASSERT_EQ(fake.permissionCalls().size(), 1u);
        EXPECT_FALSE(fake.permissionCalls()[0].askUserIfNeeded);
        EXPECT_EQ(fake.permissionCalls()[0].processID, 10);
    }
    // The three calls use the entries in order. A send that works still gives -1 when the reply
    // carries an error number, and a send that fails gives its own status.
    testsupport::ScriptedAppleEvents fake(R"({"sends": [{"status": 0}, {"status": 0, "errn": -1}, {"status": -1712}]})");
    const auto installed = fake.install();
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), 0);
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), -1);
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), -1712);
}

TEST_F(AppleEventBridge, AuthorizationAsksOnlyForARealProcess) {
    testsupport::ScriptedAppleEvents fake(R"({"permission": [{"status": 0}]})");
    const auto installed = fake.install();
    // A process id of 0 is refused before the system is asked. The second argument decides whether
    // the user may be prompted, and the permission is for the same event class and id that a spot
    // sends.
    EXPECT_EQ(LumeretAppleEventAuthorization(0, 1), paramErr);
    EXPECT_TRUE(fake.permissionCalls().empty());
    EXPECT_EQ(LumeretAppleEventAuthorization(12, 1), noErr);
    ASSERT_EQ(fake.permissionCalls().size(), 1u);
    EXPECT_TRUE(fake.permissionCalls()[0].askUserIfNeeded);
    EXPECT_EQ(fake.permissionCalls()[0].eventClass, code("Sd2a"));
    EXPECT_EQ(fake.permissionCalls()[0].eventID, code("SRgn"));
}

TEST_F(AppleEventBridge, LinuxHasNoHostToSendTo) {
    // The arguments are valid and the file exists, so this code comes from the missing host and
    // not from a check.
    EXPECT_EQ(LumeretAppleEventSpot(file_.c_str(), "Door", 10, 48000, 0), procNotFound);
}

}  // namespace
}  // namespace lumeret
