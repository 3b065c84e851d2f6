#include "audition/PlaybackReadAhead.h"

#include "AudioFixtures.h"
#include "fixtures/TempDir.h"
#include "platform/audio/AudioFile.h"
#include "support/EventPump.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// The threads of this process, by the kernel's numbers.
std::set<pid_t> threads() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        found.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return found;
}

// How many times the kernel has put the thread to sleep at its own request: once per wait.
long waits(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Paused, the player's reader fills the ring and then sleeps until it is told of a change, where
// while playing it looks for room every few milliseconds: at rest the program costs nothing. The kernel
// counts the reader's waits, so that its sleep is seen without timing it. A resume or a new segment
// wakes it, and it reads on.
TEST(PlaybackReadAhead, PausedWithAFullRingTheReaderSleepsUntilToldOfAChange) {
    fixtures::TempDir dir;
    constexpr uint32_t rate = 48000;
    constexpr int64_t frames = 4 * rate;
    const auto path = dir / "long.wav";
    testing::writeWav(path, testing::SampleFormat::float32, 2, rate, {testing::frameCodes(frames), testing::frameCodes(frames, -1)});
    const int64_t capacity = PlaybackReadAhead::capacityFrames(rate, 2);
    ASSERT_LT(capacity * 2, frames) << "the file must outlast two rings";

    struct Change {
        const char* what;
        std::function<void(PlaybackReadAhead&)> make;
    };
    const Change changes[] = {
        {"a resume", [](PlaybackReadAhead& r) { r.setPaused(false); }},
        {"a new segment", [&](PlaybackReadAhead& r) { r.start(std::make_shared<AudioFile>(path), capacity, frames - capacity); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const std::set<pid_t> before = threads();
        PlaybackReadAhead readAhead;
        std::set<pid_t> made;
        for (const pid_t thread : threads()) {
            if (!before.contains(thread)) made.insert(thread);
        }
        ASSERT_EQ(made.size(), 1u) << "the reader's thread is not told apart";
        const pid_t reader = *made.begin();

        readAhead.start(std::make_shared<AudioFile>(path), 0, frames);
        readAhead.setPaused(true);
        ASSERT_TRUE(testing::pumpUntil([&] { return readAhead.ready(capacity); }, 10s)) << "the ring was not filled while paused";
        // The last block, if it was still being read.
        std::this_thread::sleep_for(20ms);
        const long asleep = waits(reader);
        std::this_thread::sleep_for(300ms);
        EXPECT_LE(waits(reader) - asleep, 2) << "the paused reader with a full ring kept waking";

        // Played out while paused (the output drains what it holds): nothing is read until the change.
        std::vector<float> out(static_cast<size_t>(capacity) * 2);
        bool ended = false;
        ASSERT_GT(readAhead.read(out.data(), capacity, ended), 0);
        ASSERT_FALSE(readAhead.ready(capacity));
        change.make(readAhead);
        EXPECT_TRUE(testing::pumpUntil([&] { return readAhead.ready(capacity); }, 10s)) << "the reader did not wake";
    }
}

}  // namespace
}  // namespace lumeret
