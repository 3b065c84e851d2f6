/*
 * Checks how command arguments and batch files become helper requests, then runs the other
 * transport checks in a fixed order. run() starts with request parsing and the launch plan, and
 * only then takes over the process-wide transport state through TransportStateRestore. The checks
 * after that share one temporary folder and one persistent transport, so they run one after
 * another. The first failure throws, which skips the remaining checks, while the destructors still
 * put the state back.
 */
#include "selfcheck/transport/PTSLTransportSelfCheck.h"

#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLTransportMode.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

#include <optional>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

// What the run changes of the shared transport state, put back however the run ends.
class TransportStateRestore {
public:
    // The initialisers read the current arguments and timeout before any check can replace them.
    TransportStateRestore()
        : helperArguments_(PTSLPersistentTransport::shared().helperArguments()),
          helloTimeout_(PTSLPersistentTransport::shared().helloTimeout()) {
        PTSLTransport::setOverride(PTSLTransportMode::persistent);
    }
    ~TransportStateRestore() {
        PTSLTransport::setOverride(std::nullopt);
        auto& transport = PTSLPersistentTransport::shared();
        // Comes before the arguments are put back, so that no helper started with a check's
        // arguments stays running. The next one to start gets the restored values.
        transport.shutdown();
        transport.setHelperArguments(helperArguments_);
        transport.setHelloTimeout(helloTimeout_);
        // Some checks cancel a spot. The cancellation is shared by the whole process and would
        // otherwise reach work that follows.
        SpotCancellation::reset();
    }
    // A copy would run the restore a second time, possibly in the middle of a run.
    TransportStateRestore(const TransportStateRestore&) = delete;
    TransportStateRestore& operator=(const TransportStateRestore&) = delete;

private:
    QStringList helperArguments_;
    double helloTimeout_;
};

// Malformed text throws the JSON library's own parse error, not a SelfCheckError. A trailing
// newline counts as whitespace, so a whole request line can be passed in.
nlohmann::json parsed(const QByteArray& bytes) {
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Three commands in a set order, which requestParsing() compares by name. The limit of 8 is the
// value it later reads back from the second command.
void writeBatchFile(const QString& path) {
    nlohmann::json commands = nlohmann::json::array();
    commands.push_back({{"command_name", "CId_RegisterConnection"},
                        {"json_request", {{"company_name", "Internal"}, {"application_name", "Lumeret"}}}});
    commands.push_back({{"command_name", "CId_GetTrackList"},
                        {"json_request", {{"pagination_request", {{"limit", 8}, {"offset", 0}}}}}});
    commands.push_back({{"command_name", "CId_GetSessionName"}, {"json_request", nlohmann::json::object()}});
    const nlohmann::json document = {{"commands", commands}};
    QFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(document.dump());
    // A short write counts as a failure as well. The file is closed when this function returns, so
    // its bytes are flushed before the parser opens it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw SelfCheckError::assertion(QStringLiteral("could not write the batch file ") + file.errorString());
}

// Deletes the file on every way out of the scope. It is created before the file is written, so a
// write that fails halfway is cleaned up too, and a file that never came to exist does no harm.
struct RemovedFile {
    QString path;
    ~RemovedFile() { QFile::remove(path); }
};

}  // namespace

void requestParsing() {
    const QString prefix = QStringLiteral("ptslTransport: ");
    using Command = PTSLHelperRequest::Command;
    // The value after -header:session_id becomes the session ID and the one after -json_request
    // the body, kept as text. The argument without a dash is the command name.
    const auto single = PTSLHelperRequest::fromArguments({QStringLiteral("CId_Spot"), QStringLiteral("-header:session_id"),
                                                          QStringLiteral("s-1"), QStringLiteral("-json_request"),
                                                          QStringLiteral("{\"a\":1}")});
    // The test for a value comes first, since a failed expect throws and the lines below
    // dereference the result freely.
    expect(single && single->commands == std::vector<Command>{{QStringLiteral("CId_Spot"), QStringLiteral("{\"a\":1}")}} &&
               single->sessionID == QLatin1String("s-1") && !single->fromFile,
           prefix + QStringLiteral("single command arguments"));
    expect(!single->isReadOnly() && single->diagnosticCommand() == QLatin1String("Spot"),
           prefix + QStringLiteral("Spot is never treated as read-only"));

    // Without -json_request the body is an empty string. Qt treats a null and an empty QString as
    // equal, so this comparison accepts either.
    const auto bare = PTSLHelperRequest::fromArguments({QStringLiteral("HostReadyCheck")});
    expect(bare && bare->commands == std::vector<Command>{{QStringLiteral("HostReadyCheck"), QString()}} &&
               bare->isReadOnly(),
           prefix + QStringLiteral("bare command"));
    // No result means the helper cannot take the request, and the caller stays with ptslcmd
    // instead of having a flag silently dropped.
    expect(!PTSLHelperRequest::fromArguments({QStringLiteral("-unknown"), QStringLiteral("x")}),
           prefix + QStringLiteral("unknown flags stay on ptslcmd"));
    expect(!PTSLHelperRequest::fromArguments({QStringLiteral("GetTrackList"), QStringLiteral("Extra")}),
           prefix + QStringLiteral("two command names are rejected"));
    expect(!PTSLHelperRequest::fromArguments({QStringLiteral("-json_request")}),
           prefix + QStringLiteral("a flag without its value is rejected"));

    // The UUID keeps runs that happen at the same time from sharing a file in the common temporary
    // folder.
    const RemovedFile batchFile {QDir(QDir::tempPath()).filePath(QStringLiteral("lumeret-ptsl-script-") + newUUIDText() +
                                                                 QStringLiteral(".json"))};
    writeBatchFile(batchFile.path);
    const auto batch = PTSLHelperRequest::fromArguments({QStringLiteral("-file"), batchFile.path});
    expect(batch.has_value(), prefix + QStringLiteral("batch file"));
    QStringList names;
    for (const auto& command : batch->commands) names << command.name;
    expect(names == QStringList{QStringLiteral("CId_RegisterConnection"), QStringLiteral("CId_GetTrackList"),
                                QStringLiteral("CId_GetSessionName")},
           prefix + QStringLiteral("batch order"));
    expect(batch->isReadOnly() && batch->diagnosticCommand() == QLatin1String("batch"),
           prefix + QStringLiteral("read-only batch"));
    const auto body = parsed(batch->commands[1].jsonRequest.toUtf8());
    // Looking up a key makes sense only on an object. For anything else this yields end(), which
    // the first test below turns into a plain failure.
    const auto pagination = body.is_object() ? body.find("pagination_request") : body.end();
    expect(pagination != body.end() && pagination->is_object() && pagination->contains("limit") &&
               (*pagination)["limit"].is_number_integer() && (*pagination)["limit"].get<int64_t>() == 8,
           prefix + QStringLiteral("batch bodies survive as JSON text"));
    // Requests are separated by newlines, so one inside the JSON would split a request in two. The
    // timeout goes in as seconds and comes out as milliseconds: 2.5 becomes 2500.
    const QByteArray line = batch->line(QStringLiteral("r-1"), 2.5);
    expect(line.endsWith('\n') && line.count('\n') == 1, prefix + QStringLiteral("one request per line"));
    const auto fields = parsed(line);
    // Each contains() has to stand before its lookup: on a const object, operator[] with a missing
    // key is undefined behaviour in this library.
    expect(fields.is_object() && fields.contains("op") && fields["op"] == "run" && fields.contains("timeout_ms") &&
               fields["timeout_ms"].is_number_integer() && fields["timeout_ms"].get<int64_t>() == 2500 &&
               fields.contains("commands") && fields["commands"].is_array() && fields["commands"].size() == 3,
           prefix + QStringLiteral("request line fields"));
    expect(!PTSLHelperRequest::fromArguments({QStringLiteral("-file"), batchFile.path + QStringLiteral(".missing")}),
           prefix + QStringLiteral("missing batch file stays on ptslcmd"));

    expect(transportModeFromRawValue(QStringLiteral("persistent")) == PTSLTransportMode::persistent &&
               !transportModeFromRawValue(QStringLiteral("bogus")),
           prefix + QStringLiteral("transport default is persistent"));
    // The reply leaves out "sent". Counting it as sent keeps a command that may have reached the
    // host from being repeated.
    const auto reply = PTSLHelperReply::decode({{"event", "result"}, {"outcome", "completed"}});
    expect(reply && reply->sent, prefix + QStringLiteral("missing sent flag is treated conservatively as possibly sent"));
}

void run() {
    requestParsing();
    helperLaunchPlan();
    const TemporaryFolder root(QStringLiteral("lumeret-ptsl-transport-"));
    // The fallbacks and retries record their events: into a store of the run's own.
    const PrivateDiagnostics diagnostics;
    // Declared after the folder: the state goes back first, then the folder goes.
    const TransportStateRestore restore;
    fakeHelperFallbacks(root.path());
    processRetrySafety(root.path());
    importDeadlineSafety(root.path());
    currentTrackEDLGate(root.path());
    realHelper(root.path());
}

}  // namespace lumeret::PTSLTransportSelfCheck
