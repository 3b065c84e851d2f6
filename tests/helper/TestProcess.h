#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumeret::testing {

// A child process with pipes on its standard input, output and error, for driving the helper and
// ptslcmd from tests. Standard output is collected line by line, standard error as a whole. The
// destructor kills and reaps a child that is still running.
class TestProcess {
public:
    TestProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment = {});
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool write(const std::string& bytes);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    void closeStdin();
    // Stops reading the child's standard output and closes our end of that pipe.
    void closeStdout();

    // The next complete line of standard output, without its line feed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Whatever standard output holds after its last line feed, once the pipe has ended.
    std::string unterminatedOutput();
    std::string stderrText();

    // The exit status (or 128 + signal), or nothing when the child still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill(int signal);

    struct Result {
        int exitStatus = -1;
        std::string out;
        std::string err;
    };
    // Runs to completion with `input` on standard input; fails the test when it outlives `timeout`.
    static Result run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& extraEnvironment = {}, const std::string& input = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void readStdout();
    void readStderr();

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::optional<int> status_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::string partial_;
    std::string err_;
    bool stdoutEnded_ = false;
    std::thread outReader_;
    std::thread errReader_;
};

}  // namespace lumeret::testing
