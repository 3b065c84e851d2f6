/*
 * Starts real programs and compares what comes back: output bytes, exit code or signal, error
 * codes, and the descriptors and processes left behind. Some tests use ChildProcess::run, which
 * feeds the input, collects the output and waits within a limit. Others drive a ChildProcess step
 * by step through read, writeStdin, closeStdin, terminate and waitForExit, sometimes from several
 * threads at once. Descriptors and signal masks are read from /proc, so the tests depend on Linux.
 */
#include "platform/ChildProcess.h"

#include "fixtures/TempDir.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using Options = ChildProcess::Options;
using Stdio = ChildProcess::Stdio;
using Stream = ChildProcess::Stream;

// Turns a thrown NativeError into a value whose code and domain can be compared; nullopt means
// that the action finished. An exception of another type is not caught here and fails the test.
std::optional<NativeError> errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NativeError& error) {
        return error;
    }
    return std::nullopt;
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Needed wherever a test calls writeStdin or closeStdin, because standard input is /dev/null by
// default and leaves no pipe to write to.
Options pipedInput() {
    Options options;
    options.standardInput = Stdio::pipe();
    return options;
}

// The iterator's own descriptor is counted too. It adds the same amount each time, so two counts
// can be compared although neither is the exact number.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(ChildProcessTest, RunRoundTripsInputOutputAndStatus) {
    struct Case {
        QStringList arguments;
        QByteArray input;
        QByteArray standardOutput;
        QByteArray standardError;
        int exitCode;
    };
    // In the last case the format has a single %s, which printf reuses for the second argument.
    // "ünï" and "" therefore give "ünï||", where the second bar shows that the empty argument
    // reached the program.
    const Case cases[] = {
        {{"echo", "hello", "two words"}, "", "hello two words\n", "", 0},
        {{"cat"}, "line one\nline two", "line one\nline two", "", 0},
        {{"sh", "-c", "read x; echo \"got $x\""}, "abc\n", "got abc\n", "", 0},
        {{"sh", "-c", "printf out; printf err >&2; exit 3"}, "", "out", "err", 3},
        {{"/usr/bin/printf", "%s|", "ünï", ""}, "", "ünï||", "", 0},
    };
    for (const Case& c : cases) {
        ChildProcess::Result result = ChildProcess::run(c.arguments, {}, 20s, c.input);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signal, std::nullopt);
        EXPECT_EQ(result.standardOutput, c.standardOutput);
        EXPECT_EQ(result.standardError, c.standardError);
    }

    // $$ is the shell's own process id, so it ends itself. Death by signal leaves exitCode empty,
    // just as a normal exit leaves signal empty above.
    ChildProcess::Result signalled = ChildProcess::run({"sh", "-c", "kill -TERM $$"}, {}, 20s);
    EXPECT_FALSE(signalled.timedOut);
    EXPECT_EQ(signalled.exitCode, std::nullopt);
    EXPECT_EQ(signalled.signal, SIGTERM);
}

TEST(ChildProcessTest, LargeTrafficOnAllThreePipesDoesNotDeadlock) {
    // Several times any pipe buffer, and the child fills standard error before it reads its input.
    QByteArray input;
    input.reserve(3'000'000);
    // Counting numbers make the lines differ, so a lost, repeated or reordered block shows up in
    // the comparison with the output.
    for (int i = 0; input.size() < 3'000'000; ++i) {
        input.append(QByteArray::number(i)).append('\n');
    }
    ChildProcess::Result result = ChildProcess::run(
        {"sh", "-c", "head -c 2000000 /dev/zero >&2; cat; head -c 1000000 /dev/zero >&2"}, {}, 60s, input);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(result.standardOutput == input);
    // 2,000,000 zero bytes come before cat and 1,000,000 after it. Sending all input before
    // draining standard error would leave both sides blocked on full pipes.
    EXPECT_EQ(result.standardError.size(), 3'000'000);
    EXPECT_EQ(result.standardError.count('\0'), 3'000'000);
}

TEST(ChildProcessTest, EnvironmentIsInheritedOverriddenOrReplaced) {
    Options overridden;
    overridden.environment = {{"HOME", "/override"}, {"LUMERET_CHILD_TEST", "two words"}};
    auto inherited = ChildProcess::run({"sh", "-c", "printf '%s|%s|%s' \"$HOME\" \"$LUMERET_CHILD_TEST\" \"$PATH\""},
                                       overridden, 20s);
    // One string covers three cases: HOME is overridden, the new variable is added, and PATH still
    // comes from this process.
    EXPECT_EQ(inherited.standardOutput, "/override|two words|" + qgetenv("PATH"));

    Options replaced;
    replaced.inheritEnvironment = false;
    replaced.environment = {{"A", "1"}, {"B", "x=y"}};
    // The exact output shows that nothing was inherited. The absolute path keeps the case
    // independent of a PATH search.
    auto exact = ChildProcess::run({"/usr/bin/env"}, replaced, 20s);
    EXPECT_EQ(exact.standardOutput, "A=1\nB=x=y\n");

    Options invalid;
    // An equals sign is fine in a value, as in B above, but not in a name: "BAD=NAME=1" would read
    // as the variable BAD with the value "NAME=1".
    invalid.environment = {{"BAD=NAME", "1"}};
    auto error = errorOf([&] { ChildProcess({"true"}, invalid); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EINVAL);
}

TEST(ChildProcessTest, WorkingDirectoryAndRelativeExecutable) {
    fixtures::TempDir dir("lumeret-child");
    writeFile(dir / "tool.sh", "#!/bin/sh\necho tool ran in \"$(pwd -P)\"\n");
    std::filesystem::permissions(dir / "tool.sh", std::filesystem::perms::owner_all);
    // pwd -P prints the path with symbolic links resolved, so the expected path must be resolved
    // too, in case the temporary folder is reached through a link.
    std::string canonical = std::filesystem::canonical(dir.path()).string();

    Options options;
    options.workingDirectory = qpath(dir.path());
    EXPECT_EQ(ChildProcess::run({"pwd", "-P"}, options, 20s).standardOutput.toStdString(), canonical + "\n");
    // "./tool.sh" exists in the child's working directory, so the lookup has to start there and
    // not in the directory of the test process.
    EXPECT_EQ(ChildProcess::run({"./tool.sh"}, options, 20s).standardOutput.toStdString(),
              "tool ran in " + canonical + "\n");
}

TEST(ChildProcessTest, StreamsGoToFilesNullOrPipes) {
    fixtures::TempDir dir("lumeret-child");
    writeFile(dir / "in.txt", "from a file\n");

    Options options;
    options.standardInput = Stdio::file(qpath(dir / "in.txt"));
    options.standardOutput = Stdio::file(qpath(dir / "out.txt"));
    options.standardError = Stdio::null();
    for (int run = 0; run < 2; ++run) {  // truncates: the second run leaves one copy
        EXPECT_EQ(ChildProcess::run({"sh", "-c", "cat; echo noise >&2"}, options, 20s).exitCode, 0);
    }
    EXPECT_EQ(readFile(dir / "out.txt"), "from a file\n");
    // The second argument selects appending: the one copy left by the loop plus this one gives two
    // lines.
    options.standardOutput = Stdio::file(qpath(dir / "out.txt"), true);
    EXPECT_EQ(ChildProcess::run({"cat"}, options, 20s).exitCode, 0);
    EXPECT_EQ(readFile(dir / "out.txt"), "from a file\nfrom a file\n");

    // Default standard input is /dev/null: cat ends at once with nothing.
    auto empty = ChildProcess::run({"cat"}, {}, 20s);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_TRUE(empty.standardOutput.isEmpty());

    ChildProcess child({"true"}, options);
    // Standard error is still Stdio::null() in these options, so there is no pipe to read. That
    // must be an error, not an empty chunk which looks like end of file.
    auto notPipe = errorOf([&] { child.read(Stream::standardError); });
    ASSERT_TRUE(notPipe);
    EXPECT_EQ(notPipe->code(), EBADF);
    EXPECT_TRUE(child.waitForExit(20s));
}

TEST(ChildProcessTest, StartFailuresAreClearErrors) {
    fixtures::TempDir dir("lumeret-child");
    // The mode set below has no execute bit, and then even root is refused with EACCES, so the
    // case does not depend on who runs the tests.
    writeFile(dir / "plain.txt", "not a program\n");
    ::chmod((dir / "plain.txt").c_str(), 0644);
    Options missingFolder;
    missingFolder.workingDirectory = qpath(dir / "missing");
    Options unwritableOutput;
    unwritableOutput.standardOutput = Stdio::file(qpath(dir / "missing" / "out.txt"));
    Options missingInput;
    missingInput.standardInput = Stdio::file(qpath(dir / "missing.txt"));

    struct Case {
        const char* what;
        QStringList arguments;
        Options options;
        QString domain;
        int64_t code;
    };
    // A program that cannot start or a folder that cannot be entered is reported in the POSIX
    // domain. A redirection file that cannot be opened is reported in the file domain, with that
    // domain's own codes.
    const Case cases[] = {
        {"absolute path", {"/nonexistent/lumeret-missing"}, {}, NativeError::posixDomain, ENOENT},
        {"path search", {"lumeret-missing-program-7f3a"}, {}, NativeError::posixDomain, ENOENT},
        {"not executable", {qpath(dir / "plain.txt")}, {}, NativeError::posixDomain, EACCES},
        {"missing working directory", {"true"}, missingFolder, NativeError::posixDomain, ENOENT},
        {"empty vector", {}, {}, NativeError::posixDomain, EINVAL},
        {"output file in a missing folder", {"true"}, unwritableOutput, NativeError::fileDomain,
         NativeError::fileNoSuchFile},
        {"missing input file", {"cat"}, missingInput, NativeError::fileDomain, NativeError::fileReadNoSuchFile},
    };
    int descriptorsBefore = openDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto error = errorOf([&] { ChildProcess child(c.arguments, c.options); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(error->message().isEmpty());
    }
    // Each failed constructor must have closed whatever it opened before failing; one leaked
    // descriptor makes the counts differ.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ChildProcessTest, WaitTimesOutThenKillEndsTheChild) {
    ChildProcess child({"sleep", "30"});
    EXPECT_FALSE(child.waitForExit(100ms));
    EXPECT_TRUE(child.isRunning());
    EXPECT_EQ(child.exitCode(), std::nullopt);
    child.kill();
    ASSERT_TRUE(child.waitForExit(20s));
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.terminationSignal(), SIGKILL);
    EXPECT_EQ(child.exitCode(), std::nullopt);
    child.terminate();  // after the reap: nothing is signalled

    auto started = std::chrono::steady_clock::now();
    // With exec, sleep takes the place of the shell. As a separate process it could outlive the
    // shell and hold the output pipe open for 30 seconds.
    auto result = ChildProcess::run({"sh", "-c", "echo started; exec sleep 30"}, {}, 300ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.standardOutput, "started\n");
    // 20 seconds is well below the child's 30, so passing shows that run did not wait for sleep to
    // end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(ChildProcessTest, TerminateFromAnotherThreadEndsABlockedReader) {
    ChildProcess child({"sh", "-c", "echo hello; exec sleep 30"});
    ChildProcess::Chunk first = child.read(Stream::standardOutput, 20s);
    EXPECT_EQ(first.data, "hello\n");
    // sleep writes nothing, so the limit expires. An empty chunk without endOfFile means "nothing
    // yet", and with endOfFile it means that the pipe is closed.
    ChildProcess::Chunk idle = child.read(Stream::standardOutput, 50ms);
    EXPECT_TRUE(idle.data.isEmpty());
    EXPECT_FALSE(idle.endOfFile);

    std::atomic<bool> readerSawEnd{false};
    std::thread reader([&] {
        // Without a limit this returns only when data arrives or the last write end closes, here
        // through the child's death. It does not matter whether terminate() runs before or after
        // the read begins.
        ChildProcess::Chunk chunk = child.read(Stream::standardOutput);
        readerSawEnd = chunk.endOfFile && chunk.data.isEmpty();
    });
    std::thread([&] { child.terminate(); }).join();
    reader.join();
    EXPECT_TRUE(readerSawEnd);
    ASSERT_TRUE(child.waitForExit(20s));
    EXPECT_EQ(child.terminationSignal(), SIGTERM);
}

TEST(ChildProcessTest, ChildrenAreAlwaysReapedAndDescriptorsClosed) {
    int descriptorsBefore = openDescriptorCount();
    std::vector<pid_t> pids;
    {
        // Three states meet the destructors at the end of the block: still running, probably ended
        // but not waited for, and already reaped.
        ChildProcess running({"sleep", "30"}, pipedInput());
        pids.push_back(running.pid());
        ChildProcess exited({"true"});
        pids.push_back(exited.pid());
        ChildProcess waited({"true"});
        pids.push_back(waited.pid());
        EXPECT_TRUE(waited.waitForExit(20s));
        std::this_thread::sleep_for(50ms);  // `exited` has most likely ended unreaped by now
    }
    for (pid_t pid : pids) {
        errno = 0;
        // -1 with ECHILD means that the process is no longer our child, so it was reaped. 0 would
        // mean still running, and the pid itself a zombie collected only now.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;
        EXPECT_EQ(errno, ECHILD) << pid;
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ChildProcessTest, WritingToAGoneReaderIsAnErrorNotASignal) {
    ChildProcess child({"true"}, pipedInput());
    ASSERT_TRUE(child.waitForExit(20s));
    // SIGPIPE would by default kill the test process, so merely reaching the checks below shows
    // that the failure came back as an error.
    auto broken = errorOf([&] { child.writeStdin(QByteArray(1'000'000, 'x')); });
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->code(), EPIPE);

    child.closeStdin();
    // A second close must do nothing. A write after closing gives EBADF, unlike the EPIPE for a
    // reader that has gone.
    child.closeStdin();
    auto closed = errorOf([&] { child.writeStdin("late"); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code(), EBADF);

    // A child that stops reading early still yields what it wrote.
    auto result = ChildProcess::run({"sh", "-c", "head -c 5; exit 0"}, {}, 20s, QByteArray(2'000'000, 'y'));
    // Far more input was offered than head and the pipe take, so run has to accept the broken
    // input pipe and still return output and status.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "yyyyy");
}

TEST(ChildProcessTest, ConcurrentWritersNeverInterleaveTheirWrites) {
    ChildProcess child({"cat"}, pipedInput());
    QByteArray collected;
    // The reader must run while the writers do. cat sends back 4 * 100 * 20,001 = 8,000,400 bytes,
    // more than the pipes hold, so without a reader cat and then the writers would block.
    std::thread reader([&] {
        for (;;) {
            ChildProcess::Chunk chunk = child.read(Stream::standardOutput);
            if (chunk.endOfFile) {
                return;
            }
            collected += chunk.data;
        }
    });
    constexpr int linesPerWriter = 100;
    constexpr int lineLength = 20'000;  // well past the size the kernel writes atomically
    std::vector<std::thread> writers;
    for (char letter : {'a', 'b', 'c', 'd'}) {
        writers.emplace_back([&, letter] {
            QByteArray line(lineLength, letter);
            line.append('\n');
            for (int i = 0; i < linesPerWriter; ++i) {
                child.writeStdin(line);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Must follow the joins, or a writer could meet a closed pipe. Without it cat would never see
    // end of input and the reader would wait forever.
    child.closeStdin();
    reader.join();
    ASSERT_TRUE(child.waitForExit(20s));

    std::map<char, int> counts;
    for (const QByteArray& line : collected.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        ASSERT_EQ(line.size(), lineLength);
        // A line mixed from two writers has either a wrong length or a second letter in it.
        ASSERT_EQ(line.count(line[0]), lineLength) << "interleaved line";
        ++counts[line[0]];
    }
    EXPECT_EQ(counts, (std::map<char, int>{{'a', 100}, {'b', 100}, {'c', 100}, {'d', 100}}));
}

TEST(ChildProcessTest, OtherDescriptorsDoNotLeakIntoTheChild) {
    int source = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(source, 0);
    // F_DUPFD takes the lowest free number from 60 up and leaves close-on-exec off in the copy.
    // The high number keeps it apart from descriptors the shell opens itself.
    int leaked = ::fcntl(source, F_DUPFD, 60);
    ::close(source);
    ASSERT_GE(leaked, 60);
    QString script = QStringLiteral("test -e /proc/$$/fd/%1 && echo open || echo closed").arg(leaked);
    auto result = ChildProcess::run({"sh", "-c", script}, {}, 20s);
    ::close(leaked);
    EXPECT_EQ(result.standardOutput, "closed\n");
}

TEST(ChildProcessTest, IgnoredSigpipeIsNotPassedOnToChildren) {
    // Reads the hexadecimal mask after "SigIgn:", in which signal n has bit n - 1. SIGPIPE is 13,
    // so its bit is 0x1000. Without such a line the result is all ones, which makes the check on
    // the child fail instead of passing for lack of data.
    auto ignoredMask = [](const QByteArray& status) {
        for (const QByteArray& line : status.split('\n')) {
            if (line.startsWith("SigIgn:")) {
                return line.mid(7).trimmed().toULongLong(nullptr, 16);
            }
        }
        return ~0ULL;
    };
    const unsigned long long sigpipeBit = 1ULL << (SIGPIPE - 1);
    // Ignored signals stay ignored across exec, unlike handled ones, so the child would inherit
    // this unless it is reset before the program starts.
    ignoreSigpipe();
    std::ifstream own("/proc/self/status");
    QByteArray ownStatus = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(own), {}));
    auto child = ChildProcess::run({"sh", "-c", "cat /proc/$$/status"}, {}, 20s);
    std::signal(SIGPIPE, SIG_DFL);
    // Confirms the precondition: SIGPIPE really was ignored here when the child started.
    EXPECT_NE(ignoredMask(ownStatus) & sigpipeBit, 0u);
    EXPECT_EQ(ignoredMask(child.standardOutput) & sigpipeBit, 0u);
}

}  // namespace
}  // namespace lumeret
