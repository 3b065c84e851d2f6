/*
 * Lets a screen reader speak a widget's changing text. The text lives in a dynamic property of the
 * widget, and an accessibility factory gives each marked widget a status bar interface whose one
 * child, a notification, reads that property. The widget has to be marked before Qt first builds
 * its interface, since Qt keeps the interface it made. Announcing then stores the text and reports
 * the child as newly shown.
 */
#include "platform/ui/Announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace lumeret {

namespace {

const char* const statusProperty = "lumeretAnnounces";
const char* const textProperty = "lumeretAnnouncement";

// A property never set reads as an empty string, so announcing an empty text on a fresh widget
// counts as no change.
QString announced(const QWidget* widget) { return widget ? widget->property(textProperty).toString() : QString(); }

// The last text announced, as the status bar's one child; the bar itself is named by the label.
class NotificationItem : public QAccessibleInterface {
public:
    explicit NotificationItem(QWidget* owner) : owner_(owner) {}
    bool isValid() const override { return true; }
    // No QObject stands behind this item, so Qt can reach it only through the id it gets when
    // registered.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ && owner_->window() ? owner_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? announced(owner_) : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return owner_ ? QRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        // With nothing announced yet the item is hidden, so a reader walking the tree meets no
        // nameless notification.
        state.invisible = !owner_ || !owner_->isVisible() || announced(owner_).isEmpty();
        return state;
    }

private:
    // Turns null when the widget is destroyed, which each method that uses it checks first.
    QPointer<QWidget> owner_;
};

class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StatusBar) {
        item_ = new NotificationItem(widget);
        // Registering hands the item to Qt's cache, so the destructor removes it by id instead of
        // deleting the pointer.
        QAccessible::registerAccessibleInterface(item_);
    }
    ~StatusAccessible() override { QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item_)); }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override { return index == 0 ? item_ : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override { return child == item_ ? 0 : -1; }
    QAccessibleInterface* notification() const { return item_; }

private:
    NotificationItem* item_;
};

QAccessibleInterface* statusFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType() && object->property(statusProperty).toBool()) {
        return new StatusAccessible(static_cast<QWidget*>(object));
    }
    // Null lets Qt go on to its other factories for unmarked objects.
    return nullptr;
}

}  // namespace

void Announcement::markAsStatus(QWidget* widget) {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(statusFactory); });
    widget->setProperty(statusProperty, true);
}

void Announcement::announce(QWidget* widget, const QString& text) {
    if (!widget || announced(widget) == text) {
        return;
    }
    // Stored before the event, because a reader asks for the name in answer to it, and stored even
    // when no reader is active.
    widget->setProperty(textProperty, text);
    if (!QAccessible::isActive()) {
        return;
    }
    auto* status = dynamic_cast<StatusAccessible*>(QAccessible::queryAccessibleInterface(widget));
    // Null when the interface was built before the widget was marked.
    if (!status) {
        return;
    }
    QAccessibleEvent shown(status->notification(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace lumeret
