#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumeret {

class PTSLHelperConnection;

// One request for the helper, converted from a ptslcmd argument vector.
struct PTSLHelperRequest {
    struct Command {
        QString name;
        QString jsonRequest;
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> commands;
    QString sessionID;
    bool fromFile = false;

    bool operator==(const PTSLHelperRequest&) const = default;

    // None for a vector in any other form, or an unreadable batch file.
    static std::optional<PTSLHelperRequest> fromArguments(const QStringList& arguments);
    QByteArray line(const QString& id, double timeout) const;
    bool isReadOnly() const;
    QString diagnosticCommand() const;
};

// A decoded result event of the helper.
struct PTSLHelperReply {
    enum class Outcome { completed, cancelled, timeout };
    Outcome outcome = Outcome::completed;
    bool sent = true;
    int32_t exitCode = 1;
    QString standardOutput;
    QString standardError;
    double helperMilliseconds = 0;
    bool clientCreated = false;
    double connectMilliseconds = 0;

    static std::optional<PTSLHelperReply> decode(const nlohmann::json& object);
};

// The process-wide owner of at most one helper connection.
class PTSLPersistentTransport {
public:
    static PTSLPersistentTransport& shared();

    // "mervane-ptsl-helper" beside ptslcmd when it is an executable file.
    static std::optional<std::filesystem::path> helperURL(const std::filesystem::path& ptslcmd);
    // Why the helper must not be started, or empty: it and its folder belong to us or to root and
    // nobody else may write them, else anybody who could swap the file would run as us.
    static QString helperRefusal(const std::filesystem::path& helper);

    PTSLHelperReply execute(const PTSLHelperRequest& request, const std::filesystem::path& helper, double timeout,
                            const std::function<bool()>& interrupt);
    DiagnosticDetails prewarm(const std::filesystem::path& helper);
    void shutdown();
    std::optional<pid_t> runningProcessIdentifier();

    // Checks and tests change these around their runs and put back what they read.
    double helloTimeout();
    void setHelloTimeout(double seconds);
    QStringList helperArguments();
    void setHelperArguments(QStringList arguments);
    void setStartFailureBackoff(double seconds);

private:
    std::pair<std::shared_ptr<PTSLHelperConnection>, bool> liveConnection(const std::filesystem::path& helper);

    std::mutex lock_;
    std::shared_ptr<PTSLHelperConnection> connection_;
    std::optional<std::filesystem::path> connectionHelper_;
    std::optional<std::chrono::steady_clock::time_point> lastStartFailure_;
    double startFailureBackoff_ = 30.0;
    double helloTimeout_ = 5.0;
    QStringList helperArguments_;
};

}  // namespace lumeret
