/*
 * Drives drag preparation through its injected services and checks what comes out: status texts,
 * error contexts, recorded uses and the drag panel. A request first has its destination folder
 * resolved, then goes to the renderer, and a successful render ends with a panel on the rendered
 * file. The scripted answers are posted to the main queue, so a test has to pump events before it
 * can look at results. The last test swaps the script for a real TransferRenderer and a real WAV
 * on disk.
 */
#include "mainwindow/spot/DragPreparation.h"

#include "SpotEventLog.h"
#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/spot/DragPanelController.h"
#include "platform/MainQueue.h"
#include "support/EventPump.h"
#include "transfer/TransferErrors.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// A drag with scripted folder and render answers; both arrive on the main queue like the real ones.
struct Harness {
    TransferDestinationMode mode = TransferDestinationMode::normal;
    // An empty optional is a successful answer with no folder in it, and the render still goes
    // ahead. Assigning an exception_ptr instead makes the folder step fail.
    DragPreparationServices::Destination destination = std::optional<std::filesystem::path> {};
    // Must be set before a drag gets as far as rendering, because calling an empty std::function
    // throws.
    std::function<TransferRenderer::Result(const TransferRequest&)> renderAnswer;
    QStringList statuses;
    QStringList errorContexts;
    // Filled in the order the drags finish, so its size counts successes and back() names the
    // latest one.
    std::vector<std::filesystem::path> used;
    // One entry per render call: it shows which folder reached the renderer, and its size tells
    // whether the renderer was called at all.
    std::vector<std::optional<std::filesystem::path>> renderFolders;

    // The callbacks capture this harness by pointer, so it must outlive the drag and stay at one
    // address. They read the fields when they are called, which lets a test change the answers
    // between two drags of the same object.
    std::unique_ptr<DragPreparation> make() {
        DragPreparationServices services;
        services.destinationMode = [this] { return mode; };
        services.resolveDestination = [this](const std::function<void(const DragPreparationServices::Destination&)>& done) {
            // The destination is read when the posted call runs, not when it is posted.
            MainQueue::post([this, done] { done(destination); });
        };
        services.render = [this](const TransferRequest& request, const std::optional<std::filesystem::path>& folder,
                                 TransferRenderer::Completion completion) {
            renderFolders.push_back(folder);
            // The answer is worked out at once and only its delivery is queued, so changing
            // renderAnswer later does not alter a render already under way.
            const TransferRenderer::Result result = renderAnswer(request);
            MainQueue::post([completion, result] { completion(result); });
        };
        services.recordUse = [this](const std::filesystem::path& source) { used.push_back(source); };
        return std::make_unique<DragPreparation>(
            services, [this](const QString& text) { statuses << text; },
            [this](const std::exception_ptr&, const QString& context) { errorContexts << context; });
    }
};

TEST(DragPreparationFlow, ASuccessfulDragOpensThePanelOnTheRenderedFile) {
    spottest::SpotEventLog log;
    Harness harness;
    harness.mode = TransferDestinationMode::proToolsSession;
    harness.destination = std::optional<std::filesystem::path> {"/tmp/session/Audio Files"};
    harness.renderAnswer = [](const TransferRequest&) {
        return TransferRenderer::Result {"/tmp/session/Audio Files/Rain_01.wav", nullptr};
    };
    auto drag = harness.make();
    drag->renderForDrag(TransferRequest("/library/Rain.aiff", TransferRequest::Range {1.0, 2.5}, {0, 1}));
    ASSERT_TRUE(testing::pumpUntil([&] { return drag->dragPanel() != nullptr; }, 5s));
    // Session mode gives the folder lookup a status of its own ahead of the render's. The last
    // text names the rendered file, Rain_01.wav, not the source Rain.aiff.
    EXPECT_EQ(harness.statuses, (QStringList {"Reading the current Pro Tools session…", "Preparing drag item…",
                                              "Ready to drag Rain_01.wav"}));
    EXPECT_EQ(drag->dragPanel()->fileView()->fileURL(), "/tmp/session/Audio Files/Rain_01.wav");
    EXPECT_EQ(harness.renderFolders, (std::vector<std::optional<std::filesystem::path>> {"/tmp/session/Audio Files"}));
    // The use is counted for the library sound, not for the rendered copy.
    EXPECT_EQ(harness.used, (std::vector<std::filesystem::path> {"/library/Rain.aiff"}));
    const auto requested = log.events(QStringLiteral("drag_render_requested"));
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].value("destination_mode"), "proToolsSession");
    // The request sets no pitch, so the event carries 0.0. The channels {0, 1} are joined with a
    // comma.
    EXPECT_EQ(requested[0].value("pitch"), "0.0");
    EXPECT_EQ(requested[0].value("channels"), "0,1");
    EXPECT_EQ(requested[0].value("has_range"), "true");
    EXPECT_EQ(log.events(QStringLiteral("drag_render_ready")).size(), 1u);
}

TEST(DragPreparationFlow, FailuresGoToTheErrorPresentationAndKeepTheEarlierPanel) {
    spottest::SpotEventLog log;
    Harness harness;
    harness.renderAnswer = [](const TransferRequest&) {
        return TransferRenderer::Result {"/tmp/first.wav", nullptr};
    };
    auto drag = harness.make();
    drag->renderForDrag(TransferRequest("/library/First.wav"));
    ASSERT_TRUE(testing::pumpUntil([&] { return drag->dragPanel() != nullptr; }, 5s));
    // Kept to compare identity: the same pointer after a failure means the panel was neither
    // replaced nor dropped.
    DragPanelController* first = drag->dragPanel();

    harness.renderAnswer = [](const TransferRequest&) {
        return TransferRenderer::Result {{}, std::make_exception_ptr(std::runtime_error("No space left on device"))};
    };
    drag->renderForDrag(TransferRequest("/library/Second.wav"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !harness.errorContexts.isEmpty(); }, 5s));
    EXPECT_EQ(harness.errorContexts, (QStringList {"Prepare Drag & Drop"}));
    EXPECT_EQ(drag->dragPanel(), first);
    // The failure goes to the error callback and adds no status, so the text set before the render
    // is still the last one.
    EXPECT_EQ(harness.statuses.last(), "Preparing drag item…");
    EXPECT_EQ(log.events(QStringLiteral("drag_render_failed")).size(), 1u);

    // A folder that cannot be found never reaches the renderer.
    harness.destination = std::make_exception_ptr(TransferDestinationError::customFolderMissing());
    // Two renders have been asked for by now, First and Second. The count must still be two after
    // the folder failure, which shows up as the second error context.
    const size_t renders = harness.renderFolders.size();
    drag->renderForDrag(TransferRequest("/library/Third.wav"));
    ASSERT_TRUE(testing::pumpUntil([&] { return harness.errorContexts.size() == 2; }, 5s));
    EXPECT_EQ(harness.renderFolders.size(), renders);
    EXPECT_EQ(drag->dragPanel(), first);
}

TEST(DragPreparationFlow, TheNewestFinishedDragKeepsThePanel) {
    Harness harness;
    harness.renderAnswer = [](const TransferRequest& request) {
        // The output name is built from the source, so /library/One.wav becomes
        // /library/out-One.wav and the panel's file tells which drag it belongs to.
        return TransferRenderer::Result {request.sourceURL.parent_path() / ("out-" + request.sourceURL.filename().string()), nullptr};
    };
    auto drag = harness.make();
    drag->renderForDrag(TransferRequest("/library/One.wav"));
    drag->renderForDrag(TransferRequest("/library/Two.wav"));
    // Both drags must be recorded, so starting the second does not cancel the first.
    ASSERT_TRUE(testing::pumpUntil([&] { return harness.used.size() == 2; }, 5s));
    // The renders may finish in either order; the panel shows the one that finished last.
    const std::filesystem::path last = harness.used.back();
    EXPECT_EQ(drag->dragPanel()->fileView()->fileURL(), last.parent_path() / ("out-" + last.filename().string()));
}

TEST(DragPreparationFlow, AGoneWindowOpensNoPanel) {
    Harness harness;
    harness.renderAnswer = [](const TransferRequest&) { return TransferRenderer::Result {"/tmp/x.wav", nullptr}; };
    auto drag = harness.make();
    drag->renderForDrag(TransferRequest("/library/One.wav"));
    // Destroyed before any events are pumped, so an answer that arrives later finds its owner gone
    // and must be dropped without calling back.
    drag.reset();
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives
    // queued answers the chance to arrive.
    testing::pumpFor(100ms);
    EXPECT_TRUE(harness.used.empty());
    EXPECT_TRUE(harness.errorContexts.isEmpty());
}

// The real renderer: a whole-file drag of a plain WAV delivers a copy and names it in the status.
TEST(DragPreparationFlow, RendersThroughTheTransferRenderer) {
    fixtures::TempDir folder("lumeret-drag-test");
    const auto source = folder / "Wind Gust.wav";
    // 4800 samples at 48000 Hz make a tenth of a second, with a different tone in each channel.
    fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int24, 2, 48000)
        .samples({fixtures::sine(4800, 48000, 440), fixtures::sine(4800, 48000, 660)})
        .write(source);
    TransferRenderer renderer(folder / "cache");
    QStringList statuses;
    QStringList errors;
    DragPreparationServices services;
    services.resolveDestination = [](const std::function<void(const DragPreparationServices::Destination&)>& done) {
        // Answers on the caller's own stack, unlike the harness, so the drag must also cope with a
        // folder that is known before the resolve call returns.
        done(std::optional<std::filesystem::path> {});
    };
    services.render = [&renderer](const TransferRequest& request, const std::optional<std::filesystem::path>& folderPath,
                                  TransferRenderer::Completion completion) {
        renderer.render(request, folderPath, std::move(completion));
    };
    DragPreparation drag(services, [&](const QString& text) { statuses << text; },
                         [&](const std::exception_ptr& error, const QString&) { errors << describeError(error); });
    drag.renderForDrag(TransferRequest(source));
    // Waiting for either outcome lets a failed render end the wait at once and print its message
    // below, instead of running into the 20 s limit.
    ASSERT_TRUE(testing::pumpUntil([&] { return drag.dragPanel() != nullptr || !errors.isEmpty(); }, 20s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    const auto delivered = drag.dragPanel()->fileView()->fileURL();
    EXPECT_TRUE(std::filesystem::exists(delivered));
    // The name is read back from the delivered file, so the test does not depend on how the
    // renderer names its copy.
    EXPECT_EQ(statuses.last(), "Ready to drag " + QString::fromStdString(delivered.filename().string()));
}

}  // namespace
}  // namespace lumeret
