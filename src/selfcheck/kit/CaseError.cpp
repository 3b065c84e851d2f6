/*
 * Builds the texts in the constructors and stores them, so what() only returns a pointer into the
 * exception itself.
 */
#include "selfcheck/kit/CaseError.h"

#include "selfcheck/kit/SelfCheckError.h"

#include <QStringList>

namespace lumeret {

CaseError::CaseError(const QString& name) : name_(name), textForm_(name), what_(name.toStdString()) {}

// what_ is made from textForm_, so textForm_ must stay declared before it in the class.
CaseError::CaseError(const QString& name, const QString& text)
    : name_(name), textForm_(name + QLatin1Char('(') + SelfCheckError::quotedLiteral(text) + QLatin1Char(')')),
      what_(textForm_.toStdString()) {}

CaseError::CaseError(const QString& name, const std::vector<bool>& flags) : name_(name) {
    QStringList values;
    for (const bool flag : flags) {
        values << (flag ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // An empty list gives `name([])`.
    textForm_ = name + QStringLiteral("([") + values.join(QStringLiteral(", ")) + QStringLiteral("])");
    what_ = textForm_.toStdString();
}

}  // namespace lumeret
