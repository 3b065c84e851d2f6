#pragma once

#include <QString>

class QWidget;

namespace lumeret {

// A label whose changing text a screen reader speaks. It reads as a status bar named by its text, and
// each text announced shows as a notification inside it: what screen readers on this desktop speak
// when it shows, wherever the keyboard is.
namespace Announcement {

// Marks the widget before its accessible face is first asked for (in its constructor).
void markAsStatus(QWidget* widget);
void announce(QWidget* widget, const QString& text);

}  // namespace Announcement

}  // namespace lumeret
