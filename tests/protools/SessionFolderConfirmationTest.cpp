// The session folder cache on the real capture path: a second capture of the same session answers
// from memory and confirms the folder in the background against the fake host.
#include "ProToolsTestSupport.h"

#include "platform/Preferences.h"
#include "spot/SpotCancellation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumeret {
namespace {

using namespace ptsltest;

// Turns the callback interface into a return value by pumping until the completion arrives. After
// a time-out it returns an exception result, so the caller's type check fails rather than an empty
// optional being read.
PTSLService::CaptureResult captureCurrentTrack(PTSLService& service) {
    std::optional<PTSLService::CaptureResult> result;
    service.captureSpotContext(PTSLSpotDestination::currentTrack, true, std::nullopt,
                               [&](PTSLService::CaptureResult value) { result = std::move(value); });
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 60000));
    return result.value_or(PTSLService::CaptureResult(std::make_exception_ptr(std::runtime_error("no completion"))));
}

// Reads the host's own command log, so it shows what was really asked rather than what the cache
// reports.
long sessionPathQueries(fakehost::FakeProToolsHost& host) {
    const auto commands = host.commands();
    return std::count_if(commands.begin(), commands.end(),
                         [](const std::string& command) { return command.find("GetSessionPath") != std::string::npos; });
}

TEST(PTSLSessionFolderConfirmation, ASecondCaptureIsAHitConfirmedInTheBackground) {
    // Volatile values are shared by the process, hence the clearing at the end of the test.
    Preferences::standard().setVolatileValue(QStringLiteral("Lumeret.LegacySpotMethod.v1"), QStringLiteral("ptsl"));
    fixtures::TempDir sessions("ptsl-confirm");
    const auto audioFiles = sessions / "Audio Files";
    // The folder must exist from the start, because its later removal is what turns a hit into an
    // invalidation.
    std::filesystem::create_directories(audioFiles);
    Bench bench(R"({"session": {"path": ")" + (sessions / "Film.ptx").string() + R"(", "name": "Film"},
                    "timeline": {"in_time": "10"},
                    "tracks": [{"id": "{A}", "name": "A", "selected": true}]})");

    const auto first = captureCurrentTrack(bench.service());
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(first));
    EXPECT_EQ(std::get<PTSLSpotContext>(first).sessionDirectorySource, "query");
    // An answer fresh from the host leaves nothing to confirm, so no verification is attached.
    EXPECT_FALSE(std::get<PTSLSpotContext>(first).sessionDirectoryVerification);
    EXPECT_EQ(sessionPathQueries(bench.host()), 1);

    // The same service is used again, since the remembered folder lives in it.
    const auto second = captureCurrentTrack(bench.service());
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(second));
    const auto& context = std::get<PTSLSpotContext>(second);
    EXPECT_EQ(context.sessionDirectorySource, "hit");
    EXPECT_EQ(context.sessionAudioFilesDirectory, audioFiles);
    ASSERT_TRUE(context.sessionDirectoryVerification);
    // Waits for the background confirmation. The host's count is stable only after this: before
    // the join it could still be 1.
    const auto joined = context.sessionDirectoryVerification->join();
    EXPECT_FALSE(joined.changed);
    EXPECT_EQ(joined.directory, audioFiles);
    // The confirmation asked Pro Tools once more; the hit itself did not.
    EXPECT_EQ(sessionPathQueries(bench.host()), 2);
    EXPECT_EQ(bench.service().sessionDirectory().queries(), 2);

    // A folder that has gone is invalidated and asked for again.
    std::filesystem::remove(audioFiles);
    // The remembered folder is no longer on disk, so this capture asks again before it answers,
    // taking the count from 2 to 3.
    const auto third = captureCurrentTrack(bench.service());
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(third));
    EXPECT_EQ(std::get<PTSLSpotContext>(third).sessionDirectorySource, "invalidated");
    EXPECT_EQ(sessionPathQueries(bench.host()), 3);

    // Both calls reset state that would otherwise carry over into later tests in this process.
    Preferences::standard().clearVolatileValues();
    SpotCancellation::reset();
}

}  // namespace
}  // namespace lumeret
