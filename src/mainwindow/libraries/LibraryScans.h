#pragma once

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/model/LibraryRoot.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

// Starts library scans on the indexer, turns their reports into the status texts and the shared scan
// display, and stops them. The display is shown by every start and every progress report and hidden
// by the completion of any scan.
class LibraryScans {
public:
    struct Display {
        bool shown = false;
        std::optional<double> fraction;  // absent: indeterminate
    };
    enum class Ending { finished, stopped, failed };

    explicit LibraryScans(LibraryIndexer& indexer);
    ~LibraryScans();

    void start(const LibraryRoot& library);
    // Asks every running and waiting scan to stop; each ends at its next check.
    void stopAll();
    // The library is being removed: its scans, running or waiting, stop without a word. Their reports
    // from now on are dropped and their ends tell nothing (no status, no onEnded). When such a scan is
    // the last to end, the display goes and a line still telling of scans under way reads readyText.
    // The other libraries' scans go on.
    void withdraw(qint64 libraryID);

    // True while the display is shown or any scan runs or waits in the indexer's queue.
    bool isScanning() const;
    const Display& display() const { return display_; }

    // The texts of the status line.
    static QString startText(const QString& name);
    static QString progressText(const LibraryIndexer::Progress& progress);
    static std::optional<double> progressFraction(const LibraryIndexer::Progress& progress);
    static QString outcomeText(const LibraryIndexer::Outcome& outcome);
    static inline const QString stoppingText = QStringLiteral("Stopping indexer…");
    static inline const QString stoppedText = QStringLiteral("Library update stopped");
    static inline const QString readyText = QStringLiteral("Ready");

    std::function<void(const QString& text)> onStatus;
    std::function<void(const Display& display)> onDisplayChanged;
    // After the display is hidden and the status written: what the window does next.
    std::function<void(const LibraryRoot& library, Ending ending, const std::exception_ptr& error)> onEnded;

private:
    struct Scan {
        qint64 libraryID = 0;
        bool withdrawn = false;
    };
    void setDisplay(Display display);
    // underWay: the text tells of scans under way (a start, a report, the stop), not of an ending.
    void say(const QString& text, bool underWay);
    void progressed(const LibraryIndexer::Progress& progress);
    void completed(const LibraryRoot& library, const std::shared_ptr<Scan>& scan,
                   const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result);

    LibraryIndexer& indexer_;
    Display display_;
    // Started and not yet reported as ended.
    std::vector<std::shared_ptr<Scan>> scans_;
    bool lineShowsScans_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumeret
