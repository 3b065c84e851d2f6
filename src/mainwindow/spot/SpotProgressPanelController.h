#pragma once

#include "platform/MainQueue.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace lumeret {

class HostActivity;

// The small "Spotting…" card shown while a spot to Pro Tools runs: a frameless tool window that never
// takes focus or mouse events, centred on the screen under the pointer. It belongs to one operation at
// a time, comes up 180 ms after begin() and only while the target host is in front, and goes at once
// on end() of that operation; an end() of an older operation is ignored. Main thread.
class SpotProgressPanelController {
public:
    static constexpr int width = 261;
    static constexpr int height = 72;
    static constexpr std::chrono::milliseconds showDelay {180};
    static inline const QString text = QStringLiteral("Spotting…");
    static inline const QString accessibleName = QStringLiteral("Spotting in Pro Tools");
    static inline const QString proToolsIdentifier = QStringLiteral("com.avid.ProTools");

    // The default front test asks HostWindowControl about Pro Tools; where the desktop cannot tell,
    // the card shows. Activations noted on `activity` re-evaluate the test.
    explicit SpotProgressPanelController(std::function<bool()> targetIsFrontmost = {},
                                         std::shared_ptr<HostActivity> activity = {});
    ~SpotProgressPanelController();
    SpotProgressPanelController(const SpotProgressPanelController&) = delete;
    SpotProgressPanelController& operator=(const SpotProgressPanelController&) = delete;

    void begin(const QString& operationID);
    void end(const QString& operationID);

    const std::optional<QString>& activeOperationID() const { return activeOperationID_; }
    // The card window, once it was first shown.
    QWidget* panel() const { return panel_; }
    bool isVisible() const;

    static bool defaultTargetIsFrontmost();
    // Builds a card window on its own (the same one the controller shows).
    static QWidget* makePanel();
    // "duration_ms": the shortest text that reads back as the same double, ".0" kept on whole numbers.
    static QString durationText(double milliseconds);

    // The timing and stale-callback rules against a live controller; the failed expectation's message,
    // or nothing when all hold. Runs the main queue while it waits.
    static std::optional<QString> runSelfCheck();

private:
    void refreshVisibility();
    void cancelShow();

    QPointer<QWidget> panel_;
    std::optional<QString> activeOperationID_;
    std::optional<MainQueue::Cancellable> showWorkItem_;
    std::function<bool()> targetIsFrontmost_;
    std::shared_ptr<HostActivity> activity_;
    std::vector<int> observerTokens_;
    uint64_t startedAt_ = 0;
    // Lets delayed work and observers find out that the controller is gone.
    std::shared_ptr<SpotProgressPanelController*> self_;
};

}  // namespace lumeret
