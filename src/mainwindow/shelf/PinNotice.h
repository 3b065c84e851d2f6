#pragma once

class QWidget;

namespace lumeret {

class Preferences;

// The one-time notice before the first pin: pinned sounds last only while this search does. Shown
// until it is closed with "Don't show this again" on ("Lumeret.PinInfoShown").
class PinNotice {
public:
    static void showIfNeeded(Preferences& preferences);
};

}  // namespace lumeret
