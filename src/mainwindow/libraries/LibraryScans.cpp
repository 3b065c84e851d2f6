/*
 * Starts library scans and turns their reports into a status line, a progress display and an
 * ending callback. Each scan has a shared record, held by scans_ and by the indexer callbacks, so
 * that withdrawing a library can silence a scan already under way. Reports pass through progressed
 * and the end through completed; both change the line through say and the display through
 * setDisplay. lineShowsScans_ remembers whether the line speaks of running scans or tells an
 * outcome.
 */
#include "mainwindow/libraries/LibraryScans.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "platform/CancellationError.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

}  // namespace

LibraryScans::LibraryScans(LibraryIndexer& indexer) : indexer_(indexer) {}

LibraryScans::~LibraryScans() { alive_.reset(); }

QString LibraryScans::startText(const QString& name) { return QStringLiteral("Indexing ") + name + QStringLiteral("…"); }

// No fraction exists without a total of at least 1, which also rules out a division by zero. A
// count beyond the total is capped: 120 of 100 gives 1.0.
std::optional<double> LibraryScans::progressFraction(const LibraryIndexer::Progress& progress) {
    if (!progress.total || *progress.total < 1) {
        return std::nullopt;
    }
    return std::min(1.0, static_cast<double>(progress.scanned) / static_cast<double>(*progress.total));
}

QString LibraryScans::progressText(const LibraryIndexer::Progress& progress) {
    const auto fraction = progressFraction(progress);
    if (!fraction) {
        return QStringLiteral("Walking folders") + dot + QString::number(progress.scanned) + QStringLiteral(" found") +
               dot + progress.currentFile;
    }
    // Truncating keeps 100% for the real end: 999 of 1000 shows 99%.
    const auto percent = static_cast<qint64>(std::trunc(*fraction * 100.0));
    return QStringLiteral("Indexing ") + QString::number(percent) + QStringLiteral("%") + dot +
           QString::number(progress.scanned) + QStringLiteral(" of ") + QString::number(*progress.total) + dot +
           progress.currentFile;
}

QString LibraryScans::outcomeText(const LibraryIndexer::Outcome& outcome) {
    QString text = QStringLiteral("Indexed ") + QString::number(outcome.scanned) + QStringLiteral(" sounds");
    if (!outcome.unreadable.isEmpty()) {
        // The number comes from unreadableCount, not from the list's length; only the first listed
        // file is named.
        text += dot + QString::number(outcome.unreadableCount) + QStringLiteral(" could not be read (") +
                QFileInfo(outcome.unreadable.front()).fileName() + QStringLiteral("…)");
    }
    return text;
}

bool LibraryScans::isScanning() const { return display_.shown || indexer_.activeScanCount() > 0; }

// underWay is true for text about running or stopping scans, which completed may later replace
// with the ready text, and false for text that should stay.
void LibraryScans::say(const QString& text, bool underWay) {
    lineShowsScans_ = underWay;
    if (onStatus) onStatus(text);
}

void LibraryScans::setDisplay(Display display) {
    display_ = display;
    if (onDisplayChanged) onDisplayChanged(display_);
}

void LibraryScans::start(const LibraryRoot& library) {
    Diagnostics::library(QStringLiteral("scan_started"),
                         {{QStringLiteral("id"), QString::number(library.id)}, {QStringLiteral("path"), library.path}});
    say(startText(library.name), true);
    setDisplay(Display{true, std::nullopt});
    std::weak_ptr<bool> alive = alive_;
    // The record is shared so that a flag set by withdraw is seen by callbacks the indexer already
    // holds.
    auto scan = std::make_shared<Scan>(Scan{library.id});
    scans_.push_back(scan);
    indexer_.scan(
        library,
        [this, alive, scan](const LibraryIndexer::Progress& progress) {
            // alive is tested first, because this may no longer exist when the report arrives.
            if (alive.lock() && !scan->withdrawn) progressed(progress);
        },
        [this, alive, library, scan](const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result) {
            if (alive.lock()) completed(library, scan, result);
        });
}

void LibraryScans::progressed(const LibraryIndexer::Progress& progress) {
    say(progressText(progress), true);
    const auto fraction = progressFraction(progress);
    // A report of a scan that waited behind one that has ended shows the display again.
    setDisplay(Display{true, fraction ? fraction : display_.fraction});
}

void LibraryScans::completed(const LibraryRoot& library, const std::shared_ptr<Scan>& scan,
                             const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result) {
    // The scan's record must still be in scans_: start adds it before the indexer is called, and
    // it is removed only here.
    scans_.erase(std::find(scans_.begin(), scans_.end(), scan));
    if (scan->withdrawn) {
        // Whatever it ended with, its library is gone; scans still to come keep the display, and a line
        // that tells an outcome keeps it.
        if (indexer_.activeScanCount() == 0) {
            setDisplay(Display{false, std::nullopt});
            // For example, "Indexed 40 sounds" from another library stays, while a leftover
            // "Indexing…" line gives way to the ready text.
            if (lineShowsScans_) say(readyText, false);
        }
        return;
    }
    setDisplay(Display{false, std::nullopt});
    if (const auto* outcome = std::get_if<LibraryIndexer::Outcome>(&result)) {
        Diagnostics::library(QStringLiteral("scan_finished"),
                             {{QStringLiteral("id"), QString::number(library.id)},
                              {QStringLiteral("count"), QString::number(outcome->scanned)},
                              {QStringLiteral("unreadable"), QString::number(outcome->unreadable.size())}});
        // The outcome is shown before onEnded runs, so a handler that sets off another scan can
        // replace it.
        say(outcomeText(*outcome), false);
        if (onEnded) onEnded(library, Ending::finished, nullptr);
        return;
    }
    const std::exception_ptr error = std::get<std::exception_ptr>(result);
    try {
        // Rethrowing is the way to learn the type inside an exception_ptr. A cancellation returns
        // from its handler; anything else falls through to the failure report below.
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // Here the callback comes first, so the stopped text is the last to be set.
        if (onEnded) onEnded(library, Ending::stopped, error);
        say(stoppedText, false);
        return;
    } catch (...) {
    }
    Diagnostics::library(QStringLiteral("scan_failed"), {{QStringLiteral("id"), QString::number(library.id)},
                                                         {QStringLiteral("error"), describeError(error)}});
    // No status text is set for a failure here; the handler receives the error.
    if (onEnded) onEnded(library, Ending::failed, error);
}

// This only asks for the stop; each scan still ends through completed.
void LibraryScans::stopAll() {
    indexer_.cancelAll();
    say(stoppingText, true);
}

void LibraryScans::withdraw(qint64 libraryID) {
    for (const auto& scan : scans_) {
        // The flag is set before cancelling, so a scan that ends because of the cancellation is
        // already known as withdrawn and does not reach onEnded.
        if (scan->libraryID == libraryID) scan->withdrawn = true;
    }
    indexer_.cancelScans(libraryID);
}

}  // namespace lumeret
