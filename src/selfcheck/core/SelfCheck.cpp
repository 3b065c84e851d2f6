#include "selfcheck/core/SelfCheck.h"

#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QKeyEvent>

namespace lumeret::SelfCheck {

namespace {

// Stages are added here as they are built, each on the line of its place in the fixed order.
const std::vector<Stage>& builtStages() {
    static const std::vector<Stage> table {
        //  1 libraryOrganization
        //  2 searchSyntax
        //  3 favouritesAndRecents
        //  4 indexPortability
        //  5 ucsSearchTerms
        //  6 embeddedMetadata
        //  7 channelMetadata
        //  8 proToolsNames
        //  9 singleFileRefresh
        {QStringLiteral("importOperationChoice"), [](CatalogueFixture&) { importOperationChoice(); }},
        // 11 modernSpotMediaCopy
        // 12 modernSpotMediaIsBWAVE
        // 13 bwaveInPlaceKeepsOneFile
        {QStringLiteral("ptslSpotSchemas"), [](CatalogueFixture&) { ptslSpotSchemas(); }},
        // 15 ptslTransport
        // 16 legacyAppleEventEDL
        // 17 legacySpotPreferences
        // 18 legacySpotMethod
        // 19 spotChannelPlanner
        {QStringLiteral("polywavTransfers"), [](CatalogueFixture&) { polywavTransfers(); }},
        {QStringLiteral("metadataFallback"), [](CatalogueFixture&) { metadataFallback(); }},
        {QStringLiteral("newTrackIdentification"), [](CatalogueFixture&) { newTrackIdentification(); }},
        {QStringLiteral("newTrackSessionDirectory"), [](CatalogueFixture&) { newTrackSessionDirectory(); }},
        // 24 spotSpeedPipeline
        // 25 spotContracts
        // 26 mp3Preparation
        // 27 issue12PolyAudio
        // 28 metadataWAV
        // 29 workerBOffline
        // 30 newTrackEDLFirst
        // 31 audioPipeline
        // 32 waveformExactPeaks
        // 33 performanceBudgets
        // 34 updateVersions
        // 35 audioShortcutPolicy
        // 36 listenedRows
        // 37 selectionLengthLabel
        // 38 supportReporting
        // 39 legacy migration
        // 40 diagnostics
        // 41 SecuritySelfCheck.run
    };
    return table;
}

IndexedAudioFile rainRow(qint64 libraryID, int n) {
    IndexedAudioFile row;
    row.libraryID = libraryID;
    row.filename = QStringLiteral("rain-%1.wav").arg(n);
    row.path = QStringLiteral("/tmp/lumeret-self-test/") + row.filename;
    row.fileExtension = QStringLiteral("wav");
    row.fileSize = 100;
    row.modifiedAt = 1.0;
    row.duration = 1.5;
    row.sampleRate = 48000;
    row.bitDepth = 24;
    row.channels = 2;
    row.description = QStringLiteral("Rain ambience");
    return row;
}

void scan(Database& database, qint64 libraryID, const std::vector<IndexedAudioFile>& rows) {
    ScanWriter writer(database);
    const QString token = writer.beginScan(libraryID);
    writer.upsert(rows, token);
    writer.finishScan(libraryID, token);
}

SearchQuery query(const QString& text, std::set<qint64> libraryIDs = {}) {
    SearchQuery query;
    query.text = text;
    query.libraryIDs = std::move(libraryIDs);
    return query;
}

}  // namespace

std::vector<Stage> stages() { return builtStages(); }

CatalogueFixture catalogueChecks(Database& database) {
    LibraryStore libraries(database);
    SearchReader search(database);

    const qint64 test = libraries.addLibrary(QStringLiteral("Test"), QStringLiteral("/tmp/lumeret-self-test"), {}).id;
    std::vector<IndexedAudioFile> rain;
    rain.reserve(450);
    for (int n = 0; n < 450; ++n) {
        rain.push_back(rainRow(test, n));
    }
    scan(database, test, rain);

    const qint64 other =
        libraries.addLibrary(QStringLiteral("Other"), QStringLiteral("/tmp/lumeret-self-test-other"), {}).id;
    IndexedAudioFile wind;
    wind.libraryID = other;
    wind.path = QStringLiteral("/tmp/lumeret-self-test-other/wind.wav");
    wind.filename = QStringLiteral("wind.wav");
    wind.fileExtension = QStringLiteral("wav");
    wind.fileSize = 100;
    wind.modifiedAt = 1.0;
    wind.duration = 2.0;
    wind.sampleRate = 48000;
    wind.bitDepth = 24;
    wind.channels = 1;
    wind.description = QStringLiteral("Wind");
    scan(database, other, {wind});

    expect(search.resultCount(query(QStringLiteral("rain"))) == 450, QStringLiteral("FTS count"));
    expect(search.resultCount(query(QString(), {test})) == 450, QStringLiteral("complete selected library"));
    expect(search.resultCount(query(QString())) == 451, QStringLiteral("all libraries without search"));
    expect(search.results(query(QStringLiteral("rain")), 200, 200).size() == 200,
           QStringLiteral("middle continuous window"));
    expect(search.results(query(QStringLiteral("rain")), 400, 200).size() == 50,
           QStringLiteral("final continuous window"));

    // A rescan that writes only the first row removes the rest; the phrase index follows the rows.
    scan(database, test, {rain.front()});
    expect(search.resultCount(query(QString(), {test})) == 1, QStringLiteral("rescan reconciliation"));
    expect(search.resultCount(query(QStringLiteral("\"Rain ambience\""), {test})) == 1,
           QStringLiteral("an unchanged rescan keeps exact search indexed"));

    IndexedAudioFile changed = rain.front();
    changed.fileSize = 101;
    changed.modifiedAt = 2.0;
    changed.description = QStringLiteral("Crackling fire");
    scan(database, test, {changed});
    expect(search.resultCount(query(QStringLiteral("\"Crackling fire\""), {test})) == 1,
           QStringLiteral("changed metadata enters exact search"));
    expect(search.resultCount(query(QStringLiteral("\"Rain ambience\""), {test})) == 0,
           QStringLiteral("old metadata leaves exact search"));

    expect(libraries.libraries().size() == 2, QStringLiteral("library persistence"));
    return CatalogueFixture {database, test, other};
}

void runStages(const std::vector<Stage>& stages, CatalogueFixture& fixture) {
    for (const Stage& stage : stages) {
        try {
            stage.run(fixture);
        } catch (...) {
            throw SelfCheckError::assertion(stage.name + QStringLiteral(": ") +
                                            SelfCheckError::textForm(std::current_exception()));
        }
    }
}

void keyBindingChecks() {
    // Only Shift, Control, Option and Command take part in a binding: the key a press yields is
    // compared, so Caps Lock and other keyboard-state flags must not reach it.
    const KeyBinding favourite = defaultBinding(LumeretCommand::toggleFavorite);
    expect(favourite.key.toLower() == QStringLiteral("f"), QStringLiteral("F toggles the selected sound in the active list"));

    const KeyBinding playPause = defaultBinding(LumeretCommand::playPause);
    // Caps Lock changes the text a key press carries, never the key.
    const QKeyEvent capsSpace(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const auto fromCaps = KeyBinding::fromKeyEvent(capsSpace);
    expect(playPause.key.toLower() == QStringLiteral(" ") && fromCaps && *fromCaps == playPause,
           QStringLiteral("Caps Lock does not alter the Space play/pause shortcut"));

    const auto withFlags =
        KeyBinding::fromQtKey(Qt::Key_Space, Qt::KeypadModifier | Qt::GroupSwitchModifier);
    expect(playPause.key.toLower() == QStringLiteral(" ") && withFlags && *withFlags == playPause,
           QStringLiteral("keyboard-state flags do not alter shortcuts"));
}

void run() {
    Database database(QStringLiteral(":memory:"));
    CatalogueFixture fixture = catalogueChecks(database);
    runStages(stages(), fixture);
    keyBindingChecks();
}

}  // namespace lumeret::SelfCheck
