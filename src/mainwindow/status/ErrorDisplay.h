#pragma once

#include "spot/SpotCancellation.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace lumeret {

class ErrorPanelController;

// The one way the main window presents a failure: the classified issue's title and code in the status
// line, a diagnostics record and the support report panel, as a sheet on the window when it is shown,
// else as a free window. A new error replaces the panel shown. A cancelled spot gets a plain status
// line instead. Callable from any thread; everything it touches is done on the main thread.
class ErrorDisplay {
public:
    static inline const QString spotContext = QStringLiteral("Spot");
    static inline const QString spotCancelled = QStringLiteral("Spot cancelled");
    static inline const QString spotCancelledAfterAudio =
        QStringLiteral("Spot cancelled. Check the session for a partly placed clip or an empty new track.");

    explicit ErrorDisplay(QWidget* window);
    ~ErrorDisplay();
    ErrorDisplay(const ErrorDisplay&) = delete;
    ErrorDisplay& operator=(const ErrorDisplay&) = delete;

    void show(const std::exception_ptr& error, const QString& context);

    // The panel shown for the last error, if it is still up.
    ErrorPanelController* panel() const;
    // "<title> (<code>)".
    static QString statusText(const std::exception_ptr& error, const QString& context);

    // Main thread. The status line; the support context record; a spot error while a spot runs (the
    // spot side ends its progress panel); whether a cancelled spot may have placed audio.
    std::function<void(const QString&)> onStatus;
    std::function<void()> onSupportContext;
    std::function<void()> onSpotFailed;
    std::function<bool(const std::exception_ptr&)> spotMayHavePlacedAudio = SpotCancellation::mayHavePlacedAudio;

private:
    void present(const std::exception_ptr& error, const QString& context);

    QWidget* window_;
    QPointer<ErrorPanelController> panel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumeret
