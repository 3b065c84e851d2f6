/*
 * Presents the results list to assistive tools as a list whose children are header buttons and
 * rows. The factory at the end makes a ResultsListAccessible for a ResultsListView, and that
 * object asks the view for its children each time. Each child keeps only a guarded pointer to the
 * view and its kind, and passes questions about label, frame, selection and press to the view.
 * Nothing is cached here, so answers follow the view's present state.
 */
#include "mainwindow/results/ResultsAccessibility.h"

#include "mainwindow/results/ResultsListView.h"

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace lumeret {

ResultsAccessibilityItem::ResultsAccessibilityItem(ResultsListView* owner, Kind kind) : owner_(owner), kind_(kind) {}

// Stays true after the list is gone; the other methods check owner_ themselves and then give empty
// answers.
bool ResultsAccessibilityItem::isValid() const { return true; }

QWindow* ResultsAccessibilityItem::window() const {
    return owner_ && owner_->window() ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* ResultsAccessibilityItem::parent() const {
    return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
}

// Only the name is answered; a description, value or help text comes back empty.
QString ResultsAccessibilityItem::text(QAccessible::Text t) const {
    if (!owner_ || t != QAccessible::Name) {
        return {};
    }
    return owner_->accessibilityLabel(kind_);
}

QRect ResultsAccessibilityItem::rect() const { return owner_ ? owner_->accessibilityFrame(kind_) : QRect(); }

QAccessible::Role ResultsAccessibilityItem::role() const {
    return kind_.kind == Kind::Kind::row ? QAccessible::Row : QAccessible::Button;
}

// Selection and focus are reported for rows only, while the offscreen mark applies to headers as
// well. With the list gone the item is just invisible.
QAccessible::State ResultsAccessibilityItem::state() const {
    QAccessible::State state;
    if (!owner_) {
        state.invisible = true;
        return state;
    }
    if (kind_.kind == Kind::Kind::row) {
        state.selectable = true;
        state.focusable = true;
        state.selected = owner_->isAccessibilitySelected(kind_);
        state.focused = owner_->isAccessibilityFocused(kind_);
    }
    // A row or header outside the view is there but not showing.
    state.offscreen = rect().isEmpty();
    return state;
}

QStringList ResultsAccessibilityItem::actionNames() const { return {pressAction()}; }

void ResultsAccessibilityItem::doAction(const QString& actionName) {
    if (actionName == pressAction()) {
        press();
    }
}

bool ResultsAccessibilityItem::press() { return owner_ && owner_->accessibilityPress(kind_); }

ResultsListAccessible::ResultsListAccessible(ResultsListView* view) : QAccessibleWidget(view, QAccessible::List) {}

ResultsListView* ResultsListAccessible::view() const { return static_cast<ResultsListView*>(widget()); }

QString ResultsListAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        return QStringLiteral("Search results");
    }
    return QAccessibleWidget::text(t);
}

// A current row counts as focused only while the list widget itself has the keyboard focus.
QAccessibleInterface* ResultsListAccessible::focusChild() const {
    return view()->hasFocus() ? view()->accessibilityFocusChild() : nullptr;
}

QAccessible::State ResultsListAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiSelectable = true;
    state.extSelectable = true;
    return state;
}

int ResultsListAccessible::childCount() const { return static_cast<int>(view()->accessibilityChildren().size()); }

QAccessibleInterface* ResultsListAccessible::child(int index) const {
    const auto children = view()->accessibilityChildren();
    return index >= 0 && index < static_cast<int>(children.size()) ? children[static_cast<size_t>(index)] : nullptr;
}

// Children are compared by pointer, so this works only with the interfaces the view hands out;
// another one gives -1.
int ResultsListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto children = view()->accessibilityChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i] == child) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Children scrolled out of view have an empty frame, which contains no point, so they are never
// hit.
QAccessibleInterface* ResultsListAccessible::childAt(int x, int y) const {
    for (QAccessibleInterface* child : view()->accessibilityChildren()) {
        if (child->rect().contains(x, y)) {
            return child;
        }
    }
    return nullptr;
}

namespace {

// Qt asks the factories by class name; null leaves the object to another factory or to Qt's
// default. The name must match the class's full name with its namespace.
QAccessibleInterface* resultsFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("lumeret::ResultsListView") && object && object->isWidgetType()) {
        if (auto* view = qobject_cast<ResultsListView*>(object)) {
            return new ResultsListAccessible(view);
        }
    }
    return nullptr;
}

}  // namespace

void installResultsAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(resultsFactory); });
}

}  // namespace lumeret
