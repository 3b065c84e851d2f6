#pragma once

#include "platform/ui/AccessibleLeaf.h"

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace lumeret {

class ChannelTabsView;

// One channel's tab for assistive tools: named by its full label, selected when its channel is, focused
// when the keyboard is on it. Pressing it does what a plain click does. It answers empty once its
// tab is gone.
class ChannelTabAccessible : public AccessibleLeaf {
public:
    ChannelTabAccessible(ChannelTabsView* view, int index);

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QPointer<ChannelTabsView> view_;
    int index_;
};

// The row of channel tabs: a tab list named "Channels" with one tab per channel.
class ChannelTabsAccessible : public QAccessibleWidget {
public:
    explicit ChannelTabsAccessible(ChannelTabsView* view);
    ~ChannelTabsAccessible() override;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Tells assistive tools what a click, a key or a new sound changed: the tabs whose selection
    // changed, and the tab the keyboard is on when the row has the focus.
    static void announce(ChannelTabsView* view, const std::vector<int>& selectionChanged, bool focusMoved);

private:
    ChannelTabsView* view() const;
    // A tab keeps its element while the row lives, so a reader's reference to it stays good.
    mutable std::vector<QAccessible::Id> tabs_;
};

}  // namespace lumeret
