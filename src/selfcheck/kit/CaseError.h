#pragma once

#include <QString>

#include <exception>
#include <string>
#include <vector>

namespace lumeret {

// The failure of a probe whose error is a case without a description of its own. Its text form is the
// case name, then a payload in parentheses when the case carries one: a text as an escaped literal
// (`budget("…")`), or flags in square brackets (`unexpectedStates([true, false])`).
class CaseError : public std::exception {
public:
    explicit CaseError(const QString& name);
    CaseError(const QString& name, const QString& text);
    CaseError(const QString& name, const std::vector<bool>& flags);

    const QString& name() const { return name_; }
    const QString& textForm() const { return textForm_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString name_;
    QString textForm_;
    std::string what_;
};

}  // namespace lumeret
