/*
 * Runs the worker checks in order and holds those on search and metadata. The search check fills a
 * temporary database with two spellings of one name and counts what queries find. The metadata
 * checks follow one path: issues are turned into feedback with a notice and details, and the
 * details then pass the diagnostics filter. Two of them use hand-written issues and details, while
 * the spot and drag checks get theirs from a malformed WAV through callbackResult, which serves
 * the main loop until the completion answers.
 */
#include "selfcheck/media/WorkerBSelfCheck.h"

#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "mainwindow/spot/SpotMetadataAssessment.h"
#include "protools/PTSLSpotDestination.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/media/MetadataWAVSelfCheck.h"
#include "transfer/render/TransferRequest.h"

#include <QDir>
#include <QSaveFile>

#include <memory>
#include <mutex>

namespace lumeret::WorkerBSelfCheck {

namespace fs = std::filesystem;
using Feedback = SpotMetadataAssessment::Feedback;

namespace {

fs::path temporaryFile(const QString& name) { return localPath(QDir(QDir::tempPath()).filePath(name)); }

// Text that looks the same on screen can differ in code points, so the two variants are compared
// by their UTF-8 bytes.
bool distinctBytes(const QStringList& variants) {
    return variants.size() == 2 && variants[0].toUtf8() != variants[1].toUtf8();
}

// The metadata checks' request: the fixture as it is, which needs no render.
TransferRequest passthroughRequest(const fs::path& fixture) {
    return TransferRequest(fixture, std::nullopt, {}, 16, 0, true, std::nullopt, {}, std::nullopt, std::nullopt,
                           std::nullopt, false);
}

// The empty test comes first because front() on an empty vector is undefined; issues after the
// first are not looked at.
bool firstIsInvalidIXML(const std::vector<WAVMetadataIssue>& issues) {
    return !issues.empty() && issues.front().reason == QStringLiteral("invalid_ixml");
}

// Missing feedback counts as false, so once this has held a caller may dereference the optional.
bool statesBytesPreserved(const std::optional<Feedback>& feedback) {
    return feedback && feedback->notice.contains(QStringLiteral("iXML bytes were preserved"));
}

QString caseName(PTSLSpotDestination destination) {
    return destination == PTSLSpotDestination::currentTrack ? QStringLiteral("currentTrack") : QStringLiteral("newTrack");
}

// An absent key gives nullopt, which keeps it apart from a key whose value is empty.
std::optional<QString> value(const DiagnosticDetails& details, const char* key) {
    const auto found = details.constFind(QString::fromLatin1(key));
    return found == details.constEnd() ? std::nullopt : std::optional(*found);
}

// An empty optional never equals a text, so an absent key fails the comparison without a test of
// its own.
bool has(const DiagnosticDetails& details, const char* key, const QString& expected) {
    return value(details, key) == expected;
}

bool startsWith(const DiagnosticDetails& details, const char* key, const char* prefix) {
    const auto text = value(details, key);
    return text && text->startsWith(QString::fromLatin1(prefix));
}

// Iterating the details visits their values, not their keys, so text hidden in a key would not be
// found here.
bool anyValueContains(const DiagnosticDetails& details, const QString& text) {
    for (const QString& entry : details) {
        if (entry.contains(text)) return true;
    }
    return false;
}

// A path kept only as aliases: its own key a value alias, a resource alias beside it, the number kept.
bool pathAliasedAndCodeKept(const DiagnosticDetails& details) {
    // The prefix test must come before the contains test: it proves that path is present, and
    // value() is dereferenced right after it. The inputs hold no resource_id, so finding one shows
    // that the filter added it.
    return !details.isEmpty() && !details.contains(QStringLiteral("changed_fields")) &&
           startsWith(details, "path", "value#") && !value(details, "path")->contains(QStringLiteral("/Users/person")) &&
           startsWith(details, "resource_id", "resource#") && has(details, "code", QStringLiteral("42"));
}

}  // namespace

// Nothing is caught here, so the first check that throws ends the run and the later ones do not
// start.
void run() {
    unicodeSearch();
    metadataWarningFormatting();
    metadataDiagnosticSanitization();
    sameRateSpotMetadataCallback();
    dragPassthroughMetadataCallback();
    inSessionPublication();
    maskDiagnostics();
    fakeHostGuards();
}

// The caller owns the file and has to remove it. The fresh UUID in the name keeps runs that
// overlap from sharing a fixture.
fs::path malformedMetadataFixture() {
    const fs::path file = temporaryFile(QStringLiteral("lumeret-worker-b-invalid-") + newUUIDText() + QStringLiteral(".wav"));
    QSaveFile save(fromLocalPath(file));
    // BWFXML and TRACK_LIST are opened and never closed, which is what makes the iXML chunk
    // malformed inside the WAV.
    const QByteArray bytes = MetadataWAVSelfCheck::makeWave(QStringLiteral("<BWFXML><TRACK_LIST>"));
    // The tests run from left to right, so commit is reached only after a complete write.
    // QSaveFile puts the file under its final name at commit; a failure before that leaves nothing
    // there.
    if (!save.open(QIODevice::WriteOnly) || save.write(bytes) != bytes.size() || !save.commit()) {
        throw SelfCheckError::assertion(QStringLiteral("could not write the fixture ") + fromLocalPath(file.filename()));
    }
    return file;
}

// An empty result can mean either no issues or no answer in time. The callers here expect an
// invalid iXML issue, so both meanings fail their check.
std::vector<WAVMetadataIssue> callbackResult(const std::function<void(IssuesCompletion)>& operation) {
    // Shared with the completion, which may still arrive after the wait gave up.
    struct Slot {
        // Guards both fields below, since the completion may run on a different thread from the
        // waiting one.
        std::mutex lock;
        bool answered = false;
        std::vector<WAVMetadataIssue> issues;
    };
    const auto slot = std::make_shared<Slot>();
    // The slot is captured by value: this copy of the pointer keeps it alive after callbackResult
    // has returned.
    operation([slot](std::vector<WAVMetadataIssue> issues) {
        const std::lock_guard guard(slot->lock);
        // The issues are stored and the flag is set under one lock, so a reader that sees the flag
        // also sees the complete list.
        slot->issues = std::move(issues);
        slot->answered = true;
    });
    // Capturing by reference is enough here because the condition is used only during the wait
    // below.
    const auto answered = [&] {
        const std::lock_guard guard(slot->lock);
        return slot->answered;
    };
    if (!runMainLoopUntil(answered, 10.0, 0.005)) return {};
    // The condition released the lock when it returned, so it is taken again to copy the issues
    // out.
    const std::lock_guard guard(slot->lock);
    return slot->issues;
}

void unicodeSearch() {
    const fs::path file = temporaryFile(QStringLiteral("lumeret-worker-b-") + newUUIDText() + QStringLiteral(".sqlite"));
    // Declared before the database and therefore destroyed after it, so the files are still in
    // place while the database object lives. The -wal and -shm names are the side files SQLite
    // keeps in write-ahead mode.
    const RemovedPaths removed({file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")});
    Database database(fromLocalPath(file));
    const qint64 library =
        LibraryStore(database).addLibrary(QStringLiteral("Unicode fixture"), QStringLiteral("/offline/unicode"), {}).id;

    // Here ñ is the single code point U+00F1, bytes C3 B1, so the word takes 5 bytes. The next
    // line spells it as n followed by the combining tilde U+0303, bytes CC 83, which takes 6. Each
    // hex escape ends at the o, which is no hex digit.
    const QString nfc = QString::fromUtf8("ba\xC3\xB1o");
    const QString nfd = QString::fromUtf8("ban\xCC\x83o");
    // A precondition for the rest: with equal bytes, the searches below would say nothing about
    // canonical spellings.
    expect(nfc.toUtf8() != nfd.toUtf8(), QStringLiteral("workerB: fixture has distinct NFC/NFD bytes"));
    expect(distinctBytes(SearchSQL::canonicalSearchVariants(nfc)) && distinctBytes(SearchSQL::canonicalSearchVariants(nfd)),
           QStringLiteral("workerB: canonical variants retain both distinct UTF-8 spellings"));

    // Builds an index row only; no file is created at its path.
    const auto row = [&](const QString& filename, double modifiedAt) {
        IndexedAudioFile file;
        file.libraryID = library;
        file.path = QStringLiteral("/offline/unicode/") + filename;
        file.filename = filename;
        file.fileExtension = QStringLiteral("wav");
        file.fileSize = 1;
        file.modifiedAt = modifiedAt;
        return file;
    };
    ScanWriter writer(database);
    const QString token = writer.beginScan(library);
    // The two names differ in spelling and also in their -one and -two endings, so a query can
    // single out one row.
    writer.upsert({row(nfd + QStringLiteral("-one.wav"), 1.0), row(nfc + QStringLiteral("-two.wav"), 2.0)}, token);

    SearchReader search(database);
    struct Query {
        QString text;
        qint64 count;
        const char* failure;
    };
    // The -one query is typed composed while the matching row is stored decomposed, so it needs
    // both the variant and the substring match. The plain bano must find nothing, since neither
    // spelling has a bare n followed by o. The quoted query takes the full-text route instead of
    // LIKE.
    const Query queries[] = {
        {nfc, 2, "workerB: NFC search finds NFC and NFD indexed names"},
        {nfd, 2, "workerB: NFD search finds NFC and NFD indexed names"},
        {QString::fromUtf8("BA\xC3\xB1o"), 2, "workerB: ASCII case folding is preserved across canonical spellings"},
        {nfc + QStringLiteral("-one"), 1, "workerB: canonical expansion retains substring matching"},
        {QStringLiteral("bano"), 0, "workerB: unquoted LIKE remains diacritic-sensitive"},
        {QLatin1Char('"') + nfc + QLatin1Char('"'), 2, "workerB: quoted FTS semantics remain unchanged for NFC/NFD"},
    };
    for (const Query& query : queries) {
        // A fresh query for each case, with just the text set, leaves the other search settings at
        // their defaults.
        SearchQuery searchQuery;
        searchQuery.text = query.text;
        expect(search.resultCount(searchQuery) == query.count, QString::fromUtf8(query.failure));
    }
}

void metadataWarningFormatting() {
    const WAVMetadataIssue invalid {QStringLiteral("invalid_ixml"), {QStringLiteral("iXML")}, {QStringLiteral("iXML.bytes")},
                                    {QStringLiteral("iXML.semantic_interpretation")}};
    const auto drag = SpotMetadataAssessment::metadataPartialFeedback({invalid}, QStringLiteral("drag_render"),
                                                                      QStringLiteral("render.wav"), true);
    // The first test also proves that the feedback exists, which the arrow after it and the lines
    // below rely on. Ignoring case makes the search catch Delete and deleted as well.
    expect(statesBytesPreserved(drag) && !drag->notice.contains(QStringLiteral("delete"), Qt::CaseInsensitive),
           QStringLiteral("workerB: invalid iXML warning states bytes are preserved and never suggests deletion"));
    const QString semantic = QStringLiteral("iXML.semantic_interpretation");
    // The issue's first list names iXML as a whole, yet changed_fields and lost_fields must both
    // hold the semantic interpretation: the bytes stay as they are and only their meaning is lost.
    expect(!drag->details.isEmpty() && has(drag->details, "operation", QStringLiteral("drag_render")) &&
               startsWith(drag->details, "resource", "resource#") && has(drag->details, "changed_fields", semantic) &&
               has(drag->details, "lost_fields", semantic),
           QStringLiteral("workerB: invalid iXML event fields identify the drag output and semantic loss"));
    // These details already carry a resource# alias, so this also shows that the filter lets an
    // alias it is handed through.
    const DiagnosticDetails sanitized = Diagnostics::sanitizedEventDetails(QStringLiteral("metadata_partial"), drag->details);
    expect(!sanitized.isEmpty() && has(sanitized, "operation", QStringLiteral("drag_render")) &&
               has(sanitized, "reason", QStringLiteral("invalid_ixml")) && has(sanitized, "changed_fields", semantic) &&
               has(sanitized, "preserved_fields", QStringLiteral("iXML.bytes")) &&
               startsWith(sanitized, "resource", "resource#"),
           QStringLiteral("workerB: metadata_partial diagnostics retain only allow-listed fields and an opaque resource ID"));

    // iXML.other_fields stands among the preserved names here, and the notice has to turn it into
    // a sentence of its own.
    const WAVMetadataIssue incomplete {QStringLiteral("incomplete_track_list"), {QStringLiteral("iXML.TRACK_LIST")},
                                       {QStringLiteral("iXML.other_fields")}, {QStringLiteral("iXML.TRACK_LIST")}};
    const auto spot = SpotMetadataAssessment::metadataPartialFeedback({incomplete}, QStringLiteral("spot_new"),
                                                                      QStringLiteral("scene-02.wav"), true);
    expect(spot && spot->notice.contains(QStringLiteral("incomplete iXML TRACK_LIST was removed")) &&
               spot->notice.contains(QStringLiteral("Other iXML fields were preserved")) &&
               spot->notice.contains(QStringLiteral("Re-export a complete track list")),
           QStringLiteral("workerB: incomplete TRACK_LIST warning is actionable and distinguishes preserved fields"));
    // An empty issue list must give no feedback at all, not feedback with an empty notice.
    expect(!SpotMetadataAssessment::metadataPartialFeedback({}, QStringLiteral("spot_new"), QStringLiteral("scene-02.wav"),
                                                            true),
           QStringLiteral("workerB: ordinary metadata status creates no partial warning"));
}

void metadataDiagnosticSanitization() {
    using Diagnostics::sanitizedDetails;
    using Diagnostics::sanitizedEventDetails;
    const QString partial = QStringLiteral("metadata_partial");

    const DiagnosticDetails known {
        {QStringLiteral("operation"), QStringLiteral("spot_new")},
        {QStringLiteral("reason"), QStringLiteral("invalid_ixml")},
        {QStringLiteral("changed_fields"), QStringLiteral("iXML.semantic_interpretation")},
        {QStringLiteral("preserved_fields"), QStringLiteral("iXML.bytes")},
        {QStringLiteral("lost_fields"), QStringLiteral("iXML.semantic_interpretation")},
        {QStringLiteral("resource"), QStringLiteral("resource#0123456789abcdef0123456789abcdef")},
    };
    const DiagnosticDetails keptKnown = sanitizedEventDetails(partial, known);
    bool allKept = !keptKnown.isEmpty();
    for (const char* key : {"changed_fields", "preserved_fields", "lost_fields", "operation", "reason"}) {
        // The known details hold all five keys, so equal optionals mean the value came through and
        // not that both sides lack it.
        allKept = allKept && value(keptKnown, key) == value(known, key);
    }
    expect(allKept, QStringLiteral("workerB: metadata_partial retains known field values and event enums"));

    const QString privateField = QStringLiteral("private.recording.location");
    // Two of the lists mix an accepted name with a private one. Their whole keys must vanish, so
    // one unknown entry discards the list instead of being cut out of it.
    const DiagnosticDetails unknown = sanitizedEventDetails(
        partial, {{QStringLiteral("changed_fields"), privateField},
                  {QStringLiteral("preserved_fields"), QStringLiteral("iXML.bytes,") + privateField},
                  {QStringLiteral("lost_fields"), QStringLiteral("iXML.semantic_interpretation,") + privateField},
                  {QStringLiteral("resource"), QStringLiteral("/Users/person/private.wav")}});
    bool dropped = !anyValueContains(unknown, privateField) && !anyValueContains(unknown, QStringLiteral("/Users/person"));
    for (const char* key : {"changed_fields", "preserved_fields", "lost_fields", "resource"}) {
        dropped = dropped && !value(unknown, key);
    }
    expect(dropped, QStringLiteral("workerB: metadata_partial drops unknown field values and raw paths"));

    QStringList nine;
    // Each of the nine entries is a name the filter accepts, so only their number, one above the
    // limit of eight, can be the reason to drop the list.
    for (int n = 0; n < 9; ++n) nine << QStringLiteral("iXML.bytes");
    expect(!sanitizedEventDetails(partial, {{QStringLiteral("changed_fields"), nine.join(QLatin1Char(','))}})
                .contains(QStringLiteral("changed_fields")),
           QStringLiteral("workerB: metadata_partial drops lists exceeding the existing eight-value limit"));

    // iXML.bytes is an accepted value under metadata_partial. Its absence from the results below
    // shows that the allowance belongs to that event alone.
    const DiagnosticDetails withPath {{QStringLiteral("changed_fields"), QStringLiteral("iXML.bytes")},
                                      {QStringLiteral("path"), QStringLiteral("/Users/person/private.wav")},
                                      {QStringLiteral("code"), QStringLiteral("42")}};
    DiagnosticDetails withCommand = withPath;
    withCommand.insert(QStringLiteral("command"), QStringLiteral("CId_GetTrackList"));
    expect(pathAliasedAndCodeKept(sanitizedEventDetails(QStringLiteral("operation_finished"), withCommand)),
           QStringLiteral("workerB: other event keeps existing path alias and numeric filtering, without metadata-field "
                          "exceptions"));
    expect(pathAliasedAndCodeKept(sanitizedDetails(withPath)),
           QStringLiteral("workerB: direct sanitization without event context retains prior privacy and numeric "
                          "behavior"));

    // The filter is expected to move the value: command disappears and the same text returns under
    // shortcut_action.
    const DiagnosticDetails shortcut =
        sanitizedEventDetails(QStringLiteral("shortcut_key"), {{QStringLiteral("command"), QStringLiteral("spot")}});
    expect(!shortcut.isEmpty() && !shortcut.contains(QStringLiteral("command")) &&
               has(shortcut, "shortcut_action", QStringLiteral("spot")),
           QStringLiteral("workerB: shortcut event-specific command conversion remains intact"));
}

void sameRateSpotMetadataCallback() {
    const fs::path fixture = malformedMetadataFixture();
    // Set up right after the fixture exists, so the file is also covered when one of the checks
    // below throws.
    const RemovedPaths removed({fixture});
    const TransferRequest request = passthroughRequest(fixture);
    for (const PTSLSpotDestination destination : {PTSLSpotDestination::currentTrack, PTSLSpotDestination::newTrack}) {
        // Whether a source is assessed depends on its kind alone, never on the destination.
        expect(SpotMetadataAssessment::shouldAssessSpotMetadata(request.sourceURL, destination),
               QStringLiteral("workerB: metadata assessment plan includes same-rate pass-through for ") +
                   caseName(destination));
        // The service takes its completion by value, so it is moved on; callbackResult keeps its
        // own share of the slot.
        const auto issues = callbackResult([&](IssuesCompletion completion) {
            SpotMetadataAssessment::inspectSpotMetadataForTransfer(request.sourceURL, destination, std::move(completion));
        });
        expect(firstIsInvalidIXML(issues),
               QStringLiteral("workerB: actual Spot metadata callback reports malformed iXML for ") + caseName(destination));
        const QString operation = destination == PTSLSpotDestination::currentTrack ? QStringLiteral("spot_current")
                                                                                   : QStringLiteral("spot_new");
        // The last argument is false because nothing is rendered here; the drag check passes
        // needsRender() in the same place.
        const auto feedback =
            SpotMetadataAssessment::metadataPartialFeedback(issues, operation, fromLocalPath(fixture), false);
        // statesBytesPreserved stands first so that the dereferences after it are reached only
        // when there is feedback.
        bool expected = statesBytesPreserved(feedback) && !feedback->details.isEmpty() &&
                        has(feedback->details, "reason", QStringLiteral("invalid_ixml")) &&
                        has(feedback->details, "operation", operation);
        // Filtering needs existing feedback, hence the guard. The comparison then shows that
        // spot_current and spot_new both survive the filter.
        if (expected) {
            const auto sanitized = Diagnostics::sanitizedEventDetails(QStringLiteral("metadata_partial"), feedback->details);
            expected = value(sanitized, "operation") == value(feedback->details, "operation");
        }
        expect(expected, QStringLiteral("workerB: same-rate Spot callback produces the expected preservation warning"));
    }
}

// Unlike the spot flow, the drag inspection takes no destination, so one pass covers it.
void dragPassthroughMetadataCallback() {
    const fs::path fixture = malformedMetadataFixture();
    const RemovedPaths removed({fixture});
    const TransferRequest request = passthroughRequest(fixture);
    const auto issues = callbackResult([&](IssuesCompletion completion) {
        SpotMetadataAssessment::inspectMetadataForTransfer(fixture, std::move(completion));
    });
    // The render flag comes from the request itself, so the notice is worded for what this request
    // would really do.
    const auto feedback = SpotMetadataAssessment::metadataPartialFeedback(issues, QStringLiteral("drag_render"),
                                                                          fromLocalPath(fixture), request.needsRender());
    expect(firstIsInvalidIXML(issues) && statesBytesPreserved(feedback),
           QStringLiteral("workerB: Drag passthrough still emits malformed-iXML warning while preserving source bytes"));
}

}  // namespace lumeret::WorkerBSelfCheck
