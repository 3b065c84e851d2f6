#include "mainwindow/search/SearchBar.h"

#include "mainwindow/search/SearchField.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/Announcement.h"
#include "platform/ui/TabularLabel.h"
#include "platform/ui/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

namespace lumeret {

SearchBar::SearchBar(Preferences& preferences, SearchController::Scheduler scheduler, QWidget* parent)
    : QWidget(parent), controller_(std::make_unique<SearchController>(preferences, std::move(scheduler))) {
    field_ = new SearchField(this);
    countLabel_ = new TabularLabel(this);
    countLabel_->setFont(Theme::counterFont());
    Announcement::markAsStatus(countLabel_);
    scopes_ = new QButtonGroup(this);
    scopes_->setExclusive(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(field_, 1);
    layout->addWidget(makeScopeControl(scopes_, this));
    layout->addWidget(countLabel_);

    SearchController& c = *controller_;
    c.fieldText = [this] { return field_->text(); };
    c.fieldHasMarkedText = [this] { return field_->hasMarkedText(); };
    c.setFieldText = [this](const QString& text) { field_->setText(text); };
    c.focusField = [this] { field_->setFocus(Qt::ShortcutFocusReason); };
    // The count keeps room for the largest it has shown (the catalogue's whole, which the first search
    // counts) and for the texts of a search under way, so the field beside it never moves.
    countLabel_->reserveRoomFor(SearchController::countLabelText(0, true));
    countLabel_->reserveRoomFor(SearchController::countLabelText(200, true));
    c.onCountText = [this](const QString& text) {
        countLabel_->reserveRoomFor(text);
        countLabel_->setText(text);
    };
    c.onCountSettled = [this](const QString& text) { Announcement::announce(countLabel_, text); };
    connect(field_, &SearchField::edited, this, [this] { controller_->textDidChange(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { controller_->insertNewline(); });
    connect(field_, &SearchField::cleared, this, [this] { controller_->searchFieldAction(); });
    // The scope chosen, however it was (a click, the keyboard, an assistive tool's Toggle).
    connect(scopes_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) controller_->scopeChanged(id);
    });
}

SearchBar::~SearchBar() = default;

QWidget* SearchBar::makeScopeControl(QButtonGroup* group, QWidget* parent) {
    auto* scopeControl = new QWidget(parent);
    // One named group of the three scopes, as a segmented control reads.
    AccessibleFace::setRole(scopeControl, QAccessible::Grouping);
    scopeControl->setAccessibleName(QStringLiteral("Search scope"));
    Theme::applySegmentedStyle(scopeControl);
    auto* segments = new QHBoxLayout(scopeControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    const QStringList titles{QStringLiteral("All Sounds"), QStringLiteral("Favorites"), QStringLiteral("Recent")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QToolButton(scopeControl);
        button->setText(titles[i]);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setFont(Theme::labelFont());
        group->addButton(button, i);
        segments->addWidget(button);
    }
    return scopeControl;
}

int SearchBar::selectedSegment() const { return scopes_->checkedId(); }

void SearchBar::selectSegment(int segment) {
    if (QAbstractButton* button = scopes_->button(segment)) {
        const QSignalBlocker quiet(scopes_);
        button->setChecked(true);
    }
    controller_->scopeChanged(segment);
}

void SearchBar::setScopeLabel(int segment, const QString& label) {
    if (QAbstractButton* button = scopes_->button(segment)) button->setText(label);
}

}  // namespace lumeret
