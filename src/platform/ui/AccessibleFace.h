#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QAbstractSlider;
class QAccessibleInterface;
class QWidget;

namespace lumeret {

// What assistive tools read of a widget where the toolkit's own reading says too little or the wrong
// thing: a window read as a dialog or an alert, a slider read in the units its label shows, or an
// interface the widget makes itself. Set at construction, before anything reads the widget; main
// thread only.
class AccessibleFace {
public:
    using Maker = std::function<QAccessibleInterface*(QWidget*)>;
    // The widget is read through the interface `maker` makes for it.
    static void setMaker(QWidget* widget, Maker maker);

    // The widget read with this role; its name and description are its own (a window's name is its
    // title, an alert's message is its accessible description).
    static void setRole(QWidget* widget, QAccessible::Role role);

    // How a slider reads: its integer position as the number and the text its label shows, and back.
    struct Reading {
        std::function<double(int position)> value;
        std::function<int(double value)> position;
        std::function<QString(int position)> text;
        // The smallest change worth saying, in the shown units (a reader says as many decimals).
        double step = 0.1;
    };
    // The slider's value, limits and step read in the shown units; its description is the shown text,
    // kept in step as it moves. A value set by an assistive tool moves the slider as a drag does.
    static void setReading(QAbstractSlider* slider, Reading reading);
};

}  // namespace lumeret
