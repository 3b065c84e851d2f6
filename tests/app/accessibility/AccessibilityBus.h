#pragma once
// The desktop's accessibility bus as a session provides it: the bus launcher owns org.a11y.Bus on a
// private session bus and starts the accessibility bus with its registry, all inside the test's folders.
// The test reads the programs on it as a screen reader does, and can register as one.
#include "fixtures/PrivateSessionBus.h"

#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeret::apptest {

class KeystrokeListener;
class StateChangeRecorder;

// An element of a program on the bus: its bus name and object path.
struct AccessibleObject {
    QString service;
    QString path;
    bool operator==(const AccessibleObject&) const = default;
};

// A state an element said it took or left, as "focused" or "selected".
struct StateChange {
    AccessibleObject object;
    QString state;
    bool value = false;
};

class AccessibilityBus {
public:
    // On `display` when one is given, as a desktop session starts it; without one the registry cannot
    // take keystroke listeners.
    explicit AccessibilityBus(const std::filesystem::path& runtime, const std::string& display = {});
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool available() const { return !address_.isEmpty(); }
    const std::string& why() const { return why_; }
    // Where a program of the session finds the launcher.
    QString sessionAddress() const { return QString::fromStdString(session_.address()); }
    const QString& address() const { return address_; }

    // The name of the first top-level window with the role, among the programs registered now.
    std::optional<QString> windowNamed(const QString& role);

    // The first element with the role and name in the registered programs' trees, searched breadth first.
    std::optional<AccessibleObject> find(const QString& role, const QString& name);
    // Does the element's action of that name (as "Toggle" or "Press"); false when it has none.
    bool doAction(const AccessibleObject& object, const QString& action);

    // Registers for every key as a screen reader does (a listener in a thread of its own that lets each
    // key through) and says on the session bus that a screen reader runs; false with why() when refused.
    bool registerAsScreenReader();
    // How many key presses the registry has told the listener of.
    int keyPressesHeard() const;
    // The state changes the programs told the screen reader of since it registered, oldest first.
    std::vector<StateChange> stateChangesHeard() const;

    // What a screen reader reads of an element: its name and its role's name.
    std::optional<QString> nameOf(const AccessibleObject& object);
    QString roleOf(const AccessibleObject& object);

private:
    fixtures::PrivateSessionBus session_;
    pid_t launcher_ = -1;
    QString address_;
    std::string why_;
    std::unique_ptr<KeystrokeListener> listener_;
    std::unique_ptr<StateChangeRecorder> recorder_;
};

}  // namespace lumeret::apptest
