/*
 * Plays the system alert sound, or calls the replacement handler instead while one is set.
 */
#include "platform/ui/Beep.h"

#include <QApplication>

namespace lumeret {

namespace {
// Built on first use, so it is ready however early it is called.
std::function<void()>& handler() {
    static std::function<void()> instance;
    return instance;
}
}  // namespace

void Beep::play() {
    if (handler()) {
        handler()();
        return;
    }
    QApplication::beep();
}

void Beep::setHandlerForTesting(std::function<void()> replacement) {
    handler() = std::move(replacement);
}

}  // namespace lumeret
