// How the Pro Tools link reads what the scripting client prints: track lists, per-command bodies and
// the host version. Groups of the stage ptslSpotSchemas.
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"

#include <QStringList>

#include <exception>
#include <functional>

namespace lumeret::SelfCheck {

namespace {

const QString separator(50, QLatin1Char('-'));

// The client's batch form: each document after " JSON result:" between separator lines.
QString batchOutput(const QList<QStringList>& documents) {
    // A blank line separates the documents but does not precede the first, and the text ends
    // without a newline.
    QStringList lines;
    for (qsizetype k = 0; k < documents.size(); ++k) {
        if (k > 0) lines << QString();
        lines << QStringLiteral(" JSON result:") << separator << documents[k] << separator;
    }
    return lines.join(QLatin1Char('\n'));
}

// Lays a document out over several lines. The last body line must end with a comma, because
// responseErrorJson always follows it; without the comma the document is not valid JSON.
QStringList prettyDocument(const QString& header, const QStringList& bodyLines) {
    QStringList lines {QStringLiteral("{"), QStringLiteral("  \"header\": ") + header + QLatin1Char(',')};
    lines << bodyLines;
    lines << QStringLiteral("  \"responseErrorJson\": {}") << QStringLiteral("}");
    return lines;
}

// A queued document with an empty body comes before the completed one, so a reader that took the
// first GetTrackList would see no tracks. The rows go in unchanged, and an empty string gives an
// empty list. The total stays 1 whatever the rows are.
QString trackListBatch(const QString& rows) {
    const QStringList queued = prettyDocument(
        QStringLiteral(R"({ "command": "GetTrackList", "status": "Queued", "version": 0 })"),
        {QStringLiteral(R"(  "responseBodyJson": {},)")});
    const QStringList completed = prettyDocument(
        QStringLiteral(R"({ "command": "GetTrackList", "status": "Completed", "version": 0 })"),
        {QStringLiteral(R"(  "responseBodyJson": {)"),
         QStringLiteral(R"(    "pagination_response": { "limit": 1000, "offset": 0, "total": 1 },)"),
         QStringLiteral(R"(    "track_list": [)") + rows + QLatin1Char(']'), QStringLiteral("  },")});
    return batchOutput({queued, completed});
}

QString responseBatch() {
    struct Document {
        const char* task;
        const char* command;
        const char* status;
        const char* body;
    };
    // Each task appears twice, and the queued one has an empty body, so the values can come only
    // from the completed documents. The spelling of "version": 3 matters: ptslResponseParsing
    // searches for it to build a newer host's answer.
    const Document documents[] = {
        {"a", "RegisterConnection", "Queued", "{}"},
        {"a", "RegisterConnection", "Completed", R"({ "session_id": "abc" })"},
        {"b", "GetPTSLVersion", "Queued", "{}"},
        {"b", "GetPTSLVersion", "Completed", R"({ "version": 3 })"},
    };
    QList<QStringList> pretty;
    for (const Document& document : documents) {
        const QString header = QStringLiteral(R"({ "taskId": "%1", "command": "%2", "status": "%3", "version": 0 })")
                                   .arg(QString::fromUtf8(document.task), QString::fromUtf8(document.command),
                                        QString::fromUtf8(document.status));
        pretty << prettyDocument(header, {QStringLiteral("  \"responseBodyJson\": ") + QString::fromUtf8(document.body) +
                                          QLatin1Char(',')});
    }
    return batchOutput(pretty);
}

bool identityIs(const PTSLTrackIdentity& track, const char* id, const char* name) {
    return track == PTSLTrackIdentity {QString::fromUtf8(id), QString::fromUtf8(name), std::nullopt, std::nullopt};
}

// Catches everything, whatever its type, so a true result shows that the input was refused but not
// for which reason.
bool throws(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return true;
    }
    return false;
}

}  // namespace

void ptslTrackListParsing() {
    // The ID stands before the name, the row runs over several lines and a nested object follows,
    // so reading cannot depend on key order or line breaks.
    const QString r1 = QStringLiteral(
        "    { \"color\": \"#ff13355f\", \"format\": \"TF_Stereo\", \"id\": \"{track-1}\",\n"
        "      \"id_compressed\": \"a6blOU5RtsLqaaacOaaaaa\", \"index\": 1, \"name\": \"Audio 1\",\n"
        "      \"timebase\": \"TTB_Samples\", \"track_attributes\": { \"contains_clips\": true } }");
    const QString r2 = QStringLiteral(
        "    { \"color\": \"#ff13355f\", \"id\": \"{track-1}\", \"index\": 1, \"name\": \"Audio 1\" },\n"
        "    { \"color\": \"#ff223344\", \"id\": \"{track-2}\", \"index\": 2, \"name\": \"Boom\" }");
    // A row with a name and no ID, for the check that such a row is refused and not skipped.
    const QString r4 = QStringLiteral(R"({ "name": "Audio 1" })");

    const auto one = PTSLService::trackIdentities(trackListBatch(r1));
    expect(one.size() == 1 && identityIs(one[0], "{track-1}", "Audio 1"),
           QStringLiteral("a one-track session is read, id-before-name"));
    const auto two = PTSLService::trackIdentities(trackListBatch(r2));
    expect(two.size() == 2 && identityIs(two[0], "{track-1}", "Audio 1") && identityIs(two[1], "{track-2}", "Boom"),
           QStringLiteral("track names stay paired with their own ids"));
    expect(PTSLService::trackIdentities(trackListBatch(QString())).empty(),
           QStringLiteral("an empty track list reads as empty"));

    // The batch always states a total of 1, so the text is changed to 0 here. The search needs the
    // exact spelling used in trackListBatch.
    const auto zero = PTSLService::completedTrackList(
        trackListBatch(QString()).replace(QStringLiteral("\"total\": 1"), QStringLiteral("\"total\": 0")));
    expect(zero.tracks.empty() && zero.total == 0, QStringLiteral("a completed zero-track session is valid before Spot New"));

    // An unfinished document: it ends after a comma, and each text built on it adds the body and
    // the closing brace. These texts have no separator lines, so the parser must also read bare
    // JSON.
    const QString completedHeader = QStringLiteral(R"({"header":{"command":"GetTrackList","status":"Completed"},)");
    const QString a = completedHeader + QStringLiteral(R"("responseBodyJson":{}})");
    const QString b = completedHeader + QStringLiteral(R"("responseBodyJson":{"track_list":null,"pagination_response":null}})");
    const QString c = completedHeader +
        QStringLiteral(R"("responseBodyJson":{"track_list":[],"pagination_response":{"total":null,"offset":null}}})");
    // The three texts leave the members out, set them to null, or set only the pagination values
    // to null. All of them must read as a page without tracks.
    for (const QString& text : {a, b, c}) {
        expect(PTSLService::completedTrackList(text).tracks.empty(),
               QStringLiteral("omitted and null protobuf defaults represent a valid empty track page"));
    }
    // Two documents for the same command, one named with the CId_ prefix and one without. Both
    // spellings have to be recognised, or the failure after the completed list would go unseen.
    const QString d = completedHeader + QStringLiteral(R"("responseBodyJson":{"track_list":[]}})") + QLatin1Char('\n') +
        QStringLiteral(R"({"header":{"command":"CId_GetTrackList","status":"Failed"},"responseBodyJson":{}})");
    expect(throws([&] { PTSLService::completedTrackList(d); }),
           QStringLiteral("a later failed GetTrackList cannot be hidden by an earlier completed response"));

    // With no total given, the reader may leave it empty or report the offset of 1000; both are
    // accepted. The empty case is tested first, so the optional is read only when it holds a
    // value.
    const auto finalPage = PTSLService::completedTrackList(
        completedHeader +
        QStringLiteral(R"("responseBodyJson":{"track_list":null,"pagination_response":{"total":null,"offset":1000}}})"));
    expect(finalPage.tracks.empty() && finalPage.offset == 1000 && (!finalPage.total || *finalPage.total == 1000),
           QStringLiteral("an empty final page without total remains a valid pagination EOF"));

    // The total is a valid 0, yet the list is a string. Trusting the total alone would turn a
    // broken answer into an empty session.
    const QString f = completedHeader +
        QStringLiteral(R"("responseBodyJson":{"track_list":"empty","pagination_response":{"total":0,"offset":0}}})");
    expect(throws([&] { PTSLService::completedTrackList(f); }), QStringLiteral("malformed track pages fail closed"));
    expect(throws([&] { PTSLService::completedTrackList(trackListBatch(r4)); }),
           QStringLiteral("a track without an ID is not mistaken for an empty session"));
    // The same empty body passes above under a completed header, so the status alone makes the
    // difference.
    const QString g = QStringLiteral(R"({"header":{"command":"GetTrackList","status":"Queued"},"responseBodyJson":{}})");
    expect(throws([&] { PTSLService::completedTrackList(g); }),
           QStringLiteral("the queued empty body is not mistaken for a completed track list"));
}

void ptslResponseParsing() {
    const QString batch = responseBatch();
    // The command is asked for with the CId_ prefix while the output prints it without.
    const auto body = PTSLService::responseBody(QStringLiteral("CId_RegisterConnection"), batch);
    // Stays null when the body or the key is absent, so the check below fails with its own message
    // and not with a JSON exception.
    const auto* session = body && body->is_object() && body->contains("session_id") ? &(*body)["session_id"] : nullptr;
    expect(session && session->is_string() && session->get<std::string>() == "abc",
           QStringLiteral("per-command PTSL response body"));
    // No minor version is printed, so it reads as 0. Each header also has a version member of 0,
    // which must not be taken for the host's.
    expect(PTSLService::hostVersion(batch) == std::pair(3, 0), QStringLiteral("PTSL 2024.03 host version"));
    // Changes a copy of the batch; the added minor version turns the pair into 2025 and 6.
    const QString modern =
        QString(batch).replace(QStringLiteral("\"version\": 3"), QStringLiteral("\"version\": 2025, \"version_minor\": 6"));
    expect(PTSLService::hostVersion(modern) == std::pair(2025, 6), QStringLiteral("PTSL 2025.06 host version"));
}

}  // namespace lumeret::SelfCheck
