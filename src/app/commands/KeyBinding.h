#pragma once

#include <QKeySequence>
#include <QString>
#include <Qt>

#include <optional>

class QKeyEvent;

namespace lumeret {

// A key and its modifiers as stored in the user's shortcut overrides. The key is the lower-cased
// character of the key without modifiers (" " for the space bar; arrows and other function keys as
// the private-use characters U+F700 and on). The modifier word keeps the stored bit values so old
// files keep their meaning: command <-> Ctrl, option <-> Alt, shift <-> Shift, control <-> Meta.
struct KeyBinding {
    static constexpr quint64 shiftFlag = 0x20000;
    static constexpr quint64 controlFlag = 0x40000;
    static constexpr quint64 optionFlag = 0x80000;
    static constexpr quint64 commandFlag = 0x100000;
    static constexpr quint64 modifierMask = 0x1E0000;
    static constexpr char16_t upArrow = 0xF700;
    static constexpr char16_t downArrow = 0xF701;

    QString key;
    quint64 modifierRawValue = 0;

    bool operator==(const KeyBinding&) const = default;

    // What the user sees wherever a binding is shown: the key names the menus show for it (Qt's native
    // text, such as Ctrl+Alt+S, Alt+Shift+S, Space). A key no keyboard key produces keeps its
    // character, upper-cased, after the modifier names.
    QString display() const;
    bool isUpOrDown() const;
    // Up and Down stay with list navigation: a key character that is one of them, compared in lower
    // case, can never be bound, whatever the modifiers.
    static bool isReservedNavigationKey(const QString& character);

    // The Qt key this binding's key comes from; nothing when no key of the keyboard produces it.
    std::optional<int> qtKey() const;
    // The sequence menus show and match; empty when the key cannot be produced.
    QKeySequence keySequence() const;

    // The binding of a key press: its key's character lower-cased and its modifiers restricted to the
    // four bits. Nothing when the key gives no character (a lone modifier, an unknown key).
    static std::optional<KeyBinding> fromKeyEvent(const QKeyEvent& event);
    static std::optional<KeyBinding> fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);
    static quint64 modifierWord(Qt::KeyboardModifiers modifiers);
    static Qt::KeyboardModifiers qtModifiers(quint64 modifierWord);
};

}  // namespace lumeret
