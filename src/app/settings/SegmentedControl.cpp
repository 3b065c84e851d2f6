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
    // The chosen segment in the selection colour, the others on the panel, as one joined control.
    Theme::applyStyleSheet(this, [](const QWidget* w) {
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 10px; }"
                              "QPushButton:checked { background: %4; color: %5; }"
                              "QPushButton:disabled { color: %6; }")
            .arg(Theme::css(Theme::panel(), w), Theme::css(Theme::text(), w), Theme::css(Theme::lineControl(), w),
                 Theme::css(Theme::selection(), w), Theme::css(Theme::textOnSelection(), w),
                 Theme::css(Theme::faint(), w));
    });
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
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

int SegmentedControl::segmentCount() const { return int(group_->buttons().size()); }

QPushButton* SegmentedControl::segment(int index) const { return qobject_cast<QPushButton*>(group_->button(index)); }

}  // namespace lumeret
