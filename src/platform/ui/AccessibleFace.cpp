#include "platform/ui/AccessibleFace.h"

#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QHash>

#include <algorithm>
#include <mutex>

namespace lumeret {

namespace {

QHash<const QObject*, AccessibleFace::Maker>& makers() {
    static QHash<const QObject*, AccessibleFace::Maker> all;
    return all;
}

// Asked for each class of the object from the most derived; the first answer is kept for the object.
QAccessibleInterface* faceFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const auto found = makers().constFind(object);
    return found == makers().constEnd() ? nullptr : (*found)(static_cast<QWidget*>(object));
}

class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    SliderAccessible(QAbstractSlider* slider, AccessibleFace::Reading reading)
        : QAccessibleWidget(slider, QAccessible::Slider), reading_(std::move(reading)) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description || t == QAccessible::Value) return reading_.text(slider()->value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return reading_.value(slider()->value()); }
    void setCurrentValue(const QVariant& value) override {
        // Tracking sliders act on a moved position as on a drag, so the program hears of it.
        slider()->setSliderPosition(reading_.position(value.toDouble()));
    }
    QVariant maximumValue() const override {
        return std::max(reading_.value(slider()->minimum()), reading_.value(slider()->maximum()));
    }
    QVariant minimumValue() const override {
        return std::min(reading_.value(slider()->minimum()), reading_.value(slider()->maximum()));
    }
    QVariant minimumStepSize() const override { return reading_.step; }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    AccessibleFace::Reading reading_;
};

}  // namespace

void AccessibleFace::setMaker(QWidget* widget, Maker maker) {
    static std::once_flag once;
    // Installed after the toolkit's own factory, so it is asked first.
    std::call_once(once, [] { QAccessible::installFactory(faceFactory); });
    // The toolkit may have read the widget already, while it was being made (a range or a value set
    // announces it): that reading goes, and the next is made by `maker`.
    if (QAccessibleInterface* earlier = QAccessible::queryAccessibleInterface(widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(earlier));
    }
    makers().insert(widget, std::move(maker));
    QObject::connect(widget, &QObject::destroyed, [widget] { makers().remove(widget); });
}

void AccessibleFace::setRole(QWidget* widget, QAccessible::Role role) {
    setMaker(widget, [role](QWidget* w) { return new QAccessibleWidget(w, role); });
}

void AccessibleFace::setReading(QAbstractSlider* slider, Reading reading) {
    setMaker(slider, [reading](QWidget* w) { return new SliderAccessible(static_cast<QAbstractSlider*>(w), reading); });
    QObject::connect(slider, &QAbstractSlider::valueChanged, slider, [slider] {
        if (!QAccessible::isActive()) return;
        QAccessibleEvent changed(slider, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    });
}

}  // namespace lumeret
