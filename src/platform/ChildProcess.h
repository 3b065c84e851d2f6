#pragma once

#include "platform/ProcessSignals.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace lumeret {

// Where one of the child's standard streams goes.
struct ChildProcessStdio {
    enum class Kind { pipe, file, null, inherit };
    Kind kind = Kind::null;
    QString path;         // file only
    bool append = false;  // file only, output streams

    static ChildProcessStdio pipe() { return {Kind::pipe, {}, false}; }
    static ChildProcessStdio null() { return {Kind::null, {}, false}; }
    static ChildProcessStdio inherit() { return {Kind::inherit, {}, false}; }
    // Output files are created when missing and truncated unless `append`.
    static ChildProcessStdio file(const QString& path, bool append = false) { return {Kind::file, path, append}; }
};

struct ChildProcessOptions {
    // Empty: this process's working directory. A relative executable path containing a slash
    // is resolved from the child's working directory.
    QString workingDirectory;
    // Inheriting, `environment` is laid over this process's environment; otherwise it is the
    // child's whole environment.
    bool inheritEnvironment = true;
    QMap<QString, QString> environment;
    ChildProcessStdio standardInput = ChildProcessStdio::null();
    ChildProcessStdio standardOutput = ChildProcessStdio::pipe();
    ChildProcessStdio standardError = ChildProcessStdio::pipe();
};

// A child process started from an argument vector. Every member is safe to call from any thread;
// terminate() and kill() never wait for a read or write in progress. The child is always reaped:
// destroying the object while the child runs kills it (SIGKILL) and reaps it.
class ChildProcess {
public:
    using Timeout = std::optional<std::chrono::milliseconds>;  // none: no limit

    using Stdio = ChildProcessStdio;
    using Options = ChildProcessOptions;

    enum class Stream { standardOutput, standardError };

    struct Chunk {
        QByteArray data;
        bool endOfFile = false;  // no data and no end of file: the wait timed out
    };

    struct Output {
        QByteArray standardOutput;
        QByteArray standardError;
        bool complete = true;  // false: the time-out came before the end of both pipes
    };

    struct Result {
        std::optional<int> exitCode;  // when the child exited
        std::optional<int> signal;    // when a signal ended it
        bool timedOut = false;        // it was killed at the time-out
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // Starts arguments[0], looked up in this process's PATH when it has no slash. Throws NativeError:
    // the POSIX error of the start (ENOENT for a missing executable or working directory, EACCES for
    // one that may not be run, EINVAL for an empty vector or a NUL inside a string), or a file error
    // when a redirection file cannot be opened.
    explicit ChildProcess(const QStringList& arguments, const Options& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `data` to the standard input pipe; concurrent writes never interleave. Throws
    // NativeError EPIPE when the child no longer reads it, EBADF when there is no open pipe.
    void writeStdin(const QByteArray& data);
    // Closing an already closed (or absent) pipe does nothing.
    void closeStdin();

    // Waits up to `timeout` for bytes on one output pipe and returns what is there. Throws
    // NativeError EBADF when that stream is not a pipe.
    Chunk read(Stream stream, Timeout timeout = std::nullopt);

    // Writes `input` to standard input and closes it, while reading both output pipes to their end,
    // all at once so that no pipe fills up. A child that stops reading its input early is not an
    // error. Input without a standard input pipe throws NativeError EBADF.
    Output communicate(const QByteArray& input = {}, Timeout timeout = std::nullopt);

    // True when the child has ended (and is reaped) within the time-out.
    bool waitForExit(Timeout timeout = std::nullopt);
    bool isRunning();
    std::optional<int> exitCode() const;
    std::optional<int> terminationSignal() const;

    // Signals are only ever sent to our own unreaped child, never to a reused process id.
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    void sendSignal(int signalNumber);

    // Starts the child, feeds it `input` (standard input becomes a pipe when there is input), collects
    // both outputs and waits for its end. At the time-out the child is killed and the result says so.
    static Result run(const QStringList& arguments, const Options& options = {}, Timeout timeout = std::nullopt,
                      const QByteArray& input = {});

private:
    struct Pipe {
        std::mutex mutex;
        int fd = -1;
        bool isPipe = false;
    };

    bool tryReap();
    static void closePipe(Pipe& pipe);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    mutable std::mutex stateMutex_;
    bool reaped_ = false;
    bool statusKnown_ = false;
    int status_ = 0;
    Pipe stdin_;
    Pipe stdout_;
    Pipe stderr_;
};

}  // namespace lumeret
