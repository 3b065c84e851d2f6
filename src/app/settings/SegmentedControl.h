#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QPushButton;

namespace lumeret {

// A row of exclusive segments, one selected (or none).
class SegmentedControl : public QWidget {
public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    // -1 when none is selected.
    int selectedSegment() const;
    // Selects without sending onChange.
    void setSelectedSegment(int segment);
    int segmentCount() const;
    QPushButton* segment(int index) const;

    // Sent when the user picks a segment.
    std::function<void()> onChange;

private:
    QButtonGroup* group_;
};

}  // namespace lumeret
