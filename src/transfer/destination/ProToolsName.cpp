/*
 * Turns arbitrary text into a plain ASCII name in three steps: transliteration, replacement per
 * visible character, then trimming. The file name variant splits off the extension first and sends
 * the stem through the same steps.
 */
#include "transfer/destination/ProToolsName.h"

#include <QTextBoundaryFinder>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace lumeret::ProToolsName {

namespace {

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() > 0x7F) return false;
    }
    return true;
}

// Creating the transform is slow, so one instance serves the process; ICU transforms are not safe
// for concurrent use, hence the lock.
QString transliterated(const QString& text) {
    static std::mutex lock;
    static std::unique_ptr<icu::Transliterator> transform;
    // Set before the attempt, so a failed creation is not repeated on each call; later calls then
    // return their text unchanged.
    static bool tried = false;
    std::lock_guard guard(lock);
    if (!tried) {
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        transform.reset(icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) transform.reset();
    }
    if (!transform) return text;
    icu::UnicodeString value(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    transform->transliterate(value);
    if (value.isBogus()) return text;
    return QString(reinterpret_cast<const QChar*>(value.getBuffer()), value.length());
}

bool isAllowed(char32_t scalar) {
    return scalar >= 0x20 && scalar <= 0x7E && !illegalCharacters().contains(scalar);
}

}  // namespace

const QSet<char32_t>& illegalCharacters() {
    static const QSet<char32_t> characters = {U'\\', U'/', U':', U'*', U'?', U'"', U'<', U'>', U'|'};
    return characters;
}

QString sanitized(const QString& name) {
    const QString text = isAscii(name) ? name : transliterated(name);
    QString result;
    result.reserve(text.size());
    // Walking by grapheme keeps a base letter and its combining marks together, so a character
    // that could not be transliterated gives one "-" rather than several.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString cluster = text.mid(start, end - start);
        start = end;
        bool allowed = true;
        for (char32_t scalar : cluster.toUcs4()) {
            if (!isAllowed(scalar)) {
                allowed = false;
                break;
            }
        }
        result += allowed ? cluster : QStringLiteral("-");
    }
    // Trimming comes after replacement, and the inserted dashes are not trimmed: "..a?." becomes
    // "..a-." and then "a-".
    qsizetype first = 0;
    qsizetype last = result.size();
    auto trimmable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    while (first < last && trimmable(result[first])) ++first;
    while (last > first && trimmable(result[last - 1])) --last;
    result = result.mid(first, last - first);
    return result.isEmpty() ? QStringLiteral("Audio") : result;
}

QString sanitizedFilename(const QString& path) {
    QString name = path;
    while (name.endsWith(QLatin1Char('/'))) name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a full stop, or with just a leading one, the whole name is the stem: ".wav" is
    // trimmed to "wav".
    if (dot <= 0) return sanitized(name);
    const QString extension = name.mid(dot + 1);
    const QString stem = sanitized(name.left(dot));
    // "Kick.01.wav" splits at the last full stop into "Kick.01" and "wav". "take." has an empty
    // extension and gives "take".
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

}  // namespace lumeret::ProToolsName
