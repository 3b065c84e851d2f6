#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumeret {

class ChildProcess;

// One running helper program: its pipes and the routing of its event lines to waiting requests.
class PTSLHelperConnection {
public:
    // A line longer than this without a newline ends the connection.
    static constexpr qsizetype maximumLineBytes = 64 * 1024 * 1024;

    // Starts the helper and waits for its hello. Throws PTSLTransportError unavailable
    // ("launch_failed", "no_hello").
    PTSLHelperConnection(const std::filesystem::path& helper, const QStringList& arguments, double helloTimeout);
    ~PTSLHelperConnection();
    PTSLHelperConnection(const PTSLHelperConnection&) = delete;
    PTSLHelperConnection& operator=(const PTSLHelperConnection&) = delete;

    // Sends one request line and waits for the event with the same id. `deadline` counts from the write.
    nlohmann::json exchange(const QString& id, const QByteArray& line, double deadline,
                            const std::function<bool()>& interrupt);
    void terminate();

    bool isAlive() const;
    bool isRunning() const;
    pid_t processIdentifier() const;
    double launchMilliseconds() const { return launchMilliseconds_; }

    // The launch plan as one list: the program first.
    static QStringList launchCommand(const std::filesystem::path& helper, const QStringList& arguments);

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable signal;
        int wakeups = 0;
        std::optional<nlohmann::json> message;
        bool lost = false;
    };

    void readOutput();
    void drainErrors();
    void receive(const QByteArray& chunk);
    void end();
    bool write(const QByteArray& bytes);
    void cancel(const QString& id, const std::shared_ptr<Pending>& waiter);
    static bool wait(const std::shared_ptr<Pending>& waiter, double seconds);

    std::shared_ptr<ChildProcess> process_;
    mutable std::mutex lock_;
    std::map<QString, std::shared_ptr<Pending>> pending_;
    QByteArray buffer_;
    bool alive_ = true;
    std::mutex helloMutex_;
    std::condition_variable helloSignal_;
    int hellos_ = 0;
    double launchMilliseconds_ = 0;
    std::thread outputReader_;
    std::thread errorReader_;
};

namespace PTSLHelperLaunchPlan {
// Reads a universal (fat) Mach-O header: true when it lists an ARM64 slice.
bool hasARM64Slice(const QByteArray& bytes);
bool hasARM64Slice(const std::filesystem::path& file);
// The program to run and its arguments: a translated process starts a helper with an ARM64 slice through
// "/usr/bin/arch -arm64", anything else starts the helper file itself. Every argument stays one argument.
std::pair<std::filesystem::path, QStringList> launch(const std::filesystem::path& helper,
                                                     const QStringList& arguments, bool translated);
// Whether this process runs under binary translation: never here.
constexpr bool runsTranslated = false;
}  // namespace PTSLHelperLaunchPlan

}  // namespace lumeret
