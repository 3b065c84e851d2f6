#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace lumeret {

// The main window's modal name prompt (groups, libraries, lists): an alert with a text field, through
// the shared alert presenter so tests can answer it. The answer is trimmed; cancel or an empty name
// gives nothing.
class NamePrompt {
public:
    static std::optional<QString> request(const QString& title, const QString& prompt, const QString& initialValue);
};

}  // namespace lumeret
