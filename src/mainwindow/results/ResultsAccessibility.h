#pragma once

#include "mainwindow/results/ResultsListState.h"
#include "platform/ui/AccessibleLeaf.h"

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

namespace lumeret {

class ResultsListView;

// One header button or row of the results list for accessibility clients. It forwards every
// question to the list and answers empty values once the list is gone.
class ResultsAccessibilityItem : public AccessibleLeaf {
public:
    using Kind = ResultsListState::AccessibilityItemKind;
    ResultsAccessibilityItem(ResultsListView* owner, Kind kind);

    const Kind& kind() const { return kind_; }

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The press of an element: a header sorts, a row is selected and auditioned.
    bool press();

private:
    QPointer<ResultsListView> owner_;
    Kind kind_;
};

// The list itself: role list, named "Search results"; its children are the header buttons, then the
// rows on screen.
class ResultsListAccessible : public QAccessibleWidget {
public:
    explicit ResultsListAccessible(ResultsListView* view);
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessible::State state() const override;

private:
    ResultsListView* view() const;
};

// Installs the factory that gives ResultsListView its accessible face; once per process.
void installResultsAccessibility();

}  // namespace lumeret
