#include "AppTestSupport.h"

#include "support/EventPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <unistd.h>

namespace lumeret::apptest {

namespace {

std::filesystem::path makePrivateHome() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("lumeret-app-test-" + std::to_string(::getpid()));
    for (const char* folder : {"config", "data", "cache"}) {
        std::filesystem::create_directories(home / folder);
    }
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(privateHome(), ignored);
    });
    return home;
}

// Before main: preferences and storage of this process live in the private home.
const std::filesystem::path& home = privateHome();

std::vector<std::filesystem::path> sortedFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".jsonl") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

DiagnosticDetails detailsOf(const QByteArray& line) {
    DiagnosticDetails details;
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        details.insert(it.key(), it.value().toString());
    }
    return details;
}

std::filesystem::path storeRoot(const std::filesystem::path& dataRoot) {
    return dataRoot / "Application Support" / "Diagnostics-v2";
}

}  // namespace

const std::filesystem::path& privateHome() {
    static const std::filesystem::path path = makePrivateHome();
    return path;
}

namespace {

ChildProcess::Options lumeretOptions(const std::filesystem::path& homeFolder, const QMap<QString, QString>& environment) {
    ChildProcess::Options options;
    options.environment = {
        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
        {QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((homeFolder / "config").string())},
        {QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((homeFolder / "data").string())},
        {QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((homeFolder / "cache").string())},
        {QStringLiteral("LUMERET_AUDIO_OUTPUT"), QStringLiteral("null")},
        {QStringLiteral("LUMERET_STARTUP_TRACE"), QStringLiteral("1")},
    };
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        options.environment.insert(it.key(), it.value());
    }
    return options;
}

}  // namespace

ChildProcess::Result runLumeret(const QStringList& arguments, const std::filesystem::path& homeFolder,
                                const QMap<QString, QString>& environment, const QStringList& launcher) {
    QStringList command = launcher;
    command << QStringLiteral(LUMERET_APP_BINARY);
    command << arguments;
    return ChildProcess::run(command, lumeretOptions(homeFolder, environment), std::chrono::seconds(60));
}

std::unique_ptr<ChildProcess> startLumeret(const QStringList& arguments, const std::filesystem::path& homeFolder,
                                           const QMap<QString, QString>& environment) {
    ChildProcess::Options options = lumeretOptions(homeFolder, environment);
    options.standardOutput = ChildProcessStdio::null();
    options.standardError = ChildProcessStdio::null();
    return std::make_unique<ChildProcess>(QStringList{QStringLiteral(LUMERET_APP_BINARY)} + arguments, options);
}

std::unique_ptr<ChildProcess> startLumeret(const QStringList& arguments, const std::filesystem::path& homeFolder,
                                           const QMap<QString, QString>& environment, const QStringList& launcher,
                                           const std::filesystem::path& errors) {
    ChildProcess::Options options = lumeretOptions(homeFolder, environment);
    options.standardOutput = ChildProcessStdio::null();
    options.standardError = ChildProcessStdio::file(QString::fromStdString(errors.string()));
    return std::make_unique<ChildProcess>(launcher + QStringList{QStringLiteral(LUMERET_APP_BINARY)} + arguments, options);
}

std::vector<DiagnosticDetails> storedEvents(const std::filesystem::path& dataRoot) {
    // An essential event is kept in both streams; the launch and sequence number identify it.
    std::map<std::pair<QString, qint64>, DiagnosticDetails> bySequence;
    for (const char* stream : {"essential", "activity"}) {
        for (const auto& file : sortedFiles(storeRoot(dataRoot) / stream)) {
            for (const QByteArray& line : fileBytes(file).split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    const DiagnosticDetails details = detailsOf(line);
                    bySequence[{details.value("session_id"), details.value("sequence").toLongLong()}] = details;
                }
            }
        }
    }
    std::vector<DiagnosticDetails> events;
    for (auto& [key, details] : bySequence) {
        events.push_back(std::move(details));
    }
    return events;
}

DiagnosticDetails sessionMarker(const std::filesystem::path& dataRoot) {
    return detailsOf(fileBytes(storeRoot(dataRoot) / "session-marker.json"));
}

QStringList traceLabels(const std::filesystem::path& dataRoot) {
    QStringList labels;
    for (const QByteArray& line : fileBytes(dataRoot / "startup-trace.log").split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3) {
            labels << QString::fromUtf8(parts.at(2));
        }
    }
    return labels;
}

bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    return lumeret::testing::pumpUntil(condition, std::chrono::milliseconds(milliseconds));
}

QByteArray fileBytes(const std::filesystem::path& file) {
    QFile handle(QString::fromStdString(file.string()));
    return handle.open(QIODevice::ReadOnly) ? handle.readAll() : QByteArray();
}

bool listeningIn(const std::filesystem::path& runtime) {
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
        if (entry.path().extension() == ".socket") return true;
    }
    return false;
}

}  // namespace lumeret::apptest
