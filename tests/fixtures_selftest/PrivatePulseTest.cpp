// The private sound server, heard through its monitor: what a client plays comes back unchanged, and a
// server killed and started again answers on the same socket.
#include "fixtures/PrivatePulse.h"
#include "fixtures/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lumeret::fixtures::MonitorRecording;
using lumeret::fixtures::PrivatePulse;

// A stereo tone, the right channel at half the left's level, as pacat would be given it; its first
// frame is not silent, so the first sound heard is the first frame played.
std::vector<float> tone(int rate, int frames) {
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        const float s = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate + 0.5));
        samples.push_back(s);
        samples.push_back(s / 2);
    }
    return samples;
}

// Plays interleaved float samples through pacat against the server, to the end.
bool playThroughPacat(const PrivatePulse& server, const std::vector<float>& samples) {
    int pipe[2];
    if (::pipe(pipe) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_addclose(&actions, pipe[1]);
    const std::string address = server.serverAddress();
    const pid_t pid = lumeret::fixtures::spawnProcess(
        {"pacat", "--playback", "--raw", "--server=" + address, "--format=float32le",
         "--rate=" + std::to_string(server.rate()), "--channels=" + std::to_string(server.channels())},
        &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
    if (pid <= 0) {
        ::close(pipe[1]);
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(pipe[1], bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(pipe[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return left == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the recording holds `played` exactly, from its first sound on.
::testing::AssertionResult heardExactly(const MonitorRecording& recording, const std::vector<float>& played) {
    const std::size_t start = recording.waitForSound(0, 0.0f, std::chrono::seconds(5));
    if (start == MonitorRecording::npos) return ::testing::AssertionFailure() << "nothing was heard";
    const std::size_t frames = played.size() / 2;
    if (!recording.waitForFrames(start + frames, std::chrono::seconds(5))) {
        return ::testing::AssertionFailure() << "the recording ended early";
    }
    const std::vector<float> heard = recording.samples();
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (heard[start * 2 + i] != played[i]) {
            return ::testing::AssertionFailure()
                   << "sample " << i << " was heard as " << heard[start * 2 + i] << ", played " << played[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class PrivatePulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << server.why();
    }
    PrivatePulse server;
};

TEST_F(PrivatePulseTest, TheMonitorCarriesWhatWasPlayedSampleForSample) {
    auto recording = server.recordMonitor();
    ASSERT_NE(recording, nullptr);
    const std::vector<float> played = tone(server.rate(), server.rate() / 4);
    ASSERT_TRUE(playThroughPacat(server, played));
    EXPECT_TRUE(heardExactly(*recording, played));
}

TEST_F(PrivatePulseTest, AServerKilledAndStartedAgainAnswersOnTheSameSocket) {
    const std::string address = server.serverAddress();
    server.kill();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.control({"info"}), "");

    ASSERT_TRUE(server.start()) << server.why();
    EXPECT_EQ(server.serverAddress(), address);
    auto recording = server.recordMonitor();
    ASSERT_NE(recording, nullptr);
    const std::vector<float> played = tone(server.rate(), server.rate() / 8);
    ASSERT_TRUE(playThroughPacat(server, played));
    EXPECT_TRUE(heardExactly(*recording, played));
}

}  // namespace
