/*
 * Starts a program with posix_spawn, exchanges bytes with it over non-blocking pipes and reaps it.
 * The constructor checks the strings, opens the redirections and only then spawns, so a failed
 * step leaves no child behind. Each pipe has its own mutex, while the process id and the exit
 * status sit under a separate state mutex, so a signal need not wait for a transfer. Waiting goes
 * through tryReap, whose record exitCode and terminationSignal read later. The static run chains
 * construction, communicate and waitForExit, and kills the child when time runs out.
 */
#include "platform/ChildProcess.h"

#include "platform/NativeError.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace lumeret {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound of a single read, and of a single write in communicate.
constexpr size_t chunkSize = 64 * 1024;

// Owns one descriptor until released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    // The source is left at -1, so only one of the two objects closes the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it; closing becomes the caller's duty.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// strerror answers in the locale's encoding, hence fromLocal8Bit.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The child's ends must not sit on 0, 1 or 2, or the dup2 onto a standard stream could clobber
// another redirection (and a dup2 onto itself would keep close-on-exec).
UniqueFd aboveStandardStreams(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    // Picks the lowest free number from 3 up and closes the old one when `fd` goes out of scope.
    // If this process runs with standard input closed, open may return 0, which moves to 3 when
    // that is free.
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        throw NativeError::posix(errno);
    }
    return UniqueFd(moved);
}

// The flag belongs to the open file description. The two ends of a pipe have separate ones, so
// making our end non-blocking leaves the child's end blocking, as ordinary programs expect.
void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw NativeError::posix(errno);
    }
}

// Fixing the end point once keeps retries after EINTR or partial progress from starting the
// time-out afresh.
std::optional<Clock::time_point> deadlineFor(ChildProcess::Timeout timeout) {
    if (!timeout) {
        return std::nullopt;
    }
    return Clock::now() + *timeout;
}

// Milliseconds for poll: -1 without a deadline, rounded up so a wait never ends early.
int pollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    // With 0.3 ms left this gives 1. A deadline 5 ms past would give -5, which poll takes as no
    // limit at all, so the clamp turns it into 0.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
}

// The system takes C strings, so a NUL inside would silently cut the text short.
bool hasNul(const QString& text) {
    return text.contains(QChar(u'\0'));
}

// Blocks SIGPIPE for this thread while writing, so a gone reader shows up as EPIPE even when the
// program has not ignored SIGPIPE; a signal raised here is consumed before unblocking.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE already pending before we started is not ours to consume, so the destructor
        // leaves it alone.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeGuard() {
        if (raised_ && !wasPending_) {
            // A zero time-out makes sigtimedwait return at once when nothing is pending; only an
            // interruption repeats it.
            timespec zero{};
            while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        // Restores the earlier mask instead of unblocking, so a caller that had SIGPIPE blocked
        // keeps it blocked. This must follow the consuming above, or the signal would be delivered
        // here.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void noteBrokenPipe() { raised_ = true; }

private:
    sigset_t set_;
    sigset_t old_;
    bool wasPending_ = false;
    bool raised_ = false;
};

// The flags record which initialisations succeeded, so an exception between the two destroys just
// what exists.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actionsReady = false;
    bool attributesReady = false;
    ~SpawnResources() {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// The posix_spawn family returns its error number directly instead of setting errno.
void check(int result, const QString& program) {
    if (result != 0) {
        throw NativeError::posix(result, QStringLiteral("Could not start %1: %2").arg(program, errnoText(result)));
    }
}

}  // namespace

// A constructor that throws never runs the destructor. Until the spawn has succeeded, everything
// opened is therefore held by locals that clean up after themselves, and the members are filled in
// last.
ChildProcess::ChildProcess(const QStringList& arguments, const Options& options) {
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        throw NativeError::posix(EINVAL, QStringLiteral("No program was given to start."));
    }
    const QString program = arguments.first();
    for (const QString& argument : arguments) {
        if (hasNul(argument)) {
            throw NativeError::posix(EINVAL, QStringLiteral("Could not start %1: an argument contains a NUL character.").arg(program));
        }
    }

    // Argument vector and environment, built before anything is opened.
    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(arguments.size());
    // The program is a path and takes Qt's file name encoding; the other arguments go as UTF-8.
    argumentBytes.push_back(QFile::encodeName(program));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        argumentBytes.push_back(arguments[i].toUtf8());
    }
    // These pointers refer into argumentBytes, which must stay alive and unchanged until the spawn
    // call returns. The same holds for envp and environmentBytes.
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes) {
        argv.push_back(bytes.data());
    }
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) {
        // An equals sign in a name would shift the split: name "A=B" with value "C" would reach
        // the child as A set to "B=C".
        if (it.key().isEmpty() || it.key().contains(u'=') || hasNul(it.key()) || hasNul(it.value())) {
            throw NativeError::posix(EINVAL, QStringLiteral("Could not start %1: the environment variable name \"%2\" is not valid.")
                                                 .arg(program, it.key()));
        }
    }
    if (options.inheritEnvironment) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            QByteArray line(*entry);
            qsizetype equals = line.indexOf('=');
            // An entry without an equals sign counts as a name in full.
            QString name = QString::fromUtf8(equals < 0 ? line : line.left(equals));
            // Overridden names are skipped here and added below, so the child does not get two
            // entries for one name, where which one wins would depend on the child's lookup.
            if (!options.environment.contains(name)) {
                environmentBytes.push_back(line);
            }
        }
    }
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) {
        environmentBytes.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    }
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes) {
        envp.push_back(bytes.data());
    }
    envp.push_back(nullptr);

    QByteArray workingDirectory;
    if (!options.workingDirectory.isEmpty()) {
        workingDirectory = QFile::encodeName(options.workingDirectory);
        struct stat info {};
        // Checked ahead of the spawn, whose ENOENT could mean either the program or the folder;
        // here the message can name the folder.
        if (::stat(workingDirectory.constData(), &info) != 0) {
            // Saved first, since building the message may change errno.
            int error = errno;
            throw NativeError::posix(error, QStringLiteral("Could not start %1: the working directory %2 cannot be used: %3")
                                                .arg(program, options.workingDirectory, errnoText(error)));
        }
        if (!S_ISDIR(info.st_mode)) {
            throw NativeError::posix(ENOTDIR, QStringLiteral("Could not start %1: %2 is not a folder.")
                                                  .arg(program, options.workingDirectory));
        }
    }

    // The three standard streams: the child's end of each, and our end of each pipe.
    const Stdio* redirections[3] = {&options.standardInput, &options.standardOutput, &options.standardError};
    const char* streamNames[3] = {"standard input", "standard output", "standard error"};
    // Our copies of the child's ends close when the constructor returns. That matters for the
    // output pipes: while we held a write end ourselves, reading would never reach the end of
    // file.
    UniqueFd childEnds[3];
    UniqueFd parentEnds[3];
    for (int stream = 0; stream < 3; ++stream) {
        const Stdio& stdio = *redirections[stream];
        bool isInput = stream == 0;
        switch (stdio.kind) {
        case Stdio::Kind::inherit:
            break;
        case Stdio::Kind::null: {
            // Opened for both directions, so the same code serves input and output streams.
            UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (fd.get() < 0) {
                throw NativeError::posix(errno);
            }
            childEnds[stream] = aboveStandardStreams(std::move(fd));
            break;
        }
        case Stdio::Kind::file: {
            QByteArray path = QFile::encodeName(stdio.path);
            // Output files are created with mode 0666 less the umask. A relative path is resolved
            // here, from this process's working directory, not from the child's.
            int flags = isInput ? O_RDONLY : (O_WRONLY | O_CREAT | (stdio.append ? O_APPEND : O_TRUNC));
            UniqueFd fd(::open(path.constData(), flags | O_CLOEXEC, 0666));
            if (fd.get() < 0) {
                int error = errno;
                QString message = QStringLiteral("Could not open %1 as the %2 of %3: %4")
                                      .arg(stdio.path, QString::fromLatin1(streamNames[stream]), program, errnoText(error));
                throw isInput ? NativeError::fileRead(error, message) : NativeError::fileWrite(error, message);
            }
            childEnds[stream] = aboveStandardStreams(std::move(fd));
            break;
        }
        case Stdio::Kind::pipe: {
            int fds[2];
            // Setting close-on-exec in the same call leaves no gap in which another thread could
            // start a process that inherits these ends and holds the pipe open.
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                throw NativeError::posix(errno);
            }
            // Both ends get an owner before anything else can throw.
            UniqueFd readEnd(fds[0]);
            UniqueFd writeEnd(fds[1]);
            // fds[0] is the reading end. For standard input the child reads and we write; for the
            // outputs it is the other way round.
            childEnds[stream] = aboveStandardStreams(isInput ? std::move(readEnd) : std::move(writeEnd));
            parentEnds[stream] = isInput ? std::move(writeEnd) : std::move(readEnd);
            // The time-outs depend on this: a blocking read or write could hang past the deadline,
            // and draining one pipe would stall the others.
            setNonBlocking(parentEnds[stream].get());
            break;
        }
        }
    }

    SpawnResources spawn;
    check(posix_spawn_file_actions_init(&spawn.actions), program);
    spawn.actionsReady = true;
    check(posix_spawnattr_init(&spawn.attributes), program);
    spawn.attributesReady = true;
    // An inherited stream has no child end and gets no action. Actions run in the order they are
    // added, so these copies must come before the closing of descriptors from 3 up, which takes
    // away their sources.
    for (int stream = 0; stream < 3; ++stream) {
        if (childEnds[stream].get() >= 0) {
            check(posix_spawn_file_actions_adddup2(&spawn.actions, childEnds[stream].get(), stream), program);
        }
    }
    if (!workingDirectory.isEmpty()) {
        check(posix_spawn_file_actions_addchdir_np(&spawn.actions, workingDirectory.constData()), program);
    }
    // Descriptors someone opened without close-on-exec must not leak into the child either.
    check(posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3), program);

    // An ignored SIGPIPE (ignoreSigpipe) would otherwise carry over into the child; so would a
    // signal mask of the calling thread.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    check(posix_spawnattr_setsigdefault(&spawn.attributes, &defaults), program);
    check(posix_spawnattr_setsigmask(&spawn.attributes, &emptyMask), program);
    // Without these flags the default signals and the mask set above would be ignored.
    check(posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), program);

    pid_t pid = -1;
    // "tool" is searched for in PATH, while "./tool" and "bin/tool" are used as paths.
    bool searchPath = !program.contains(u'/');
    int result = searchPath ? posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data())
                            : posix_spawn(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data());
    check(result, program);

    // Nothing from here on throws, so a started child always ends up with an object whose
    // destructor reaps it.
    pid_ = pid;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: waits then poll
    if (pidfd_ >= 0) {
        ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
    }
    stdin_.fd = parentEnds[0].release();
    // Kept apart from the descriptor, which goes back to -1 on closing: a read after the end then
    // reports end of file, while a stream that never was a pipe gives EBADF.
    stdin_.isPipe = options.standardInput.kind == Stdio::Kind::pipe;
    stdout_.fd = parentEnds[1].release();
    stdout_.isPipe = options.standardOutput.kind == Stdio::Kind::pipe;
    stderr_.fd = parentEnds[2].release();
    stderr_.isPipe = options.standardError.kind == Stdio::Kind::pipe;
}

ChildProcess::~ChildProcess() {
    sendSignal(SIGKILL);
    // A killed child normally goes at once; one stuck in the kernel is left to a reaper thread.
    if (!waitForExit(std::chrono::seconds(2))) {
        // Taken only now, because waitForExit locks the same non-recursive mutex.
        std::lock_guard lock(stateMutex_);
        if (!reaped_) {
            // The reaper holds only the process id, which stays ours until it is reaped, so it may
            // outlive this object and even the program's static state.
            pid_t pid = pid_;
            try {
                std::thread([pid] {
                    pthread_setname_np(pthread_self(), "lumeret.reaper");
                    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
                // The thread now owns the reaping, so this object must not signal or wait for the
                // id again.
                reaped_ = true;
            } catch (const std::system_error&) {
                // No thread to spare: the child stays a zombie until we exit rather than aborting here.
            }
        }
    }
    // The pipe mutexes are not taken: no other thread may still be using an object that is being
    // destroyed.
    closePipe(stdin_);
    closePipe(stdout_);
    closePipe(stderr_);
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

// Apart from the destructor, callers hold the pipe's mutex. The -1 makes a second call harmless,
// where closing the old number again could hit an unrelated descriptor.
void ChildProcess::closePipe(Pipe& pipe) {
    if (pipe.fd >= 0) {
        ::close(pipe.fd);
        pipe.fd = -1;
    }
}

void ChildProcess::writeStdin(const QByteArray& data) {
    // Held for the whole transfer, including waits for room, so a closeStdin from another thread
    // waits until the write has finished or failed.
    std::lock_guard lock(stdin_.mutex);
    if (stdin_.fd < 0) {
        throw NativeError::posix(EBADF, QStringLiteral("The child's standard input is not an open pipe."));
    }
    SigpipeGuard guard;
    const char* bytes = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0) {
        ssize_t written = ::write(stdin_.fd, bytes, left);
        if (written > 0) {
            // A pipe may take only part: if 65,536 of 100,000 bytes go in, the loop carries on
            // with the remaining 34,464.
            bytes += written;
            left -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            pollfd entry{stdin_.fd, POLLOUT, 0};
            ::poll(&entry, 1, -1);  // POLLERR when the reader goes: the next write reports EPIPE
            continue;
        }
        // A write that returns 0 sets no errno, so it is reported as EIO.
        int error = written < 0 ? errno : EIO;
        if (error == EPIPE) {
            guard.noteBrokenPipe();
        }
        throw NativeError::posix(error);
    }
}

void ChildProcess::closeStdin() {
    std::lock_guard lock(stdin_.mutex);
    closePipe(stdin_);
}

ChildProcess::Chunk ChildProcess::read(Stream stream, Timeout timeout) {
    Pipe& pipe = stream == Stream::standardOutput ? stdout_ : stderr_;
    std::lock_guard lock(pipe.mutex);
    if (!pipe.isPipe) {
        throw NativeError::posix(EBADF, QStringLiteral("That output of the child is not a pipe."));
    }
    // The time-out starts once the mutex is held; waiting for another reader does not count
    // towards it.
    auto deadline = deadlineFor(timeout);
    for (;;) {
        if (pipe.fd < 0) {
            return {{}, true};
        }
        QByteArray buffer(chunkSize, Qt::Uninitialized);
        // Reading comes before polling, so a zero time-out still returns bytes that are already
        // there.
        ssize_t count = ::read(pipe.fd, buffer.data(), chunkSize);
        if (count > 0) {
            buffer.truncate(count);
            return {buffer, false};
        }
        if (count == 0) {
            // Later calls find the closed descriptor and report the end again.
            closePipe(pipe);
            return {{}, true};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            throw NativeError::posix(errno);
        }
        pollfd entry{pipe.fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, pollTimeout(deadline));
        if (ready == 0) {
            return {{}, false};
        }
        // Readiness, a hang-up and EINTR all lead back to the read, which tells data from end of
        // file.
        if (ready < 0 && errno != EINTR) {
            throw NativeError::posix(errno);
        }
    }
}

ChildProcess::Output ChildProcess::communicate(const QByteArray& input, Timeout timeout) {
    // Takes all three mutexes without risk of deadlock and keeps them until the return, so other
    // transfers on this object wait meanwhile.
    std::scoped_lock lock(stdin_.mutex, stdout_.mutex, stderr_.mutex);
    auto deadline = deadlineFor(timeout);
    Output output;
    if (!input.isEmpty() && stdin_.fd < 0) {
        throw NativeError::posix(EBADF, QStringLiteral("The child's standard input is not an open pipe."));
    }
    // Closing at once lets a child that reads its input see the end instead of waiting for more.
    if (input.isEmpty()) {
        closePipe(stdin_);
    }
    SigpipeGuard guard;
    qsizetype written = 0;
    QByteArray buffer(chunkSize, Qt::Uninitialized);

    // Empties a pipe until it would block or ends; in the latter case the pipe is closed and drops
    // out of the next poll.
    auto drain = [&](Pipe& pipe, QByteArray& into) {
        for (;;) {
            ssize_t count = ::read(pipe.fd, buffer.data(), chunkSize);
            if (count > 0) {
                into.append(buffer.constData(), count);
                continue;
            }
            if (count == 0) {
                closePipe(pipe);
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return;
            }
            throw NativeError::posix(errno);
        }
    };

    for (;;) {
        // Rebuilt each round because pipes close along the way; the same index in both arrays
        // means the same pipe.
        pollfd entries[3];
        Pipe* pipes[3];
        nfds_t count = 0;
        if (stdin_.fd >= 0) {
            entries[count] = {stdin_.fd, POLLOUT, 0};
            pipes[count++] = &stdin_;
        }
        if (stdout_.fd >= 0) {
            entries[count] = {stdout_.fd, POLLIN, 0};
            pipes[count++] = &stdout_;
        }
        if (stderr_.fd >= 0) {
            entries[count] = {stderr_.fd, POLLIN, 0};
            pipes[count++] = &stderr_;
        }
        // All pipes are finished, but the child itself may still be running; waitForExit settles
        // that.
        if (count == 0) {
            break;
        }
        int ready = ::poll(entries, count, pollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::posix(errno);
        }
        // What was read so far is returned, and pipes not yet finished stay open.
        if (ready == 0) {
            output.complete = false;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Error and hang-up bits count as well: only the read or write that follows reveals
            // the end of file or EPIPE.
            if (entries[i].revents == 0) {
                continue;
            }
            if (pipes[i] == &stdin_) {
                // One write per round, so the outputs get their turn in between. An input of
                // 150,000 bytes goes out as 65,536, 65,536 and 18,928 when each write is taken in
                // full.
                qsizetype chunk = std::min<qsizetype>(input.size() - written, chunkSize);
                ssize_t sent = ::write(stdin_.fd, input.constData() + written, static_cast<size_t>(chunk));
                if (sent > 0) {
                    written += sent;
                    if (written == input.size()) {
                        closePipe(stdin_);
                    }
                } else if (sent < 0 && errno == EPIPE) {
                    // The child stopped reading; what it wrote still counts.
                    guard.noteBrokenPipe();
                    closePipe(stdin_);
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    // EAGAIN and EINTR do not get here: the next round tries again from the same
                    // offset.
                    throw NativeError::posix(errno);
                }
            } else {
                drain(*pipes[i], pipes[i] == &stdout_ ? output.standardOutput : output.standardError);
            }
        }
    }
    return output;
}

// Asks without blocking whether the child has ended, and records its status the one time the
// system hands it out. Holding the state mutex keeps sendSignal from using the id while it is
// being released.
bool ChildProcess::tryReap() {
    std::lock_guard lock(stateMutex_);
    if (reaped_) {
        return true;
    }
    int status = 0;
    pid_t result;
    do {
        // With WNOHANG the result is 0 while the child runs, which falls through to false.
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        reaped_ = true;
        statusKnown_ = true;
        status_ = status;
        return true;
    }
    if (result < 0 && errno == ECHILD) {
        // Reaped behind our back (SIGCHLD ignored): it has ended, how is unknown.
        reaped_ = true;
        // statusKnown_ stays false, so exitCode and terminationSignal both return nothing.
        return true;
    }
    return false;
}

bool ChildProcess::waitForExit(Timeout timeout) {
    auto deadline = deadlineFor(timeout);
    for (;;) {
        // Asked before the time is checked, so a zero time-out works as a plain query and a child
        // that ends during the last wait is still noticed.
        if (tryReap()) {
            return true;
        }
        int wait = pollTimeout(deadline);
        if (wait == 0) {
            return false;
        }
        if (pidfd_ >= 0) {
            // A process descriptor becomes readable when its process ends. The result of the poll
            // is not needed, since tryReap decides.
            pollfd entry{pidfd_, POLLIN, 0};
            ::poll(&entry, 1, wait);
        } else {
            // Without a process descriptor the wait goes in slices of at most 10 ms: with 25 ms
            // left, about 10, 10 and 5.
            int slice = wait < 0 ? 10 : std::min(wait, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

// Not a pure query: it reaps a child that has ended, after which its exit code can be read.
bool ChildProcess::isRunning() {
    return !tryReap();
}

// Does not look for the end itself: the value appears once waitForExit or isRunning has reaped the
// child. Only the low eight bits survive, so a child calling exit(256) shows 0.
std::optional<int> ChildProcess::exitCode() const {
    std::lock_guard lock(stateMutex_);
    if (reaped_ && statusKnown_ && WIFEXITED(status_)) {
        return WEXITSTATUS(status_);
    }
    return std::nullopt;
}

// Set only when a signal ended the child, for example 9 after SIGKILL; a child that exits by
// itself has an exit code instead.
std::optional<int> ChildProcess::terminationSignal() const {
    std::lock_guard lock(stateMutex_);
    if (reaped_ && statusKnown_ && WIFSIGNALED(status_)) {
        return WTERMSIG(status_);
    }
    return std::nullopt;
}

void ChildProcess::sendSignal(int signalNumber) {
    // Under the state lock, so the process id cannot be reaped and reused in between.
    std::lock_guard lock(stateMutex_);
    if (!reaped_) {
        ::kill(pid_, signalNumber);
    }
}

// The child may catch or ignore SIGTERM, so returning from here does not mean it will end.
void ChildProcess::terminate() {
    sendSignal(SIGTERM);
}

// Only sends the signal; the child is reaped by a later wait or by the destructor.
void ChildProcess::kill() {
    sendSignal(SIGKILL);
}

ChildProcess::Result ChildProcess::run(const QStringList& arguments, const Options& options, Timeout timeout,
                                       const QByteArray& input) {
    Options effective = options;
    // Input needs a pipe, so it replaces whatever standard input the caller's options chose.
    if (!input.isEmpty()) {
        effective.standardInput = Stdio::pipe();
    }
    auto deadline = deadlineFor(timeout);
    ChildProcess child(arguments, effective);
    Output output = child.communicate(input, timeout);
    Result result;
    bool ended = false;
    if (output.complete) {
        // Stays empty, meaning no limit, when the caller gave no time-out. With 1000 ms given and
        // 700 ms used, 300 ms remain for the exit; an overrun becomes zero, which still checks
        // once.
        Timeout left;
        if (deadline) {
            left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                            std::chrono::milliseconds::zero());
        }
        ended = child.waitForExit(left);
    }
    if (!ended) {
        // The wait without a limit reaps the child, so its status is known below. A child that
        // ended by itself just before the signal keeps its own exit code, although timedOut is
        // true.
        child.kill();
        child.waitForExit();
        result.timedOut = true;
    }
    result.exitCode = child.exitCode();
    result.signal = child.terminationSignal();
    result.standardOutput = std::move(output.standardOutput);
    result.standardError = std::move(output.standardError);
    return result;
}

}  // namespace lumeret
