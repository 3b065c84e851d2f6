/*
 * Keeps the user's changed bindings in memory and in the preferences, and resolves the binding in
 * force for a command. The constructor loads the stored JSON into overrides; binding() then looks
 * there first and falls back to the default, and conflict() and keySequence() build on binding().
 * A caller edits overrides directly and must call save() afterwards, which writes the set and
 * notifies listeners.
 */
#include "app/commands/ShortcutManager.h"

#include "platform/JsonReader.h"
#include "platform/Preferences.h"

#include <nlohmann/json.hpp>

namespace lumeret {

ShortcutManager& ShortcutManager::shared() {
    // Allocated once and not deleted, so its destructor does not run during static destruction at
    // exit.
    static ShortcutManager* instance = new ShortcutManager(Preferences::standard());
    return *instance;
}

ShortcutManager::ShortcutManager(Preferences& preferences, QObject* parent) : QObject(parent), preferences_(preferences) {
    load();
}

namespace {

// One stored member; nothing when its value is not a binding object.
std::optional<KeyBinding> decodeBinding(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto key = value.find("key");
    const auto modifiers = value.find("modifierRawValue");
    // A negative or fractional number fails is_number_unsigned, so it makes the value undecodable
    // instead of being converted to a different bit pattern.
    if (key == value.end() || !key->is_string() || modifiers == value.end() || !modifiers->is_number_unsigned()) {
        return std::nullopt;
    }
    return KeyBinding{QString::fromStdString(key->get<std::string>()), modifiers->get<quint64>()};
}

}  // namespace

void ShortcutManager::load() {
    overrides.clear();
    const std::optional<QVariant> stored = preferences_.object(defaultsKey);
    if (!stored || stored->typeId() != QMetaType::QByteArray) {
        return;
    }
    const QByteArray data = stored->toByteArray();
    // The view points into data, which therefore has to stay alive until the parse returns.
    const nlohmann::json document = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
    if (document.is_discarded() || !document.is_object()) {
        return;
    }
    // Any member that is not a binding makes the whole value undecodable.
    std::map<LumeretCommand, KeyBinding> loaded;
    for (const auto& [name, value] : document.items()) {
        const std::optional<KeyBinding> binding = decodeBinding(value);
        if (!binding) {
            // loaded is still local here, so the bindings read before the bad member are dropped
            // too and overrides stays empty.
            return;
        }
        if (binding->isUpOrDown()) {
            continue;  // Up and Down stay reserved for list navigation.
        }
        const std::optional<LumeretCommand> command = commandFromRawValue(QString::fromStdString(name));
        if (!command) {
            continue;
        }
        // A key no keyboard here can press would leave the command unreachable.
        if (!binding->qtKey()) {
            continue;
        }
        loaded[*command] = *binding;
    }
    overrides = std::move(loaded);

    // Bindings given up in earlier versions fall back to the current defaults.
    bool retired = false;
    const auto retire = [&](LumeretCommand command, const QString& key, quint64 exactModifiers) {
        const auto found = overrides.find(command);
        // Both parts must match as stored. A toggleFavorite override of "d" with 0x100000 is
        // removed, while "d" with Shift added, 0x120000, stays.
        if (found != overrides.end() && found->second.key == key && found->second.modifierRawValue == exactModifiers) {
            overrides.erase(found);
            retired = true;
        }
    };
    retire(LumeretCommand::toggleFavorite, QStringLiteral("d"), KeyBinding::commandFlag);
    retire(LumeretCommand::spotFillSelection, QStringLiteral("s"), KeyBinding::controlFlag);
    if (retired) {
        // Writing now keeps the retired entry from being met again on the next load. The members
        // skipped in the loop above drop out of the stored value as well.
        save();
    }
}

KeyBinding ShortcutManager::binding(LumeretCommand command) const {
    const auto found = overrides.find(command);
    if (found == overrides.end()) {
        return defaultBinding(command);
    }
    // Bits outside the mask are dropped from the result only; overrides keeps the stored word, and
    // encode() writes it back unmasked.
    return {found->second.key.toLower(), found->second.modifierRawValue & KeyBinding::modifierMask};
}

std::optional<LumeretCommand> ShortcutManager::conflict(const KeyBinding& candidate, LumeretCommand excluding) const {
    // Current bindings are compared, not just overrides, so a clash with another command's default
    // is found too.
    for (LumeretCommand command : allCommands()) {
        if (command == excluding) {
            continue;
        }
        const KeyBinding current = binding(command);
        if (current.key == candidate.key && current.modifierRawValue == candidate.modifierRawValue) {
            return command;
        }
    }
    return std::nullopt;
}

QKeySequence ShortcutManager::keySequence(LumeretCommand command) const {
    return binding(command).keySequence();
}

QByteArray ShortcutManager::encode(const std::map<LumeretCommand, KeyBinding>& overrides) {
    // ordered_json keeps insertion order and the map iterates by enum value; a plain json object
    // would sort the names alphabetically.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [command, binding] : overrides) {
        nlohmann::ordered_json value = nlohmann::ordered_json::object();
        value["key"] = binding.key.toStdString();
        value["modifierRawValue"] = binding.modifierRawValue;
        document[rawValue(command).toStdString()] = std::move(value);
    }
    return QByteArray::fromStdString(document.dump());
}

void ShortcutManager::save() {
    try {
        preferences_.set(defaultsKey, encode(overrides));
    } catch (const std::exception&) {
        // The change stays in memory for this run; the stored value is left as it was.
    }
    if (onChange) {
        onChange();
    }
    emit bindingsChanged();
}

}  // namespace lumeret
