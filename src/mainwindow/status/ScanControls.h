#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QProgressBar;
class QPushButton;

namespace lumeret {

// The scan progress bar and the Stop Scan button: hidden while no scan is shown, indeterminate until a
// scan knows its total.
class ScanControls : public QObject {
    Q_OBJECT
public:
    explicit ScanControls(QObject* parent = nullptr);
    ~ScanControls() override;

    // fraction absent: indeterminate.
    void show(bool shown, std::optional<double> fraction);

    QProgressBar* progress() const { return progress_; }
    QPushButton* stopButton() const { return stopButton_; }

    std::function<void()> onStop;

private:
    QProgressBar* progress_;
    QPushButton* stopButton_;
};

}  // namespace lumeret
