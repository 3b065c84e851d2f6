#include "diagnostics/internal/DiagnosticText.h"

#include "platform/JsonWriter.h"

#include <QTextBoundaryFinder>

namespace lumeret::DiagnosticText {
namespace {

// The UTF-16 offset after `limit` clusters, or -1 when the text has no more than `limit` clusters.
qsizetype offsetAfter(QStringView text, qsizetype limit) {
    if (limit <= 0) {
        return text.isEmpty() ? -1 : 0;
    }
    // A cluster holds at least one UTF-16 unit, so a short text cannot exceed the limit.
    if (text.size() <= limit) {
        return -1;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() != -1) {
        ++clusters;
        if (clusters == limit) {
            const qsizetype position = finder.position();
            return position < text.size() ? position : -1;
        }
    }
    return -1;
}

}  // namespace

QStringView graphemePrefix(QStringView text, qsizetype limit) {
    const qsizetype offset = offsetAfter(text, limit);
    return offset < 0 ? text : text.first(offset);
}

bool graphemeCountExceeds(QStringView text, qsizetype limit) { return offsetAfter(text, limit) >= 0; }

bool isUUID(QStringView text) {
    if (text.size() != 36) {
        return false;
    }
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return false;
            }
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QString shortestDecimal(double value) {
    try {
        return QString::fromStdString(JsonWriter::write(nlohmann::json(value)));
    } catch (const JsonWriterError&) {
        // Not finite: JSON has no form for it.
        return QString::number(value, 'g', 17);
    }
}

}  // namespace lumeret::DiagnosticText
