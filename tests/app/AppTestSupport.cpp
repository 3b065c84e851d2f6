/*
 * Keeps this test process's settings in a home of its own, starts the program under test, and
 * reads back what it left on disk. The private home is made during static initialisation, so the
 * XDG variables already point there when main begins. The functions that launch the program share
 * one builder for its environment and differ in whether they wait and where the output goes. The
 * readers of the diagnostic store and the trace go through fileBytes, so a missing file reads as
 * an empty result, not as an error.
 */
#include "AppTestSupport.h"

#include "fixtures/JournalledDatabase.h"
#include "support/EventPump.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <map>
#include <cstdlib>
#include <unistd.h>

namespace lumeret::apptest {

namespace {

// The process id in the folder name keeps test programs running side by side apart: process 4321
// gets "lumeret-app-test-4321". The variables are set with overwrite on, so values inherited from
// the user's session do not survive.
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

// A missing folder sets `error` and gives an iterator already at its end, so a stream that was not
// written yields an empty list.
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

// Keeps text values as they are; toString() turns a number, boolean or nested object into an empty
// string. So "sequence":"12" can be read back as 12, while "sequence":12 would come out empty.
// Bytes that are not a JSON object give empty details.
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
    // A function-local static is made by whichever caller comes first, so static initialisers in
    // other sources can use it before `home` above is set.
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
    // Laid over last, so a caller's value replaces the default of the same name: the keyboard
    // tests pass QT_QPA_PLATFORM=xcb and get a real window instead of the offscreen platform.
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        options.environment.insert(it.key(), it.value());
    }
    return options;
}

}  // namespace

ChildProcess::Result runLumeret(const QStringList& arguments, const std::filesystem::path& homeFolder,
                                const QMap<QString, QString>& environment, const QStringList& launcher) {
    // The launcher's words go first, then the program, then its arguments, so the launcher
    // receives the whole program command as its own trailing arguments. An empty launcher leaves
    // the program as the command.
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
    // "activity" is read second, so for an event found in both streams its copy replaces the
    // essential one.
    for (const char* stream : {"essential", "activity"}) {
        for (const auto& file : sortedFiles(storeRoot(dataRoot) / stream)) {
            for (const QByteArray& line : fileBytes(file).split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    const DiagnosticDetails details = detailsOf(line);
                    // The sequence is compared as a number: 9 comes before 10, where text would
                    // put "10" first. Events are grouped by session first, and sessions follow the
                    // order of their id texts.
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
        // A trace line counts when it has exactly three fields, the label being the third. This
        // also drops the empty piece after the final newline; a label containing a space would
        // make a fourth field and be skipped.
        if (parts.size() == 3) {
            labels << QString::fromUtf8(parts.at(2));
        }
    }
    return labels;
}

bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    // Qualified, because plain pumpUntil would find this function itself.
    return lumeret::testing::pumpUntil(condition, std::chrono::milliseconds(milliseconds));
}

QByteArray fileBytes(const std::filesystem::path& file) {
    QFile handle(QString::fromStdString(file.string()));
    // A file that cannot be opened gives the same answer as an empty one; a caller that must tell
    // them apart has to check for the file itself.
    return handle.open(QIODevice::ReadOnly) ? handle.readAll() : QByteArray();
}

bool listeningIn(const std::filesystem::path& runtime) {
    // Judges by the file extension, without connecting. The runtime folder must exist, since this
    // form of the iterator throws when it cannot open it.
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
        if (entry.path().extension() == ".socket") return true;
    }
    return false;
}

// Times are not part of the text, so rewriting a file with the same bytes goes unseen, while a
// changed mode or owner shows.
std::string treeState(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::ostringstream out;
    const auto describe = [&](const fs::path& entry) {
        struct stat info {};
        // lstat describes a link itself, not its target, so a dangling link still gets a full
        // line.
        if (::lstat(entry.c_str(), &info) != 0) {
            out << entry.string() << " missing\n";
            return;
        }
        // The mode is octal and includes the file type, so a regular file with mode 0644 reads
        // 100644. The stream goes back to decimal because the next entry's owner and group use it
        // too.
        out << entry.string() << ' ' << info.st_uid << ':' << info.st_gid << ' ' << std::oct << info.st_mode << std::dec << ' ';
        if (S_ISREG(info.st_mode)) {
            out << QCryptographicHash::hash(fileBytes(entry), QCryptographicHash::Sha256).toHex().toStdString();
        }
        if (S_ISLNK(info.st_mode)) out << fs::read_symlink(entry).string();
        out << '\n';
    };
    describe(path);
    // A link, and what it leads to.
    std::error_code missing;
    // The iterator below does not list its own root, so a linked folder is resolved and described
    // separately. A dangling link sets `missing` and ends with its own line. Links met inside the
    // tree are described but not entered.
    const fs::path tree = fs::is_symlink(path) ? fs::canonical(path, missing) : path;
    if (!missing && fs::is_directory(fs::symlink_status(tree))) {
        if (tree != path) describe(tree);
        for (const auto& entry : fs::recursive_directory_iterator(tree)) describe(entry.path());
    }
    return out.str();
}

QStringList answers(const std::filesystem::path& catalogue, const char* query) {
    sqlite3* connection = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(catalogue.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, query, -1, &statement, nullptr) == SQLITE_OK) {
            // Stops at the first result that is not a row, whether the end or an error, and keeps
            // the rows read so far. A NULL column becomes an empty string.
            while (sqlite3_step(statement) == SQLITE_ROW) {
                rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        }
        // Must come before the close, which refuses while a statement is open. After a failed
        // prepare the statement is null, and finalizing that does nothing.
        sqlite3_finalize(statement);
    }
    // Outside the success branch because SQLite usually hands out a connection even when opening
    // fails, and that one has to be closed too.
    sqlite3_close(connection);
    return rows;
}

QStringList earlierCatalogue(const std::filesystem::path& file) {
    fixtures::writeJournalledDatabase(file,
                                      "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
                                      " is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL);"
                                      "INSERT INTO libraries(name, path) VALUES('Effects', '/effects');",
                                      "INSERT INTO libraries(name, path) VALUES('Foley', '/foley');"
                                      "INSERT INTO libraries(name, path) VALUES('Ambience', '/ambience');");
    // Repeats the names inserted above, in the order of their ids 1, 2 and 3, so a query ordered
    // by id can be compared with it directly. Change the inserts and this list together.
    return {"Effects", "Foley", "Ambience"};
}

}  // namespace lumeret::apptest
