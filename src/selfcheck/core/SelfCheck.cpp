/*
 * Runs the self-test from start to end and turns the first failed expectation into an exception
 * that leaves run(). A catalogue with two libraries is filled and checked first, and the same
 * database then goes by reference to each chosen stage, so what one stage writes there is seen by
 * the next. The stages come from one fixed table, which an environment variable can narrow but not
 * reorder. An error inside a stage is rethrown with the stage's name in front, while errors from
 * the catalogue checks and the closing key binding checks pass through as they are.
 */
#include "selfcheck/core/SelfCheck.h"

#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/core/AudioPipelineStage.h"
#include "selfcheck/core/AudioShortcutSelfCheck.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/core/CatalogueStages.h"
#include "selfcheck/core/IndexPortability.h"
#include "selfcheck/core/ListenedRowsStage.h"
#include "selfcheck/core/MetadataStages.h"
#include "selfcheck/core/NameStages.h"
#include "selfcheck/core/PerformanceBudgets.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/core/SelectionLengthLabelStage.h"
#include "selfcheck/core/SpotMediaStages.h"
#include "selfcheck/core/SupportReportingStage.h"
#include "selfcheck/core/UpdateVersionsStage.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/legacy/LegacyMigrationSelfCheck.h"
#include "selfcheck/legacy/LegacySpotMethodSelfCheck.h"
#include "selfcheck/legacy/LegacySpotSelfCheck.h"
#include "selfcheck/media/Issue12PolyAudioSelfCheck.h"
#include "selfcheck/media/MP3PreparationSelfCheck.h"
#include "selfcheck/media/MetadataWAVSelfCheck.h"
#include "selfcheck/media/WaveformSelfCheck.h"
#include "selfcheck/media/WorkerBSelfCheck.h"
#include "selfcheck/planner/SpotChannelPlannerSelfCheck.h"
#include "selfcheck/security/SecuritySelfCheck.h"
#include "selfcheck/speed/SpotSpeedSelfCheck.h"
#include "selfcheck/transport/NewTrackEDLSelfCheck.h"
#include "selfcheck/transport/PTSLTransportSelfCheck.h"

#include <QKeyEvent>

#include <algorithm>
#include <iterator>

namespace lumeret::SelfCheck {

namespace {

// Stages are added here as they are built, each on the line of its place in the fixed order.
const std::vector<Stage>& builtStages() {
    // Built once, on the first call. The name is both the label in a failure message and the word
    // a caller writes to select the stage, so it must be unique and free of commas. Only the first
    // three entries use the fixture; the others ignore it and set up what they need themselves.
    static const std::vector<Stage> table {
        {QStringLiteral("libraryOrganization"), [](CatalogueFixture& f) { libraryOrganization(f.database, f.libraryID, f.otherLibraryID); }},
        {QStringLiteral("searchSyntax"), [](CatalogueFixture& f) { searchSyntax(f.database, f.libraryID); }},
        {QStringLiteral("favouritesAndRecents"), [](CatalogueFixture& f) { favouritesAndRecents(f.database, f.libraryID); }},
        {QStringLiteral("indexPortability"), [](CatalogueFixture&) { indexPortability(); }},
        {QStringLiteral("ucsSearchTerms"), [](CatalogueFixture&) { ucsSearchTerms(); }},
        {QStringLiteral("embeddedMetadata"), [](CatalogueFixture&) { embeddedMetadata(); }},
        {QStringLiteral("channelMetadata"), [](CatalogueFixture&) { channelMetadata(); }},
        {QStringLiteral("proToolsNames"), [](CatalogueFixture&) { proToolsNames(); }},
        {QStringLiteral("singleFileRefresh"), [](CatalogueFixture&) { singleFileRefresh(); }},
        {QStringLiteral("importOperationChoice"), [](CatalogueFixture&) { importOperationChoice(); }},
        {QStringLiteral("modernSpotMediaCopy"), [](CatalogueFixture&) { modernSpotMediaCopy(); }},
        {QStringLiteral("modernSpotMediaIsBWAVE"), [](CatalogueFixture&) { modernSpotMediaIsBWAVE(); }},
        {QStringLiteral("bwaveInPlaceKeepsOneFile"), [](CatalogueFixture&) { bwaveInPlaceKeepsOneFile(); }},
        {QStringLiteral("ptslSpotSchemas"), [](CatalogueFixture&) { ptslSpotSchemas(); }},
        {QStringLiteral("ptslTransport"), [](CatalogueFixture&) { PTSLTransportSelfCheck::run(); }},
        {QStringLiteral("legacyAppleEventEDL"), [](CatalogueFixture&) { LegacySpotSelfCheck::run(); }},
        {QStringLiteral("legacySpotPreferences"), [](CatalogueFixture&) { LegacySpotPreferencesSelfCheck::run(); }},
        {QStringLiteral("legacySpotMethod"), [](CatalogueFixture&) { LegacySpotMethodSelfCheck::run(); }},
        {QStringLiteral("spotChannelPlanner"), [](CatalogueFixture&) { SpotChannelPlannerSelfCheck::run(); }},
        {QStringLiteral("polywavTransfers"), [](CatalogueFixture&) { polywavTransfers(); }},
        {QStringLiteral("metadataFallback"), [](CatalogueFixture&) { metadataFallback(); }},
        {QStringLiteral("newTrackIdentification"), [](CatalogueFixture&) { newTrackIdentification(); }},
        {QStringLiteral("newTrackSessionDirectory"), [](CatalogueFixture&) { newTrackSessionDirectory(); }},
        {QStringLiteral("spotSpeedPipeline"),
         [](CatalogueFixture&) {
             // These eight checks count as one stage: they cannot be selected apart, and the first
             // one to throw skips the rest.
             SpotSpeedSelfCheck::preferences();
             SpotSpeedSelfCheck::sessionDirectory();
             SpotSpeedSelfCheck::timingConstants();
             SpotSpeedSelfCheck::earlySpotRequest();
             SpotSpeedSelfCheck::renderCache();
             SpotSpeedSelfCheck::uniqueSpotIDs();
             SpotSpeedSelfCheck::deliveryCopies();
             SpotSpeedSelfCheck::batchPublicationSingleWAV();
         }},
        {QStringLiteral("spotContracts"), [](CatalogueFixture&) { SpotContractsSelfCheck::run(); }},
        {QStringLiteral("mp3Preparation"), [](CatalogueFixture&) { MP3PreparationSelfCheck::run(); }},
        {QStringLiteral("issue12PolyAudio"), [](CatalogueFixture&) { Issue12PolyAudioSelfCheck::run(); }},
        {QStringLiteral("metadataWAV"), [](CatalogueFixture&) { MetadataWAVSelfCheck::run(); }},
        {QStringLiteral("workerBOffline"), [](CatalogueFixture&) { WorkerBSelfCheck::run(); }},
        {QStringLiteral("newTrackEDLFirst"), [](CatalogueFixture&) { NewTrackEDLSelfCheck::run(); }},
        {QStringLiteral("audioPipeline"), [](CatalogueFixture&) { audioPipeline(); }},
        {QStringLiteral("waveformExactPeaks"), [](CatalogueFixture&) { WaveformSelfCheck::run(); }},
        {QStringLiteral("performanceBudgets"), [](CatalogueFixture&) { PerformanceBudgets::searchBudgets(); PerformanceBudgets::audioOpenBudget(); }},
        {QStringLiteral("updateVersions"), [](CatalogueFixture&) { updateVersions(); }},
        {QStringLiteral("audioShortcutPolicy"), [](CatalogueFixture&) { AudioShortcutSelfCheck::run(); }},
        {QStringLiteral("listenedRows"), [](CatalogueFixture&) { listenedRows(); }},
        {QStringLiteral("selectionLengthLabel"), [](CatalogueFixture&) { selectionLengthLabel(); }},
        {QStringLiteral("supportReporting"), [](CatalogueFixture&) { supportReporting(); }},
        {QStringLiteral("legacy migration"), [](CatalogueFixture&) { LegacyMigrationSelfCheck::run(); }},
        {QStringLiteral("diagnostics"), [](CatalogueFixture&) { DiagnosticSelfCheck::run(std::nullopt); }},
        {QStringLiteral("SecuritySelfCheck.run"), [](CatalogueFixture&) { SecuritySelfCheck::run(); }},
    };
    return table;
}

// An empty text sets no search condition and an empty set of ids sets no library limit, so
// query(QString()) covers every row of all libraries.
SearchQuery query(const QString& text, std::set<qint64> libraryIDs = {}) {
    SearchQuery query;
    query.text = text;
    query.libraryIDs = std::move(libraryIDs);
    return query;
}

}  // namespace

std::vector<Stage> stages() { return builtStages(); }

// Works in three steps: split the list, refuse unknown names, then filter the table. For example,
// "listenedRows, searchSyntax" runs searchSyntax first, because the order of `all` wins over the
// order of the list.
std::vector<Stage> selectedStages(const std::vector<Stage>& all, const QString& names) {
    QStringList wanted;
    for (const QString& name : names.split(QLatin1Char(','))) {
        // Spaces around a name and empty pieces are dropped, so "a, b," gives two names. Spaces
        // inside a name are kept, which "legacy migration" needs.
        if (!name.trimmed().isEmpty()) wanted << name.trimmed();
    }
    // A list of nothing but spaces and commas counts as no list.
    if (wanted.isEmpty()) return all;
    for (const QString& name : wanted) {
        // The comparison is exact, including upper and lower case. All names are checked before
        // any stage is chosen, so one bad name refuses the whole list.
        const bool known = std::any_of(all.begin(), all.end(), [&](const Stage& stage) { return stage.name == name; });
        if (!known) {
            throw SelfCheckError::assertion(QString::fromLatin1(stagesVariable) + QStringLiteral(" names no stage \"") +
                                            name + QLatin1Char('"'));
        }
    }
    std::vector<Stage> chosen;
    // Filtering the table, instead of looking up each wanted name, keeps the fixed order and runs
    // a stage once even if the list names it twice.
    std::copy_if(all.begin(), all.end(), std::back_inserter(chosen),
                 [&](const Stage& stage) { return wanted.contains(stage.name); });
    return chosen;
}

// Expects an empty database, since the counts below are totals: 451 rows and two libraries. The
// steps build on each other, each rescan starting from the rows the one before it left. On return
// "Test" holds one row, now described as "Crackling fire", and "Other" holds one, and that is what
// the stages find. The result keeps a reference to `database`, which must therefore outlive it.
CatalogueFixture catalogueChecks(Database& database) {
    LibraryStore libraries(database);
    SearchReader search(database);

    const qint64 test = libraries.addLibrary(QStringLiteral("Test"), QStringLiteral("/tmp/lumeret-self-test"), {}).id;
    std::vector<IndexedAudioFile> rain;
    rain.reserve(450);
    // 450 rows do not divide evenly into windows of 200, so the paging checks get both a full
    // window and a short last one. The rows differ only in their file name.
    for (int n = 0; n < 450; ++n) {
        rain.push_back(catalogueRow(test, QStringLiteral("/tmp/lumeret-self-test"), QStringLiteral("rain-%1.wav").arg(n), 100,
                                    1.5, 2, QStringLiteral("Rain ambience")));
    }
    scanRows(database, test, rain);

    const qint64 other =
        libraries.addLibrary(QStringLiteral("Other"), QStringLiteral("/tmp/lumeret-self-test-other"), {}).id;
    // One row in a second library, with a text that does not match "rain", shows whether the text
    // search and the library filter leave out what they should.
    const IndexedAudioFile wind = catalogueRow(other, QStringLiteral("/tmp/lumeret-self-test-other"),
                                               QStringLiteral("wind.wav"), 100, 2.0, 1, QStringLiteral("Wind"));
    scanRows(database, other, {wind});

    // The same 450 rows are reached in two ways, by text across all libraries and by library
    // without text. Without either limit the wind row joins them, which makes 451.
    expect(search.resultCount(query(QStringLiteral("rain"))) == 450, QStringLiteral("FTS count"));
    expect(search.resultCount(query(QString(), {test})) == 450, QStringLiteral("complete selected library"));
    expect(search.resultCount(query(QString())) == 451, QStringLiteral("all libraries without search"));
    // The first number is the offset and the second the window size: offset 200 gives rows 200 to
    // 399, and offset 400 leaves only 50 of the 450.
    expect(search.results(query(QStringLiteral("rain")), 200, 200).size() == 200,
           QStringLiteral("middle continuous window"));
    expect(search.results(query(QStringLiteral("rain")), 400, 200).size() == 50,
           QStringLiteral("final continuous window"));

    // A rescan that writes only the first row removes the rest; the phrase index follows the rows.
    scanRows(database, test, {rain.front()});
    expect(search.resultCount(query(QString(), {test})) == 1, QStringLiteral("rescan reconciliation"));
    // The quoted phrase goes through exact search. The surviving row was scanned again with the
    // same content, so this catches a rescan that drops the index entry of a row it did not need
    // to rewrite.
    expect(search.resultCount(query(QStringLiteral("\"Rain ambience\""), {test})) == 1,
           QStringLiteral("an unchanged rescan keeps exact search indexed"));

    // Starts as a copy of the stored row, so it stands for the same file with new content. Size
    // and modification time change along with the description, as they would for a file that was
    // really edited.
    IndexedAudioFile changed = rain.front();
    changed.fileSize = 101;
    changed.modifiedAt = 2.0;
    changed.description = QStringLiteral("Crackling fire");
    scanRows(database, test, {changed});
    // Both directions are needed: finding the new phrase alone would also pass if the old entry
    // had stayed in the index beside it.
    expect(search.resultCount(query(QStringLiteral("\"Crackling fire\""), {test})) == 1,
           QStringLiteral("changed metadata enters exact search"));
    expect(search.resultCount(query(QStringLiteral("\"Rain ambience\""), {test})) == 0,
           QStringLiteral("old metadata leaves exact search"));

    // Three rescans of "Test" and one scan of "Other" must leave both libraries in place.
    expect(libraries.libraries().size() == 2, QStringLiteral("library persistence"));
    return CatalogueFixture {database, test, other};
}

// The stages share one fixture and run strictly one after another. Nothing is rolled back between
// them, and those after a failing stage do not run.
void runStages(const std::vector<Stage>& stages, CatalogueFixture& fixture) {
    for (const Stage& stage : stages) {
        try {
            stage.run(fixture);
        } catch (...) {
            // Catching everything means that an error of any type from the code under check, not
            // just a failed expectation, comes out in the same form, such as "searchSyntax: "
            // followed by its text. The text must be taken inside the handler, because
            // std::current_exception() has nothing to return once it has ended.
            throw SelfCheckError::assertion(stage.name + QStringLiteral(": ") +
                                            SelfCheckError::textForm(std::current_exception()));
        }
    }
}

// Looks only at the default bindings and at how key presses are turned into bindings; it needs
// neither the database nor a window.
void keyBindingChecks() {
    // Only Shift, Control, Option and Command take part in a binding: the key a press yields is
    // compared, so Caps Lock and other keyboard-state flags must not reach it.
    const KeyBinding favourite = defaultBinding(LumeretCommand::toggleFavorite);
    // Lower-casing first makes the check independent of whether the binding stores "f" or "F".
    expect(favourite.key.toLower() == QStringLiteral("f"), QStringLiteral("F toggles the selected sound in the active list"));

    const KeyBinding playPause = defaultBinding(LumeretCommand::playPause);
    // Caps Lock changes the text a key press carries, never the key.
    const QKeyEvent capsSpace(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const auto fromCaps = KeyBinding::fromKeyEvent(capsSpace);
    // The conversion can yield no binding, so `fromCaps` is tested before it is dereferenced.
    // Comparing whole bindings also covers the modifiers, not just the key.
    expect(playPause.key.toLower() == QStringLiteral(" ") && fromCaps && *fromCaps == playPause,
           QStringLiteral("Caps Lock does not alter the Space play/pause shortcut"));

    // Neither flag is one of the four modifiers that count, so both must be dropped. If one were
    // kept, the result would differ from the plain Space binding and the shortcut would not match.
    const auto withFlags =
        KeyBinding::fromQtKey(Qt::Key_Space, Qt::KeypadModifier | Qt::GroupSwitchModifier);
    expect(playPause.key.toLower() == QStringLiteral(" ") && withFlags && *withFlags == playPause,
           QStringLiteral("keyboard-state flags do not alter shortcuts"));
}

// The order matters: the profile is required before anything else happens, diagnostics are
// diverted before production code runs, and the catalogue is filled before a stage receives it.
void run() {
    // Its diagnostics stage needs a test profile, and the spot stages use the profile's caches: without
    // one nothing runs, so a user's folders are never touched by the stages before that one.
    requireTestProfile(QStringLiteral("the self-test runs only under a test profile (LUMERET_TEST_DATA_ROOT)"));
    // The stages drive production code that records diagnostics; none of it may reach the user's history.
    const PrivateDiagnostics diagnostics;
    const QString names = qEnvironmentVariable(stagesVariable);
    // Chosen before the database is opened, so a misspelt name ends the run at once and not after
    // the catalogue checks.
    const std::vector<Stage> chosen = selectedStages(stages(), names);
    // Tells the reader of the output that a pass covers only part of the suite. Without a list
    // nothing is printed here.
    if (!names.trimmed().isEmpty()) {
        QStringList ran;
        for (const Stage& stage : chosen) ran << stage.name;
        printNote(QStringLiteral("Only these stages run (") + QString::fromLatin1(stagesVariable) + QStringLiteral("): ") +
                  ran.join(QStringLiteral(", ")));
    }
    // SQLite keeps this database in memory only, so it disappears with the object. It is declared
    // before the fixture, which refers to it.
    Database database(QStringLiteral(":memory:"));
    CatalogueFixture fixture = catalogueChecks(database);
    runStages(chosen, fixture);
    // Runs even when the stage list is limited, as do the catalogue checks above.
    keyBindingChecks();
}

}  // namespace lumeret::SelfCheck
