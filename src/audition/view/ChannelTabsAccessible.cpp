/*
 * Presents the row of channel tabs to assistive tools as a list with child elements. The row makes
 * its tab elements on demand and keeps their ids, while a tab element holds just the view and an
 * index and asks the view for its text, place and state at every call. Nothing is cached that way,
 * so announce() only has to say that something changed, and the tools read the new values back.
 */
#include "audition/view/ChannelTabsAccessible.h"

#include "audition/view/ChannelTabsView.h"

#include <QWidget>
#include <QWindow>

namespace lumeret {

ChannelTabAccessible::ChannelTabAccessible(ChannelTabsView* view, int index) : view_(view), index_(index) {}

// The view pointer turns null when the view is destroyed, and the index falls out of range when
// the view gets fewer labels.
bool ChannelTabAccessible::isValid() const { return view_ && index_ < view_->labels().size(); }

QWindow* ChannelTabAccessible::window() const { return view_ ? view_->window()->windowHandle() : nullptr; }

QAccessibleInterface* ChannelTabAccessible::parent() const {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QString ChannelTabAccessible::text(QAccessible::Text t) const {
    if (!isValid() || t != QAccessible::Name) return {};
    return view_->labels()[index_];
}

QRect ChannelTabAccessible::rect() const {
    if (!isValid()) return {};
    const QRect tab = view_->tabRect(index_);
    return QRect(view_->mapToGlobal(tab.topLeft()), tab.size());
}

QAccessible::State ChannelTabAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.selectable = true;
    state.selected = view_->selected().count(index_) > 0;
    state.focused = view_->hasFocus() && view_->keyboardTab() == index_;
    state.invisible = !view_->isVisible();
    return state;
}

QStringList ChannelTabAccessible::actionNames() const {
    return isValid() ? QStringList {pressAction()} : QStringList {};
}

void ChannelTabAccessible::doAction(const QString& actionName) {
    if (isValid() && actionName == pressAction()) view_->pressTab(index_);
}

ChannelTabsAccessible::ChannelTabsAccessible(ChannelTabsView* view) : QAccessibleWidget(view, QAccessible::PageTabList) {}

ChannelTabsAccessible::~ChannelTabsAccessible() {
    // child() registered these elements with QAccessible, which holds them until they are deleted
    // by id.
    for (QAccessible::Id id : tabs_) QAccessible::deleteAccessibleInterface(id);
}

ChannelTabsView* ChannelTabsAccessible::view() const { return static_cast<ChannelTabsView*>(widget()); }

QString ChannelTabsAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return QStringLiteral("Channels");
    return QAccessibleWidget::text(t);
}

QAccessible::State ChannelTabsAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // Shift or Ctrl adds a channel to the chosen ones.
    state.multiSelectable = true;
    return state;
}

int ChannelTabsAccessible::childCount() const { return static_cast<int>(view()->labels().size()); }

QAccessibleInterface* ChannelTabsAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    // Elements are made in order, so that a position in tabs_ is also the tab's index: asking for
    // child 2 first makes 0, 1 and 2. The list never shrinks, and elements past the last label
    // answer as invalid until labels return.
    while (static_cast<int>(tabs_.size()) <= index) {
        tabs_.push_back(QAccessible::registerAccessibleInterface(
            new ChannelTabAccessible(view(), static_cast<int>(tabs_.size()))));
    }
    return QAccessible::accessibleInterface(tabs_[static_cast<size_t>(index)]);
}

int ChannelTabsAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Both bounds are needed: tabs_ is shorter than the labels while some tabs have not been asked
    // for, and longer after labels have gone.
    for (int i = 0; i < childCount() && i < static_cast<int>(tabs_.size()); ++i) {
        if (QAccessible::accessibleInterface(tabs_[static_cast<size_t>(i)]) == child) return i;
    }
    return -1;
}

QAccessibleInterface* ChannelTabsAccessible::childAt(int x, int y) const {
    const auto hit = view()->tabAt(view()->mapFromGlobal(QPoint(x, y)));
    return hit ? child(*hit) : nullptr;
}

// Call this after the view has its new selection and keyboard tab, since the elements read both
// from it.
void ChannelTabsAccessible::announce(ChannelTabsView* view, const std::vector<int>& selectionChanged, bool focusMoved) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view);
    if (!row) return;
    for (int index : selectionChanged) {
        if (QAccessibleInterface* tab = row->child(index)) {
            QAccessible::State changed;
            // Marks which flag changed, not its new value, so it is set for a deselected tab too.
            changed.selected = true;
            QAccessibleStateChangeEvent event(tab, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    if (focusMoved && view->hasFocus()) {
        if (QAccessibleInterface* tab = row->child(view->keyboardTab())) {
            QAccessibleEvent event(tab, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }
}

}  // namespace lumeret
