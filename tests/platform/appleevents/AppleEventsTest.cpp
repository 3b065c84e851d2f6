/*
 * Checks the value types that make up an Apple event and the services that find a host and send to
 * it. Codes, descriptors and events are plain data that can be built and read back anywhere. The
 * services come from one lookup: on Linux it yields a set that finds no host and reports errors,
 * until a scripted set built from JSON is installed. The scripted set stays in force as long as
 * the object returned by install() lives.
 */
#include "platform/appleevents/AppleEvents.h"
#include "support/ScriptedAppleEvents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

using namespace AppleEvents;

TEST(AppleEvents, FourCharacterCodesKeepTheFirstCharacterHighest) {
    // 'S' is 0x53, 'd' 0x64, '2' 0x32 and 'a' 0x61, read from the top byte down.
    EXPECT_EQ(code("Sd2a"), 0x53643261u);
    EXPECT_EQ(codeText(code("Rgn ")), QStringLiteral("Rgn "));
    EXPECT_EQ(codeFromText(QStringLiteral("errn")), code("errn"));
    // Only text of exactly four characters converts, so the trailing space in "Rgn " is part of
    // that code.
    EXPECT_FALSE(codeFromText(QStringLiteral("err")));
    EXPECT_FALSE(codeFromText(QStringLiteral("errno")));
}

TEST(AppleEvents, DescriptorsAreValuesWithOrderedFields) {
    EXPECT_EQ(Descriptor::longNumber(-2).bytes.size(), 4);
    EXPECT_EQ(Descriptor::longNumber(-2).int32Value(), -2);
    EXPECT_EQ(Descriptor::shortNumber(-99).bytes.size(), 2);
    // The two-byte value is sign-extended on reading; without that, -99 would come back as 65437.
    EXPECT_EQ(Descriptor::shortNumber(-99).int32Value(), -99);
    EXPECT_EQ(Descriptor::processID(4242).type, typeProcessID);
    // Four bytes would fit an int32, but the descriptor's type is text, so no number is returned.
    EXPECT_FALSE(Descriptor::withBytes(typeText, "abcd").int32Value());

    Descriptor record = Descriptor::record();
    record.set(code("Star"), Descriptor::longNumber(0));
    record.set(code("Stop"), Descriptor::longNumber(10));
    // Setting a key again replaces its value in place: two fields remain, and Star is still first,
    // now holding 5.
    record.set(code("Star"), Descriptor::longNumber(5));
    ASSERT_EQ(record.fields.size(), 2u);
    EXPECT_EQ(record.fields[0].first, code("Star"));
    EXPECT_EQ(record.field(code("Star"))->int32Value(), 5);
    // A missing key gives a null pointer, which callers must check before they dereference it.
    EXPECT_EQ(record.field(code("Name")), nullptr);

    Event event;
    event.setParameter(code("FILE"), Descriptor::null());
    event.setParameter(code("Trak"), Descriptor::shortNumber(1));
    EXPECT_EQ(event.parameters.front().first, code("FILE"));
    EXPECT_EQ(event.parameter(code("Trak"))->int32Value(), 1);
}

TEST(AppleEvents, LinuxFindsNoHostAndSendsNothing) {
    EXPECT_FALSE(AppleEvents::available());
    const auto services = AppleEvents::services();
    EXPECT_TRUE(services.locator->running(QStringLiteral("com.avid.ProTools")).empty());
    EXPECT_NE(services.permission->determine(Descriptor::processID(1), code("Sd2a"), code("SRgn"), false), noErr);
    EXPECT_NE(services.transport->send(Event{}, sendWaitReplyCanInteract, 900).status, noErr);
    EXPECT_FALSE(services.aliases->alias("/nonexistent/file.wav"));
    const auto file = std::filesystem::temp_directory_path() / "lumeret-alias-test.wav";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its alias is requested.
    std::ofstream(file) << "x";
    const auto alias = services.aliases->alias(file);
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->type, typeAlias);
    EXPECT_FALSE(alias->bytes.isEmpty());
    std::filesystem::remove(file);
}

TEST(AppleEvents, ScriptedServicesReplaceThePlatformWhileInstalled) {
    testsupport::ScriptedAppleEvents fake(R"({
        "hosts": [{"bundle_id": "com.avid.ProTools", "pid": 77, "bundle_path": "/Applications/Pro Tools.app",
                   "version": "24.10.1"}],
        "active": [false, true],
        "sends": [{"status": 0, "errn": -1}, {"status": -1712}]
    })");
    {
        // The result must be kept in a named variable, since the end of its life brings the
        // platform's services back.
        const auto installed = fake.install();
        EXPECT_TRUE(AppleEvents::available());
        const auto services = AppleEvents::services();
        const auto hosts = services.locator->running(QStringLiteral("com.avid.ProTools"));
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].processID, 77);
        EXPECT_EQ(hosts[0].shortVersion, QStringLiteral("24.10.1"));
        // Scripted answers are used up in order and the last one repeats: false, true, then true
        // again.
        EXPECT_FALSE(services.locator->isActive(hosts[0]));
        EXPECT_TRUE(services.locator->isActive(hosts[0]));
        EXPECT_TRUE(services.locator->isActive(hosts[0]));
        // The first send succeeds as a transport (status 0) while its reply carries error -1; the
        // second fails in the transport itself with -1712. Both are recorded as events.
        const auto first = services.transport->send(Event{}, 0x23, 900);
        EXPECT_EQ(first.reply.field(keyErrorNumber)->int32Value(), -1);
        EXPECT_EQ(services.transport->send(Event{}, 0x23, 900).status, -1712);
        EXPECT_EQ(fake.events().size(), 2u);
    }
    EXPECT_FALSE(AppleEvents::available());
    EXPECT_TRUE(AppleEvents::services().locator->running(QStringLiteral("com.avid.ProTools")).empty());
}

}  // namespace
}  // namespace lumeret
