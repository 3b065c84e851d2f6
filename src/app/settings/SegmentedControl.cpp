/*
 * Builds a row of checkable buttons in one exclusive group, where a button's id is its position in
 * the titles. Clicks reach the owner through onChange, which carries no index, so the owner reads
 * selectedSegment() back.
 */
#include "app/settings/SegmentedControl.h"

#include "platform/ui/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace lumeret {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(QString(titles[i]).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
        button->setCheckable(true);
        button->setFont(Theme::headerFont());
        button->setAutoDefault(false);
        group_->addButton(button, i);
        layout->addWidget(button, 1);
    }
    group_->setExclusive(true);
    Theme::applySegmentedStyle(this);
    // idClicked comes from clicks and not from setChecked(), so setSelectedSegment() can be called
    // inside an onChange handler without looping.
    connect(group_, &QButtonGroup::idClicked, this, [this] {
        if (onChange) {
            onChange();
        }
    });
}

int SegmentedControl::selectedSegment() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegment(int segment) {
    if (QAbstractButton* button = group_->button(segment)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // that one step. Passing -1 therefore clears the row.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

int SegmentedControl::segmentCount() const { return int(group_->buttons().size()); }

QPushButton* SegmentedControl::segment(int index) const { return qobject_cast<QPushButton*>(group_->button(index)); }

}  // namespace lumeret
