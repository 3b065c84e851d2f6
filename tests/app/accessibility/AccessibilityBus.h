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

    // The first top-level window with the role, among the programs registered now.
    std::optional<AccessibleObject> window(const QString& role);
    // What a screen reader reads of an element: its role's name (as the toolkit gives it), name,
    // description, children, and whether it has a state of AT-SPI's ("focused", "selected", "checked",
    // "focusable", "selectable", "showing").
    QString roleName(const AccessibleObject& object);
    std::optional<QString> name(const AccessibleObject& object);
    std::optional<QString> description(const AccessibleObject& object);
    std::vector<AccessibleObject> childrenOf(const AccessibleObject& object);
    bool hasState(const AccessibleObject& object, const QString& state);
    // Every element of the registered programs with the state, searched breadth first.
    std::vector<AccessibleObject> withState(const QString& state);
    // The element's value as its Value interface gives it ("CurrentValue", "MinimumValue",
    // "MaximumValue", "MinimumIncrement"); none without one.
    std::optional<double> value(const AccessibleObject& object, const QString& property = QStringLiteral("CurrentValue"));
    // Sets the element's value as an assistive tool does; false when refused.
    bool setValue(const AccessibleObject& object, double value);
    // The elements that label this one (its labelled-by relation).
    std::vector<AccessibleObject> labelledBy(const AccessibleObject& object);
    // Gives the element the keyboard focus, as a reader's "focus this" does; false when refused.
    bool grabFocus(const AccessibleObject& object);

    // From now on, hears which element says it took the focus, as a screen reader follows it.
    bool watchFocus();
    // The element the last such event came from; none before one came.
    std::optional<AccessibleObject> lastFocused();

    // Registers for every key as a screen reader does (a listener in a thread of its own that lets each
    // key through) and says on the session bus that a screen reader runs; false with why() when refused.
    bool registerAsScreenReader();
    // How many key presses the registry has told the listener of.
    int keyPressesHeard() const;
    // The state changes the programs told the screen reader of since it registered, oldest first.
    std::vector<StateChange> stateChangesHeard() const;

private:
    fixtures::PrivateSessionBus session_;
    pid_t launcher_ = -1;
    QString address_;
    std::string why_;
    std::unique_ptr<KeystrokeListener> listener_;
    std::unique_ptr<StateChangeRecorder> recorder_;
};

}  // namespace lumeret::apptest
