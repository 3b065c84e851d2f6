/*
 * Turns a check's message into a form that can be nested inside another: the constructor escapes
 * the message into a quoted literal and keeps the result as bytes, so what() can return a pointer
 * that lives as long as the error.
 */
#include "selfcheck/kit/SelfCheckError.h"

#include "diagnostics/taxonomy/ClassifiedError.h"

namespace lumeret {

// Members are initialised in the order of their declaration, so message_ must stay declared before
// what_, whose value textForm() builds from it.
SelfCheckError::SelfCheckError(QString message)
    : message_(std::move(message)), what_(textForm().toStdString()) {}

QString SelfCheckError::quotedLiteral(const QString& message) {
    QString literal;
    literal.reserve(message.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar character : message) {
        switch (character.unicode()) {
        case '"': literal += QStringLiteral("\\\""); break;
        case '\\': literal += QStringLiteral("\\\\"); break;
        case '\n': literal += QStringLiteral("\\n"); break;
        case '\r': literal += QStringLiteral("\\r"); break;
        case '\t': literal += QStringLiteral("\\t"); break;
        // Other characters pass through unchanged, including the remaining control characters.
        default: literal += character; break;
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

QString SelfCheckError::textForm() const {
    return QStringLiteral("assertion(") + quotedLiteral(message_) + QLatin1Char(')');
}

QString SelfCheckError::textForm(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SelfCheckError& failure) {
        return failure.textForm();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace lumeret
