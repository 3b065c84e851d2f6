#pragma once

#include <QString>

#include <exception>
#include <string>

namespace lumeret {

// The one error of the built-in checks, probes and benchmarks: a failed assertion and its message.
// Its text form is `assertion("…")` with the message written as an escaped string literal, so a
// stage failure that wraps another shows the inner form, escaped again, inside the outer one.
class SelfCheckError : public std::exception {
public:
    static SelfCheckError assertion(const QString& message) { return SelfCheckError(message); }

    const QString& message() const { return message_; }
    QString textForm() const;
    const char* what() const noexcept override { return what_.c_str(); }

    // The text form of any error a check may meet: a SelfCheckError as above, any other exception as
    // its own description, anything else as a fixed word.
    static QString textForm(const std::exception_ptr& error);
    // The message as a quoted literal: \" \\ \n \r \t escaped.
    static QString quotedLiteral(const QString& message);

private:
    explicit SelfCheckError(QString message);

    QString message_;
    std::string what_;
};

// Throws SelfCheckError::assertion(message) unless the condition holds.
inline void expect(bool condition, const QString& message) {
    if (!condition) {
        throw SelfCheckError::assertion(message);
    }
}

}  // namespace lumeret
