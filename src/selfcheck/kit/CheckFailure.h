#pragma once

#include <QString>

#include <stdexcept>

namespace lumeret {

// The failure of the checks whose text is the message alone (SelfCheckError's text is
// `assertion("…")`), so a stage reports "<stage>: <message>".
class CheckFailure : public std::runtime_error {
public:
    explicit CheckFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Throws CheckFailure(message) unless the condition holds.
inline void check(bool condition, const QString& message) {
    if (!condition) {
        throw CheckFailure(message);
    }
}

}  // namespace lumeret
