#pragma once

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/model/LibraryRoot.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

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

    std::function<void(const QString& text)> onStatus;
    std::function<void(const Display& display)> onDisplayChanged;
    // After the display is hidden and the status written: what the window does next.
    std::function<void(const LibraryRoot& library, Ending ending, const std::exception_ptr& error)> onEnded;

private:
    void setDisplay(Display display);
    void progressed(const LibraryIndexer::Progress& progress);
    void completed(const LibraryRoot& library, const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result);

    LibraryIndexer& indexer_;
    Display display_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumeret
