#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret {

// Text equality as the catalogue's values define it: canonically equivalent spellings are equal.
inline bool unicodeEqual(const QString& a, const QString& b) {
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

inline bool unicodeEqual(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || unicodeEqual(*a, *b);
}

inline bool unicodeEqual(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!unicodeEqual(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Ordering by Unicode scalar values (UTF-16 code-unit order puts surrogates before U+E000..U+FFFF).
bool codePointLess(const QString& a, const QString& b);

}  // namespace lumeret
