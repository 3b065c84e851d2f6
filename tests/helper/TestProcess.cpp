/*
 * Starts a child with its three standard streams on pipes and collects its output on two
 * background threads. One thread cuts standard output into queued lines, the other gathers
 * standard error as one text; both store under mutex_, and changed_ wakes callers waiting for
 * lines or for the end of output. A separate stop pipe lets closeStdout interrupt the first reader
 * while the child still runs. wait reaps the child once and remembers its status, which also tells
 * kill and the destructor that the pid must no longer be signalled.
 */
#include "TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace lumeret::testing {

namespace {

// Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
// end of its own input, it would never see end of file there. The copies that dup2 makes at 0, 1
// and 2 lose the flag and so survive the exec.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
}

}  // namespace

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
    // A child that exits while we write must show up as a failed write, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    makePipe(stopPipe_);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once argStrings is complete, because a growing vector may move its
    // strings. The same holds for the environment below.
    std::vector<char*> argv;
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // posix_spawn returns its error number directly, and it does not search PATH, so program must
    // be a usable path.
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child's pipe ends are closed here as well: while the parent held a write end, the
    // readers would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
    // The readers start last, since they use the descriptors stored above, and a throw with a
    // joinable thread member would terminate the process.
    outReader_ = std::thread([this] { readStdout(); });
    errReader_ = std::thread([this] { readStderr(); });
}

// A child not yet reaped is killed first, which normally also ends its standard error. Each
// descriptor a reader uses is closed only after that reader is joined.
TestProcess::~TestProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    closeStdin();
    closeStdout();
    if (errReader_.joinable()) {
        errReader_.join();
    }
    ::close(stderr_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// Loops because a pipe may take only part of the bytes. Returns false on failure, for instance
// when the child has gone or closeStdin was called before; some bytes may have been delivered by
// then.
bool TestProcess::write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(stdin_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

void TestProcess::closeStdin() {
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
}

void TestProcess::closeStdout() {
    if (outReader_.joinable()) {
        // The reader may be blocked in poll, and this byte wakes it. Closing stdout_ before the
        // join could leave it polling a reused descriptor number.
        char stop = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
        outReader_.join();
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
        stdout_ = -1;
    }
}

void TestProcess::readStdout() {
    char buffer[65536];
    while (true) {
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A stop request is looked at before the output, so bytes still in the pipe are left
        // unread.
        if (fds[1].revents != 0) {
            break;
        }
        ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Locked only after read returns, so callers are not held up while the child is quiet.
        std::lock_guard lock(mutex_);
        partial_.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        // The tail without a line feed stays for the next chunk: "ab\ncd" queues "ab" and keeps
        // "cd", and a following "e\n" then queues "cde".
        while ((newline = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, newline));
            partial_.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
    // Reached on end, error and stop alike, so that waiting callers do not sleep out their
    // timeout.
    std::lock_guard lock(mutex_);
    stdoutEnded_ = true;
    changed_.notify_all();
}

void TestProcess::readStderr() {
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(stderr_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        err_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Lines queued before the end are still handed out after it. An empty result means either a
    // timeout or that output ended with nothing left.
    changed_.wait_for(lock, timeout, [this] { return !lines_.empty() || stdoutEnded_; });
    if (lines_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::string TestProcess::unterminatedOutput() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return stdoutEnded_; });
    return partial_;
}

std::string TestProcess::stderrText() {
    std::lock_guard lock(mutex_);
    return err_;
}

std::optional<int> TestProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so later calls must answer from the stored status.
    if (status_) {
        return status_;
    }
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int raw = 0;
        // Polled before the deadline is checked, so a zero timeout still makes one attempt and
        // serves as a test for a running child.
        pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A child killed by signal 9 yields 128 + 9 = 137. Joining the reader afterwards makes
            // the standard error text complete once a status is returned.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            if (errReader_.joinable()) {
                errReader_.join();
            }
            return status_;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TestProcess::kill(int signal) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signal);
    }
}

TestProcess::Result TestProcess::run(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extraEnvironment, const std::string& input,
                                     std::chrono::milliseconds timeout) {
    TestProcess process(program, arguments, extraEnvironment);
    // The result is ignored because a child may exit without reading its input.
    process.write(input);
    process.closeStdin();
    Result result;
    auto status = process.wait(timeout);
    if (!status) {
        // The throw destroys process, and its destructor kills the child.
        throw std::runtime_error(program + " did not finish in time");
    }
    result.exitStatus = *status;
    // Line feeds are put back and the unterminated rest is added last, so "a\nb" comes out
    // unchanged.
    while (auto line = process.readLine(std::chrono::seconds(5))) {
        result.out += *line + "\n";
    }
    result.out += process.unterminatedOutput();
    result.err = process.stderrText();
    return result;
}

}  // namespace lumeret::testing
