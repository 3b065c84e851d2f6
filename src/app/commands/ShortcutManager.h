#pragma once

#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"

#include <QByteArray>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace lumeret {

class Preferences;

// The user's key bindings: overrides of the built-in ones, kept in the preferences as a JSON object of
// command name to {"key", "modifierRawValue"}. Main thread only.
class ShortcutManager : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultsKey = QStringLiteral("Lumeret.Shortcuts.v1");

    // The process's manager over the standard preferences, loaded on first use.
    static ShortcutManager& shared();

    // Loads the overrides stored in `preferences`. Unreadable values keep every default and are left
    // as they are in storage until the next save.
    explicit ShortcutManager(Preferences& preferences, QObject* parent = nullptr);

    // Called after every save; the shortcut settings window sets it.
    std::function<void()> onChange;
    // Changed in place by the shortcut settings, which then call save().
    std::map<LumeretCommand, KeyBinding> overrides;

    // The override (key lower-cased, modifiers masked) or the default.
    KeyBinding binding(LumeretCommand command) const;
    // The first command other than `excluding` whose binding equals `binding` exactly.
    std::optional<LumeretCommand> conflict(const KeyBinding& binding, LumeretCommand excluding) const;
    // The sequence menus show for the command's current binding.
    QKeySequence keySequence(LumeretCommand command) const;

    // Writes the overrides, then calls onChange and emits bindingsChanged (also when nothing could be
    // written).
    void save();

    // The stored form of a set of overrides, members in command order.
    static QByteArray encode(const std::map<LumeretCommand, KeyBinding>& overrides);

signals:
    // After every save: menus rebuild their key equivalents from keySequence().
    void bindingsChanged();

private:
    void load();

    Preferences& preferences_;
};

}  // namespace lumeret
