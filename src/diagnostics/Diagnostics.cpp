/*
 * Records diagnostic events, errors and user commands into one store, picked at each call: an
 * override if one is set, else a shared store built on first use. An exception is turned into
 * details by failure and goes on through library, which drops the details of events outside the
 * catalogue; commandIntent writes to the store directly. The override and the installed
 * application services are atomic pointers, so they can be read from any thread without a lock.
 * Selected items are named by digests and, while a batch is open, share its alias table.
 */
#include "diagnostics/Diagnostics.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/store/DiagnosticStore.h"

#include <QCoreApplication>
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/MainQueue.h"
#include "platform/RuntimeProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

namespace lumeret::Diagnostics {
namespace {

// Caps the names in one command's list and, while a batch is open, the shared alias table, as
// aliasCap does in resourceAlias. It goes with selectionAliasesPattern, which admits 1 + 63 names:
// a longer list would not match and would lose the whole detail, not just its tail.
constexpr qsizetype selectionAliasLimit = 64;

Q_LOGGING_CATEGORY(diagnosticsLogger, "app.lumeret.Lumeret.diagnostics")

std::atomic<DiagnosticStore*> overridden {nullptr};

const WindowlessApplicationServices defaultServices;
// Not owned: an installed object has to live until another one or null replaces it, and until
// callers have let go of the reference they got from applicationServices. Null means that
// defaultServices answers.
std::atomic<const ApplicationServices*> installedServices {nullptr};

DiagnosticStore& sharedStore() {
    // Never released: threads may record until the very end of the process. It is closed with the
    // application object, before the process's statics, which its queue reads, are torn down.
    static DiagnosticStore* const shared = [] {
        auto* store = new DiagnosticStore(baseDirectory() / "Diagnostics-v2");
        // qAddPostRoutine takes a plain function pointer, so the lambda cannot capture the store
        // and asks sharedStore again. That does not recurse: it runs when the application object
        // is destroyed, after the static has been set.
        qAddPostRoutine([] { sharedStore().close(); });
        return store;
    }();
    return *shared;
}

}  // namespace

void installApplicationServices(ApplicationServices* services) { installedServices.store(services); }

const ApplicationServices& applicationServices() {
    const ApplicationServices* installed = installedServices.load();
    return installed ? *installed : defaultServices;
}

DiagnosticStore& store() {
    // The pointer is read once, so an override that ends between the test and the return cannot
    // turn into a null reference. While one is in place the shared store is not reached, and so
    // not created from here.
    if (DiagnosticStore* store = overridden.load()) {
        return *store;
    }
    return sharedStore();
}

std::filesystem::path baseDirectory() { return baseDirectory(RuntimeProfile::dataRoot()); }

std::filesystem::path baseDirectory(const std::optional<QString>& testDataRoot) {
    if (testDataRoot) {
        return std::filesystem::path(QDir(*testDataRoot).filePath(QStringLiteral("Application Support")).toStdString());
    }
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Qt gives an empty string when it can determine no such location. Without the fallback the
    // path would be relative to the working directory.
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return std::filesystem::path(QDir(base).filePath(QStringLiteral("Lumeret")).toStdString());
}

const QLoggingCategory& logger() { return diagnosticsLogger(); }

void library(const QString& event, const DiagnosticDetails& details) {
    if (DiagnosticCatalog::events().contains(event)) {
        qCInfo(diagnosticsLogger, "diagnostic event: %s", qUtf8Printable(event));
        store().record(event, QStringLiteral("diagnostic"), details);
    } else {
        // An unlisted name never carries caller data anywhere.
        store().record(event, QStringLiteral("diagnostic"), {});
    }
}

void failure(const QString& event, const std::exception_ptr& error, const QString& context,
             const DiagnosticDetails& details) {
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, context);
    DiagnosticDetails merged = details;
    // Later inserts win: the record's fields replace the caller's details under the same key, and
    // the classification below replaces both.
    for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it) {
        merged.insert(it.key(), it.value());
    }
    merged.insert(QStringLiteral("area"), rawValue(record.area));
    merged.insert(QStringLiteral("stage"), rawValue(record.stage));
    merged.insert(QStringLiteral("reason_code"), rawValue(record.reason));
    merged.insert(QStringLiteral("evidence"), record.evidence);
    merged.insert(QStringLiteral("outcome"), record.reason == DiagnosticReason::cancelled ? QStringLiteral("cancelled")
                                                                                          : QStringLiteral("failure"));
    if (!record.causes.isEmpty()) {
        const NativeDiagnosticCode& cause = record.causes.front();
        merged.insert(QStringLiteral("domain"), cause.domain);
        merged.insert(QStringLiteral("code"), QString::number(cause.code));
        if (cause.extendedCode) {
            merged.insert(QStringLiteral("extended_code"), QString::number(*cause.extendedCode));
        } else {
            // An extended code left over from the details or the fields would otherwise stand
            // beside the domain and code of a different error. Without any cause, all three keep
            // what was merged above.
            merged.remove(QStringLiteral("extended_code"));
        }
    }
    library(event, merged);
}

QString commandIntent(const QString& action, const QString& origin, const QString& focus,
                      const QStringList& selection, const std::optional<QString>& destination) {
    const QString id = DiagnosticStore::newLaunchID();

    QStringList aliases;
    int64_t openBatches = 0;
    {
        std::lock_guard guard(DiagnosticBatch::activeLock());
        openBatches = DiagnosticBatch::activeCount;
    }
    const qsizetype considered = std::min(selection.size(), selectionAliasLimit);
    for (qsizetype i = 0; i < considered; ++i) {
        const QString alias = QStringLiteral("resource#") + digest(selection[i]);
        // Outside a batch the names are not shared, so the table stays untouched and only this
        // event's limit applies.
        if (openBatches < 1) {
            aliases.append(alias);
            continue;
        }
        std::lock_guard guard(aliasLock());
        QSet<QString>& table = activeAliases();
        // A full table still admits names it already holds, which is why the loop goes on after a
        // refusal. With 62 other names in the table and five new ones selected, two get in and
        // three are left out.
        if (table.contains(alias) || table.size() < selectionAliasLimit) {
            table.insert(alias);
            aliases.append(alias);
        }
    }

    const ApplicationServices& services = applicationServices();
    // The total counts what was selected, the captured number what the list holds, repeated items
    // included. For 100 items and no open batch: total 100, captured 64, truncated "true".
    DiagnosticDetails details {
        {QStringLiteral("operation_id"), id},
        {QStringLiteral("action"), action},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("focus"), focus},
        {QStringLiteral("window_category"), services.windowCategory()},
        {QStringLiteral("selection_total"), QString::number(selection.size())},
        {QStringLiteral("selection_captured"), QString::number(aliases.size())},
        {QStringLiteral("selection_truncated"),
         aliases.size() < selection.size() ? QStringLiteral("true") : QStringLiteral("false")},
    };
    // The current event and the key window are asked for on the main thread only; elsewhere these
    // details are missing. A key window whose focus has no name gives "other", while no key window
    // gives no focus_kind at all.
    if (MainQueue::isMainThread()) {
        if (const auto event = services.currentEventID()) {
            details.insert(QStringLiteral("event_id"), *event);
        }
        if (services.hasKeyWindow()) {
            details.insert(QStringLiteral("focus_kind"), services.keyWindowFocus().value_or(QStringLiteral("other")));
        }
    }
    if (!aliases.isEmpty()) {
        details.insert(QStringLiteral("selection_aliases"), aliases.join(QLatin1Char(',')));
    }
    if (destination) {
        details.insert(QStringLiteral("destination"), *destination);
    }
    store().record(QStringLiteral("command_intent"), QStringLiteral("selection"), details);
    return id;
}

void flush() { store().flush(); }

// Overrides nest like a stack: each puts back the store it found, and the outermost puts back
// null, which means the shared store. They have to end in reverse order of their construction, or
// a finished override's store comes back.
StoreOverride::StoreOverride(DiagnosticStore& store) : previous_(overridden.exchange(&store)) {}

StoreOverride::~StoreOverride() { overridden.store(previous_); }

}  // namespace lumeret::Diagnostics
