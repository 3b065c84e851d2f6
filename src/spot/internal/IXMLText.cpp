/*
 * Reads and edits tagged values by locating offsets in the text, without parsing XML. One search
 * finds the opening tag and the closing tag after it, and each public function cuts or replaces a
 * different part of that span.
 */
#include "spot/internal/IXMLText.h"

namespace lumeret::spotinternal {

namespace {

struct Span {
    qsizetype open;       // start of <tag>
    qsizetype valueFrom;  // after <tag>
    qsizetype valueTo;    // start of </tag>
    qsizetype close;      // after </tag>
};

// Searching for NOTE in "<note> a </note>" gives 0, 6, 9 and 16, so the value is " a " before
// trimming. An opening tag with attributes does not match, because the bracket must follow the
// name directly.
std::optional<Span> find(const QString& tag, const QString& text) {
    const QString opening = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString closing = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype open = text.indexOf(opening, 0, Qt::CaseInsensitive);
    if (open < 0) return std::nullopt;
    const qsizetype valueFrom = open + opening.size();
    const qsizetype valueTo = text.indexOf(closing, valueFrom, Qt::CaseInsensitive);
    if (valueTo < 0) return std::nullopt;
    return Span{open, valueFrom, valueTo, valueTo + closing.size()};
}

}  // namespace

std::optional<QString> tagValue(const QString& tag, const QString& text) {
    const auto span = find(tag, text);
    if (!span) return std::nullopt;
    return text.mid(span->valueFrom, span->valueTo - span->valueFrom).trimmed();
}

std::optional<QString> block(const QString& tag, const QString& text) {
    const auto span = find(tag, text);
    if (!span) return std::nullopt;
    return text.mid(span->open, span->close - span->open);
}

std::optional<QString> replacingTagValue(const QString& tag, const QString& text, const QString& value) {
    const auto span = find(tag, text);
    if (!span) return std::nullopt;
    QString result = text;
    // The value is inserted as it stands, so any XML escaping must be done beforehand.
    result.replace(span->valueFrom, span->valueTo - span->valueFrom, value);
    return result;
}

}  // namespace lumeret::spotinternal
