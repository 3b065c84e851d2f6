/*
 * Translates key bindings between their stored form, a lower-case character with a modifier word,
 * and Qt's key codes. A key press becomes a binding through fromKeyEvent and fromQtKey;
 * keySequence goes the other way through qtKey and qtModifiers, and display turns that sequence
 * into text. Both directions read the same table of special keys and the same function-key range,
 * so a change there affects both at once. A key that cannot be translated gives an empty optional
 * or an empty sequence.
 */
#include "app/commands/KeyBinding.h"

#include <QKeyEvent>

#include <array>

namespace lumeret {

namespace {

struct SpecialKey {
    int qtKey;
    char32_t character;
};

// Keys without a printable character use the function-key characters the stored form has always
// used, so one file means the same keys everywhere.
const std::array<SpecialKey, 14>& specialKeys() {
    // Both columns are searched, by character in qtKey() and by Qt key in fromQtKey(), and the
    // first match wins. A value repeated in either column would hide the later row from that
    // search.
    static const std::array<SpecialKey, 14> keys{{
        {Qt::Key_Up, 0xF700},
        {Qt::Key_Down, 0xF701},
        {Qt::Key_Left, 0xF702},
        {Qt::Key_Right, 0xF703},
        {Qt::Key_Insert, 0xF727},
        {Qt::Key_Delete, 0xF728},
        {Qt::Key_Home, 0xF729},
        {Qt::Key_End, 0xF72B},
        {Qt::Key_PageUp, 0xF72C},
        {Qt::Key_PageDown, 0xF72D},
        {Qt::Key_Return, U'\r'},
        {Qt::Key_Tab, U'\t'},
        {Qt::Key_Backspace, 0x7F},
        {Qt::Key_Escape, 0x1B},
    }};
    return keys;
}

// F35 is 0xF704 + 34 = 0xF726, one below Insert at 0xF727, so the range does not run into the
// table.
constexpr char32_t firstFunctionKey = 0xF704;  // F1; F1..F35 follow in order

std::optional<char32_t> singleCharacter(const QString& key) {
    // Code points are counted, not QChars, so a character stored as a surrogate pair still counts
    // as one. Empty text and text of several characters give nothing.
    const QList<uint> points = key.toUcs4();
    if (points.size() != 1) {
        return std::nullopt;
    }
    return static_cast<char32_t>(points.front());
}

}  // namespace

QString KeyBinding::display() const {
    const QKeySequence sequence = keySequence();
    if (!sequence.isEmpty()) {
        return sequence.toString(QKeySequence::NativeText);
    }
    // A stored key no keyboard key produces: Qt's modifier names, in Qt's order, over the key as stored.
    QString prefix =
        QKeySequence(QKeyCombination(qtModifiers(modifierRawValue), Qt::Key_A)).toString(QKeySequence::NativeText);
    prefix.chop(1);  // the A
    return prefix + key.toUpper();
}

bool KeyBinding::isUpOrDown() const { return isReservedNavigationKey(key); }

bool KeyBinding::isReservedNavigationKey(const QString& character) {
    const QString lowered = character.toLower();
    return lowered == QString(QChar(upArrow)) || lowered == QString(QChar(downArrow));
}

std::optional<int> KeyBinding::qtKey() const {
    // The space bar is answered here because the isSpace test further down would refuse it.
    if (key == QStringLiteral(" ")) {
        return Qt::Key_Space;
    }
    const auto c = singleCharacter(key);
    if (!c) {
        return std::nullopt;
    }
    for (const SpecialKey& special : specialKeys()) {
        if (special.character == *c) {
            return special.qtKey;
        }
    }
    // U+F708 lies four past the first, so it gives Qt::Key_F1 + 4, which is F5. This has to come
    // before the category test below, which refuses private-use characters.
    if (*c >= firstFunctionKey && *c < firstFunctionKey + 35) {
        return Qt::Key_F1 + static_cast<int>(*c - firstFunctionKey);
    }
    const QChar::Category category = QChar::category(*c);
    if (category == QChar::Other_Control || category == QChar::Other_PrivateUse || category == QChar::Other_Surrogate ||
        category == QChar::Other_NotAssigned || category == QChar::Other_Format || QChar::isSpace(*c)) {
        return std::nullopt;
    }
    // Qt names letter keys by their upper-case character.
    const char32_t upper = QChar::toUpper(*c);
    if (upper >= 0x01000000) {
        return std::nullopt;
    }
    return static_cast<int>(upper);
}

QKeySequence KeyBinding::keySequence() const {
    const auto qt = qtKey();
    if (!qt) {
        return {};
    }
    return QKeySequence(QKeyCombination(qtModifiers(modifierRawValue), static_cast<Qt::Key>(*qt)));
}

std::optional<KeyBinding> KeyBinding::fromKeyEvent(const QKeyEvent& event) {
    return fromQtKey(event.key(), event.modifiers());
}

std::optional<KeyBinding> KeyBinding::fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    const quint64 word = modifierWord(modifiers);
    if (qtKey == Qt::Key_Space) {
        return KeyBinding{QStringLiteral(" "), word};
    }
    // Shift+Tab arrives as its own key; Enter on the keypad acts as Return.
    if (qtKey == Qt::Key_Backtab) {
        // Only the key is replaced; word was computed from the modifiers as delivered, so a Shift
        // held with Tab stays in the binding.
        qtKey = Qt::Key_Tab;
    } else if (qtKey == Qt::Key_Enter) {
        qtKey = Qt::Key_Return;
    }
    for (const SpecialKey& special : specialKeys()) {
        if (special.qtKey == qtKey) {
            return KeyBinding{QString::fromUcs4(&special.character, 1), word};
        }
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        const char32_t c = firstFunctionKey + static_cast<char32_t>(qtKey - Qt::Key_F1);
        return KeyBinding{QString::fromUcs4(&c, 1), word};
    }
    // Qt numbers its keys without a character from 0x01000000. Those with a stored form have
    // returned by now, so a lone Shift or Ctrl ends here.
    if (qtKey <= 0 || qtKey >= 0x01000000 || qtKey == Qt::Key_unknown) {
        return std::nullopt;
    }
    const char32_t c = static_cast<char32_t>(qtKey);
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Other_Control || category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate) {
        return std::nullopt;
    }
    // Qt::Key_S is 0x53, the code of the capital letter, and is stored as "s"; a held Shift shows
    // only in the word.
    return KeyBinding{QString::fromUcs4(&c, 1).toLower(), word};
}

quint64 KeyBinding::modifierWord(Qt::KeyboardModifiers modifiers) {
    quint64 word = 0;
    // Modifiers outside these four, such as the keypad one, are dropped. Ctrl+Alt gives 0x100000 |
    // 0x80000 = 0x180000.
    if (modifiers & Qt::ShiftModifier) word |= shiftFlag;
    if (modifiers & Qt::MetaModifier) word |= controlFlag;
    if (modifiers & Qt::AltModifier) word |= optionFlag;
    if (modifiers & Qt::ControlModifier) word |= commandFlag;
    return word;
}

Qt::KeyboardModifiers KeyBinding::qtModifiers(quint64 word) {
    Qt::KeyboardModifiers modifiers;
    if (word & shiftFlag) modifiers |= Qt::ShiftModifier;
    if (word & controlFlag) modifiers |= Qt::MetaModifier;
    if (word & optionFlag) modifiers |= Qt::AltModifier;
    if (word & commandFlag) modifiers |= Qt::ControlModifier;
    return modifiers;
}

}  // namespace lumeret
