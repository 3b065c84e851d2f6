/*
 * Exports the sound index to a file and imports one back, keeping file and database work off the
 * main thread. An export goes from a save sheet to one background job. An import moves through an
 * open sheet, background validation, a confirmation if file locations call for one, and a
 * background merge; a single in-progress flag spans all of these stages. Background jobs hand back
 * a closure that reports status, errors or the finished merge through the callbacks, and a shared
 * liveness token keeps such closures from running once the flow is destroyed.
 */
#include "mainwindow/exchange/IndexExchangeFlow.h"

#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/exchange/PreparedIndex.h"
#include "catalogue/migration/LegacyMigration.h"
#include "catalogue/store/LibraryStore.h"
#include "platform/MainQueue.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <variant>

namespace lumeret {

IndexExchangeFlow::IndexExchangeFlow(Database& database, QWidget* window)
    : database_(database), window_(window), queue_("lumeret.mainwindow.exchange") {}

// Dropping the token before the members go makes the weak pointers held by open sheets and queued
// answers expire, so those closures return without touching this object.
IndexExchangeFlow::~IndexExchangeFlow() { alive_.reset(); }

// An unset callback is allowed; the text is then dropped.
void IndexExchangeFlow::status(const QString& text) {
    if (onStatus) onStatus(text);
}

void IndexExchangeFlow::error(const std::exception_ptr& error, const QString& context) {
    if (onError) onError(error, context);
}

// The work runs on the queue and returns the closure to run on the main queue, or an empty one for
// nothing. Work must not touch members, since only the answer is guarded by the liveness check; it
// may capture this merely to pass it on to its answer.
void IndexExchangeFlow::background(std::function<std::function<void()>()> work) {
    std::weak_ptr<bool> alive = alive_;
    queue_.async([work = std::move(work), alive] {
        std::function<void()> answer = work();
        MainQueue::post([alive, answer = std::move(answer)] {
            if (alive.lock() && answer) answer();
        });
    });
}

// Blocks until the jobs queued so far have run. Their answers are only posted by then, so the main
// queue still has to be pumped, and an import needs a second wait because its merge is queued from
// the validation answer.
void IndexExchangeFlow::waitForIdle() {
    queue_.sync([] {});
}

// --- Export ---

void IndexExchangeFlow::exportIndex() {
    if (!window_ || !window_->isVisible()) return;
    SavePanelRequest request;
    request.title = QStringLiteral("Export Lumeret Index");
    request.prompt = QStringLiteral("Export");
    request.suggestedName = QStringLiteral("Lumeret Index.") + fileExtension;
    request.allowedExtensions = {fileExtension};
    request.canCreateDirectories = true;
    std::weak_ptr<bool> alive = alive_;
    // The sheet may answer after the flow is gone, so the token is tested before any member is
    // used. A missing or empty path means there is nothing to export.
    FilePanelPresenter::shared().beginSaveSheet(request, window_, [this, alive](std::optional<QString> path) {
        if (!alive.lock() || !path || path->isEmpty()) return;
        exportTo(*path);
    });
}

void IndexExchangeFlow::exportTo(const QString& path) {
    status(QStringLiteral("Exporting index…"));
    // Taken here on the calling thread so that the job reaches the database without going through
    // this object.
    Database* database = &database_;
    background([this, database, path]() -> std::function<void()> {
        try {
            IndexExchange::exportIndex(*database, path);
        } catch (...) {
            // The exception is captured as a pointer because it has to cross from the queue to the
            // main thread, where the error callback is called.
            return [this, failure = std::current_exception()] { error(failure, exportContext); };
        }
        return [this, name = QFileInfo(path).fileName()] { status(QStringLiteral("Index exported to ") + name); };
    });
}

// --- Import ---

void IndexExchangeFlow::importIndex() {
    if (!window_ || !window_->isVisible() || importInProgress_) return;
    OpenPanelRequest request;
    request.title = QStringLiteral("Import Lumeret Index");
    request.prompt = QStringLiteral("Import");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowedExtensions = LegacyMigration::indexExtensions();
    std::weak_ptr<bool> alive = alive_;
    // A second command while the panel is up does nothing either.
    importInProgress_ = true;
    FilePanelPresenter::shared().beginOpenSheet(request, window_, [this, alive](std::optional<QString> path) {
        // The flag is a member too, so even clearing it has to wait for this check.
        if (!alive.lock()) return;
        if (!path || path->isEmpty()) {
            importInProgress_ = false;
            return;
        }
        validate(*path);
    });
}

// Expects the in-progress flag to be set already. Success leaves it set for the next stage;
// failure clears it so that another import can start.
void IndexExchangeFlow::validate(const QString& path) {
    status(QStringLiteral("Validating ") + QFileInfo(path).fileName() + QStringLiteral("…"));
    Database* database = &database_;
    background([this, database, path]() -> std::function<void()> {
        try {
            // Shared ownership lets the prepared index travel through the copyable closures from
            // validation to merge; it is released with the last closure holding it.
            auto prepared = std::make_shared<PreparedIndex>(IndexImport::prepareIndex(*database, path));
            const IndexLocations::Review locations = IndexLocations::review(prepared->url(), QDir::homePath());
            return [this, prepared, locations] { validated(prepared, locations); };
        } catch (...) {
            return [this, failure = std::current_exception()] {
                importInProgress_ = false;
                error(failure, importContext);
            };
        }
    });
}

QString IndexExchangeFlow::confirmationText(qint64 externalCount, const QStringList& externalExamples,
                                            const IndexLocations::Review& locations) {
    // An empty text tells the caller that no question is needed.
    if (externalCount <= 0 && locations.sensitiveCount <= 0) return {};
    QString text;
    QStringList examples;
    if (externalCount > 0) {
        text = QStringLiteral("This index contains ") + QString::number(externalCount) +
               QStringLiteral(" sounds outside their declared library folders. These may be intentional relinks. "
                              "Import them only if you trust this index.");
        if (locations.sensitiveCount > 0) {
            text += QStringLiteral(" ") + QString::number(locations.sensitiveCount) +
                    QStringLiteral(" of its sounds lie in hidden or system folders.");
        }
        examples = externalExamples;
    } else {
        text = QStringLiteral("This index contains ") + QString::number(locations.sensitiveCount) +
               QStringLiteral(" sounds in hidden or system folders. Import them only if you trust this index.");
    }
    // Paths present in both lists appear once, external ones first: external examples a, b and
    // location examples b, c give a, b, c.
    for (const QString& path : locations.examples) {
        if (!examples.contains(path)) examples << path;
    }
    return text + QStringLiteral("\n\nExamples:\n") + examples.join(QLatin1Char('\n'));
}

// Decides on the main thread whether the merge may include external paths: without a question it
// is started with false, and only an explicit confirmation passes true.
void IndexExchangeFlow::validated(std::shared_ptr<PreparedIndex> prepared, const IndexLocations::Review& locations) {
    const QString text = confirmationText(prepared->externalFileCount(), prepared->externalExamples(), locations);
    if (text.isEmpty()) {
        mergePreparedIndex(std::move(prepared), false);
        return;
    }
    AlertRequest alert;
    alert.messageText = QStringLiteral("Review relinked file locations");
    alert.informativeText = text;
    alert.buttons = {confirmButton, QStringLiteral("Cancel")};
    alert.style = AlertStyle::warning;
    // Any result other than the first button counts as a refusal, so the flag is released here and
    // nothing is merged.
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) {
        importInProgress_ = false;
        status(QStringLiteral("Index import cancelled"));
        return;  // the prepared copy goes with the last reference
    }
    mergePreparedIndex(std::move(prepared), true);
}

void IndexExchangeFlow::mergePreparedIndex(std::shared_ptr<PreparedIndex> prepared, bool allowExternalPaths) {
    status(QStringLiteral("Importing ") + QString::number(prepared->fileCount()) + QStringLiteral(" sounds…"));
    Database* database = &database_;
    background([this, database, prepared, allowExternalPaths]() -> std::function<void()> {
        ImportSummary summary;
        try {
            summary = IndexImport::importIndex(*database, *prepared, allowExternalPaths);
        } catch (...) {
            return [this, failure = std::current_exception()] {
                importInProgress_ = false;
                error(failure, importContext);
            };
        }
        // Kept apart from the merge's own exception, because the merge has already returned when
        // this second step runs.
        std::exception_ptr availability;
        try {
            // The merge adds libraries offline; those whose folders exist here come online.
            LibraryStore(*database).refreshLibraryAvailability();
        } catch (...) {
            availability = std::current_exception();
        }
        return [this, summary, availability] {
            // Cleared before the callbacks so that a handler asking about the import already sees
            // it as finished.
            importInProgress_ = false;
            if (availability) {
                error(availability, importContext);
                return;
            }
            if (onMerged) onMerged();
            // Comes after the merge callback, so the totals replace any status text that callback
            // sets directly.
            status(QStringLiteral("Index imported · ") + QString::number(summary.libraries) +
                   QStringLiteral(" libraries added · ") + QString::number(summary.files) +
                   QStringLiteral(" sounds merged"));
        };
    });
}

}  // namespace lumeret
