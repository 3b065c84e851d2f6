#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// The main window's one modal name prompt (sound lists, library groups, libraries): an alert with a
// 280 × 24 text field holding the proposed name, through the shared alert presenter so tests can
// answer it. The field opens with the focus and its text selected, so typing replaces the name. The
// answer is trimmed; Cancel gives nothing, and so does an empty name, with a beep.
class NamePrompt {
public:
    static std::optional<QString> request(const QString& title, const QString& prompt, const QString& initialValue);
};

}  // namespace lumeret
