/*
 * Drives the Diagnostics facade against a real store in a temporary folder and checks the JSON
 * lines that reach its activity stream. A test builds a FacadeStore first, calls the facade, then
 * reads the result through lines() or events(), which flush the store before parsing its files.
 * ConsoleCapture watches the other output, the Qt log. The facade works on process-wide state (the
 * store override, the message handler, the alias table, the installed application services), so
 * each test sets up what it needs in scoped objects and leaves the rest alone.
 */
#include "ApplicationServicesTestSupport.h"
#include "FacadeTestSupport.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Collects the console lines of the diagnostics logger while alive.
class ConsoleCapture {
public:
    // The pointer is set before the handler is installed, so a message that arrives straight after
    // the install already finds its capture.
    ConsoleCapture() {
        active() = this;
        previous_ = qInstallMessageHandler(&ConsoleCapture::handle);
    }
    // Undoes the constructor in reverse: the old handler is back before the pointer is cleared.
    ~ConsoleCapture() {
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    std::vector<QString> lines() {
        // The lock covers the copy into the return value, so a caller can compare the lines while
        // other threads still log.
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    // Qt's message handler is a plain function pointer without user data, so handle() finds its
    // object through this static. It holds one capture at a time; a second one alive would take
    // over the first one's messages.
    static ConsoleCapture*& active() {
        static ConsoleCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        ConsoleCapture* capture = active();
        // The category can be null and must be tested before the comparison. Messages of other
        // categories are neither stored nor passed on to previous_, so they stay silent while a
        // capture lives.
        if (capture != nullptr && context.category != nullptr &&
            QLatin1String(context.category) == QLatin1String(Diagnostics::logger().categoryName())) {
            // Qt calls the handler on the thread that logged, so the list needs the lock.
            std::lock_guard guard(capture->lock_);
            capture->lines_.push_back(message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    std::mutex lock_;
    std::vector<QString> lines_;
};

// The recorded line keeps the listed detail and drops the unlisted key, while the console gets the
// event name alone. Comparing the whole vector also proves that there is exactly one console line.
TEST(DiagnosticsFacadeTest, LibraryWritesOneConsoleLineAndRecordsInTheDiagnosticCategory) {
    FacadeStore facade;
    ConsoleCapture console;
    Diagnostics::library("search_started", {{"ascending", "true"}, {"not_a_key", "secret"}});
    const auto lines = facade.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text(lines[0], "event"), "search_started");
    EXPECT_EQ(text(lines[0], "category"), "diagnostic");
    EXPECT_EQ(text(lines[0], "ascending"), "true");
    EXPECT_FALSE(lines[0].contains("not_a_key"));
    EXPECT_EQ(console.lines(), std::vector<QString> {"diagnostic event: search_started"});
}

TEST(DiagnosticsFacadeTest, UnknownEventWritesNoConsoleLineAndIsOnlyCounted) {
    FacadeStore facade;
    ConsoleCapture console;
    Diagnostics::library("secret_client_event", {{"path", "/Users/secret"}});
    EXPECT_TRUE(facade.lines().empty());
    // Read after lines() has flushed, so the count must survive a flush that had no line to write.
    EXPECT_EQ(facade.store().backlog().unknown, 1);
    EXPECT_TRUE(console.lines().empty());
}

// Three kinds of exception go through failure(), each with details that compete with what the
// exception says. The lines are then read in call order.
TEST(DiagnosticsFacadeTest, FailureRecordsTheClassifiedErrorOverTheCallerDetails) {
    FacadeStore facade;
    // POSIX error 13 is EACCES, hence permission_denied below. The caller's area "ui" and outcome
    // "success" lose to the classification, while "count" has no rival and passes through.
    Diagnostics::failure("scan_failed", std::make_exception_ptr(NativeError(NativeError::posixDomain, 13)),
                         "Scan library",
                         {{"area", "ui"}, {"extended_code", "9"}, {"outcome", "success"}, {"count", "3"}});
    Diagnostics::failure("search_started", std::make_exception_ptr(CancellationError()), "Search",
                         {{"domain", "SQLite"}, {"code", "5"}});
    // This exception brings its own area, stage and details, and the caller adds none. Its
    // evidence "cached" must therefore replace the "observed" seen on the first line.
    Diagnostics::failure("waveform_failed",
                         std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::sqliteBusy, DiagnosticArea::database,
                                                                   DiagnosticStage::query,
                                                                   {{"domain", "SQLite"}, {"code", "5"},
                                                                    {"extended_code", "517"}, {"evidence", "cached"}})),
                         "Waveform");
    const auto lines = facade.lines();
    ASSERT_EQ(lines.size(), 3u);

    EXPECT_EQ(text(lines[0], "area"), "scan");
    EXPECT_EQ(text(lines[0], "stage"), "unknown");
    EXPECT_EQ(text(lines[0], "reason_code"), "permission_denied");
    EXPECT_EQ(text(lines[0], "evidence"), "observed");
    EXPECT_EQ(text(lines[0], "outcome"), "failure");
    EXPECT_EQ(text(lines[0], "domain"), "NSPOSIXErrorDomain");
    EXPECT_EQ(text(lines[0], "code"), "13");
    // The caller's 9 belongs to no code of this native error. Left beside code 13 it would read as
    // a refinement of it, so the key has to go.
    EXPECT_FALSE(lines[0].contains("extended_code"));
    EXPECT_EQ(text(lines[0], "count"), "3");

    // Without a native cause the caller's codes stay.
    EXPECT_EQ(text(lines[1], "outcome"), "cancelled");
    EXPECT_EQ(text(lines[1], "reason_code"), "cancelled");
    EXPECT_EQ(text(lines[1], "area"), "search");
    EXPECT_EQ(text(lines[1], "domain"), "SQLite");
    EXPECT_EQ(text(lines[1], "code"), "5");

    EXPECT_EQ(text(lines[2], "area"), "database");
    EXPECT_EQ(text(lines[2], "stage"), "query");
    EXPECT_EQ(text(lines[2], "evidence"), "cached");
    EXPECT_EQ(text(lines[2], "extended_code"), "517");
}

// The total counts the whole selection, while the aliases stop at 64: 100 paths give total 100,
// captured 64 and truncated "true".
TEST(DiagnosticsFacadeTest, CommandIntentAliasesAtMost64SelectedPaths) {
    FacadeStore facade;
    QStringList hundred;
    for (int i = 0; i < 100; ++i) {
        hundred.append(QStringLiteral("/Volumes/SFX/door %1.wav").arg(i));
    }
    struct Case {
        QStringList selection;
        std::string total;
        std::string captured;
        std::string truncated;
    };
    const std::vector<Case> cases = {{hundred, "100", "64", "true"}, {{}, "0", "0", "false"}, {{"/a.wav"}, "1", "1", "false"}};
    std::vector<QString> ids;
    for (const Case& c : cases) {
        // Ids are collected in call order and the lines come back in sequence order, so index i
        // means the same case in both.
        ids.push_back(Diagnostics::commandIntent("spot_all", "results", "results", c.selection, QStringLiteral("new_track")));
    }
    const auto lines = facade.events("command_intent");
    // Fatal on purpose, since the loop below indexes lines by case.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(lines[i], "category"), "selection");
        EXPECT_EQ(text(lines[i], "operation_id"), ids[i].toStdString());
        EXPECT_EQ(ids[i], ids[i].toUpper());
        EXPECT_EQ(text(lines[i], "selection_total"), cases[i].total);
        EXPECT_EQ(text(lines[i], "selection_captured"), cases[i].captured);
        EXPECT_EQ(text(lines[i], "selection_truncated"), cases[i].truncated);
        EXPECT_EQ(text(lines[i], "destination"), "new_track");
        // This test installs no application services, so the window falls back to "none" and no
        // focus is written.
        EXPECT_EQ(text(lines[i], "window_category"), "none");
        EXPECT_FALSE(lines[i].contains("focus_kind"));
    }
    const QStringList aliases = QString::fromStdString(text(lines[0], "selection_aliases")).split(',');
    ASSERT_EQ(aliases.size(), 64);
    // Aliases keep the selection's order and the cut falls at the end: the first is hundred[0],
    // the last hundred[63].
    EXPECT_EQ(aliases.front(), "resource#" + Diagnostics::digest(hundred.front()));
    EXPECT_EQ(aliases.back(), "resource#" + Diagnostics::digest(hundred[63]));
    // An empty selection leaves the key out instead of writing an empty list.
    EXPECT_FALSE(lines[1].contains("selection_aliases"));
}

TEST(DiagnosticsFacadeTest, CommandIntentDuringABatchWithAFullAliasTableCapturesNothing) {
    FacadeStore facade;
    // While a batch is open, the aliases handed out are held in a shared table of at most 64
    // entries.
    const auto batch = DiagnosticBatch::create(2, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(Diagnostics::resourceAlias(QStringLiteral("/other/%1.wav").arg(i)));
    }
    // Neither path finds room, so 0 of 2 are captured. Truncated is "true" although two paths are
    // far below the limit of 64: it also covers paths refused by the table.
    Diagnostics::commandIntent("spot", "player", "player", {"/new.wav", "/newer.wav"});
    // A path already in the table keeps its alias.
    Diagnostics::commandIntent("spot", "player", "player", {"/other/3.wav"});
    batch->finish();
    {
        // The table is shared between threads and read under its lock; the inner scope releases it
        // before the test goes on.
        std::lock_guard guard(Diagnostics::aliasLock());
        EXPECT_TRUE(Diagnostics::activeAliases().isEmpty());
    }
    const auto lines = facade.events("command_intent");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "selection_captured"), "0");
    EXPECT_EQ(text(lines[0], "selection_truncated"), "true");
    EXPECT_FALSE(lines[0].contains("selection_aliases"));
    EXPECT_EQ(text(lines[1], "selection_captured"), "1");
    EXPECT_EQ(text(lines[1], "selection_aliases"), ("resource#" + Diagnostics::digest("/other/3.wav")).toStdString());
}

TEST(DiagnosticsFacadeTest, CommandIntentAsksTheApplicationForWindowAndShortcutState) {
    FacadeStore facade;
    const QString eventID = QStringLiteral("1B7E3C2A-0000-4000-8000-00000000000A");
    // An empty optional means that the key must be absent from the line.
    struct Case {
        FakeApplicationServices services;
        std::string windowCategory;
        std::optional<std::string> focusKind;
        std::optional<std::string> eventID;
    };
    FakeApplicationServices routed;
    routed.category = QStringLiteral("main");
    routed.keyWindow = true;
    routed.focus = QStringLiteral("results");
    routed.eventID = eventID;
    // A key window without a focus name must give "other", unlike the default services in the last
    // case, which give no focus_kind.
    FakeApplicationServices noRule;
    noRule.category = QStringLiteral("modal");
    noRule.keyWindow = true;
    std::vector<Case> cases = {
        {routed, "main", "results", eventID.toStdString()},
        {noRule, "modal", "other", std::nullopt},
        {{}, "none", std::nullopt, std::nullopt},
    };
    for (Case& c : cases) {
        // Installed for one call only, so each line must show the state of its own services.
        const InstalledServices installed(c.services);
        Diagnostics::commandIntent("play_pause", "keyboard", "results", {});
    }
    const auto lines = facade.events("command_intent");
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(lines[i], "window_category"), cases[i].windowCategory);
        // text() returns an empty string for a missing key, so contains() is asked first to tell
        // absent from empty.
        EXPECT_EQ(lines[i].contains("focus_kind") ? std::optional(text(lines[i], "focus_kind")) : std::nullopt,
                  cases[i].focusKind);
        EXPECT_EQ(lines[i].contains("event_id") ? std::optional(text(lines[i], "event_id")) : std::nullopt,
                  cases[i].eventID);
    }
}

// With a profile the folder is "Application Support" inside it; without one it is "Lumeret" inside
// Qt's generic data location.
TEST(DiagnosticsFacadeTest, BaseDirectoryFollowsTheTestProfile) {
    EXPECT_EQ(Diagnostics::baseDirectory(QStringLiteral("/tmp/profile")), std::filesystem::path("/tmp/profile/Application Support"));
    const auto normal = Diagnostics::baseDirectory(std::nullopt);
    EXPECT_EQ(normal.filename(), "Lumeret");
    EXPECT_EQ(normal.parent_path(),
              std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()));
}

}  // namespace
}  // namespace lumeret
