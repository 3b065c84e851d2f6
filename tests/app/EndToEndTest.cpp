// The application's launch path in this process under a test data root: scan a folder of generated
// WAVs, search, render a transfer copy, play a sound on the null output, quit, then read what the
// diagnostic store kept on disk.
#include "AppTestProfile.h"
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "diagnostics/DiagnosticScope.h"
#include "catalogue/store/LibraryStore.h"
#include "app/MainWindowShell.h"
#include "audition/AudioPlaybackController.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"

#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

namespace lumeret {
namespace {

using apptest::pumpUntil;

// Writes one channel of 48000 samples at 48000 Hz, so exactly one second of sound at half
// amplitude. The files differ only in name and pitch.
void writeSound(const std::filesystem::path& file, double hz) {
    fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int16, 1, 48000)
        .samples({fixtures::sine(48000, 48000, hz, 0.5)})
        .write(file);
}

// The stages run on one AppState and feed each other: the scan fills the catalogue, the search
// reads a record from it, and that record's path goes to the renderer and the player. ASSERT
// guards what later lines dereference or build on; EXPECT lets the run go on to the quit.
TEST(EndToEnd, LaunchScanSearchRenderPlayAndQuit) {
    apptest::InProcessProfile profile;
    // The store and its override are declared ahead of the delegate, so they outlive it: locals
    // are destroyed in reverse order.
    DiagnosticStore store(profile.support / "Diagnostics-v2");
    Diagnostics::StoreOverride useStore(store);

    const auto sounds = profile.folder / "Sounds";
    std::filesystem::create_directories(sounds);
    writeSound(sounds / "door_slam.wav", 220);
    writeSound(sounds / "rain_loop.wav", 440);
    writeSound(sounds / "wind_gust.wav", 880);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.windowController()) << "the launch did not reach the main window";
    EXPECT_EQ(delegate.windowController()->windowTitle(), "Spot by mervane Audio — Security Test");
    AppState& state = *delegate.state();

    // Scan.
    const LibraryRoot library =
        LibraryStore(state.database()).addLibrary(QStringLiteral("Sounds"), QString::fromStdString(sounds.string()), std::nullopt);
    std::optional<std::variant<LibraryIndexer::Outcome, std::exception_ptr>> scanned;
    // The callback writes to a local by reference, so the test has to wait for it before going on.
    // An exception fills the variant as well as an outcome does, so a failed scan ends the wait
    // and is caught by the holds_alternative check instead of looking like a timeout.
    state.indexer().scan(library, {}, [&](const auto& outcome) { scanned = outcome; });
    ASSERT_TRUE(pumpUntil([&] { return scanned.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<LibraryIndexer::Outcome>(*scanned));
    EXPECT_EQ(std::get<LibraryIndexer::Outcome>(*scanned).scanned, 3);
    // The library was added through a LibraryStore of the test's own, so the state's list is
    // reloaded before it is counted.
    state.reloadLibraries();
    EXPECT_EQ(state.libraries.size(), 1u);

    // Search.
    SearchQuery query;
    query.text = QStringLiteral("rain");
    state.results().update(query, false);
    // An idle model is not enough: record(0) is dereferenced below, so the wait also asks for the
    // first row to be present. Of the three names only rain_loop.wav contains "rain", hence a
    // count of 1.
    ASSERT_TRUE(pumpUntil([&] { return !state.results().isSearching() && state.results().record(0).has_value(); }));
    EXPECT_EQ(state.results().count(), 1);
    const AudioRecord found = *state.results().record(0);
    EXPECT_EQ(found.filename, "rain_loop.wav");

    // Render a transfer copy.
    std::optional<TransferRenderer::Result> rendered;
    // The path is the one the catalogue returned, not the one the test wrote, so a wrongly stored
    // path would fail here.
    state.transferRenderer().render(TransferRequest(found.path.toStdString(), TransferRequest::Range {0.1, 0.6}),
                                    std::nullopt, [&](const TransferRenderer::Result& result) { rendered = result; });
    ASSERT_TRUE(pumpUntil([&] { return rendered.has_value(); }));
    ASSERT_TRUE(rendered->succeeded());
    EXPECT_TRUE(std::filesystem::is_regular_file(rendered->file));

    // Play on the null output until the playhead moves.
    std::optional<std::exception_ptr> loaded;
    // Loaded as part of an audition the user started: the player's load hangs below that operation.
    DiagnosticScope::perform(DiagnosticArea::audio, QStringLiteral("audition"), DiagnosticStage::start, {}, [&] {
        state.playback().load(found.path.toStdString(), [&](std::exception_ptr error) { loaded = error; });
    });
    ASSERT_TRUE(pumpUntil([&] { return loaded.has_value(); }));
    // Two levels of empty: an optional without a value means the load has not answered yet, while
    // a value holding a null exception_ptr means it succeeded.
    ASSERT_FALSE(*loaded);
    // As a command of the user: the playback operations hang below its intent.
    const QString intent = Diagnostics::commandIntent(QStringLiteral("play_pause"), QStringLiteral("results"),
                                                      QStringLiteral("results"), {found.path});
    state.playback().play(std::nullopt, intent, QStringLiteral("results"));
    // An EXPECT, so that a playhead that never moves still leaves playback stopped and the quit
    // carried out.
    EXPECT_TRUE(pumpUntil([&] { return state.playback().isPlaying() && state.playback().position() > 0.05; }));
    state.playback().stop();

    // Quit.
    ASSERT_TRUE(delegate.applicationShouldTerminate());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(rendered->file)) << "the transfer cache is cleared at quit";

    // Read after applicationWillTerminate, because the app_terminate event and the closed session
    // marker are expected on disk.
    const std::vector<DiagnosticDetails> events = apptest::storedEvents(profile.root);
    const auto named = [&](const QString& name) {
        return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.value("event") == name; });
    };
    EXPECT_EQ(named("app_launch"), 1);
    EXPECT_EQ(named("main_window_ready"), 1);
    EXPECT_EQ(named("app_terminate"), 1);
    EXPECT_EQ(named("command_intent"), 1);
    EXPECT_EQ(apptest::sessionMarker(profile.root).value("state"), "closed");

    // The libraries' own operations.
    std::set<QString> operationIDs;
    std::set<QString> areas;
    // All ids are collected before any parent is looked up, so the check does not depend on a
    // parent being stored ahead of its child.
    for (const auto& event : events) {
        if (event.value("event") == "operation_started") {
            operationIDs.insert(event.value("operation_id"));
            areas.insert(event.value("area"));
        }
        // An intent is not an operation_started event, yet playback names it as its parent;
        // without its id here that link would count as broken.
        if (event.value("event") == "command_intent") {
            operationIDs.insert(event.value("operation_id"));
        }
    }
    for (const char* area : {"scan", "search", "transfer", "audio"}) {
        EXPECT_TRUE(areas.count(area)) << "no traced operation of area " << area;
    }
    // Counts the links checked: if no event named a parent, the loop would pass without testing
    // anything.
    int linked = 0;
    for (const auto& event : events) {
        const QString parent = event.value("parent_operation_id");
        if (event.value("event") == "operation_started" && !parent.isEmpty()) {
            EXPECT_TRUE(operationIDs.count(parent)) << "operation " << event.value("operation_id").toStdString()
                                                    << " names a parent that was never started";
            ++linked;
        }
    }
    EXPECT_GT(linked, 0) << "no operation was linked to its parent";
    EXPECT_GT(named("operation_finished"), 0);
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// A previous run that never closed its session marker (its process is gone): after the main window
// is ready the report of that session is offered over it.
TEST(EndToEnd, UncleanPreviousRunIsReportedAfterTheWindowIsReady) {
    apptest::InProcessProfile profile;
    const auto storeFolder = profile.support / "Diagnostics-v2";
    std::filesystem::create_directories(storeFolder);
    {
        // The inner scope closes the file, which flushes the marker to disk before the store is
        // built on the folder.
        QFile marker(QString::fromStdString((storeFolder / "session-marker.json").string()));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // No process has an id above the kernel's largest.
        marker.write(R"({"boot_stage":"window","launch_id":"0C9D2C84-5B8A-4F0E-9B61-0D5E2A7F1C33","pid":"4194305","state":"active"})");
    }
    DiagnosticStore store(storeFolder);
    Diagnostics::StoreOverride useStore(store);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.windowController());
    // If no panel comes, the test goes on to terminate and check the events; the null test below
    // keeps that path from dereferencing it.
    EXPECT_TRUE(pumpUntil([&] { return delegate.supportPanel() != nullptr; }, 5000));
    if (QWidget* panel = delegate.supportPanel()) {
        EXPECT_EQ(panel->parentWidget(), delegate.windowController());
        panel->close();
    }
    delegate.applicationWillTerminate();
    const auto events = apptest::storedEvents(profile.root);
    // The boot stage "window" comes from the marker written above, which ties the event to that
    // earlier session.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.value("event") == "diagnostic_recovered_session" && e.value("boot_stage") == "window";
    }));
}

}  // namespace
}  // namespace lumeret
