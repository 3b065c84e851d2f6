// Clip names that no other clip of the session carries, so an Apple Event spot can be found again.
#include "protools/appleevents/PTSLAppleEvents.h"

#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"

namespace lumeret {

namespace {

constexpr int markerStemLimit = 110;

QString fileStem(const std::filesystem::path& file) { return QString::fromStdString(file.stem().string()); }

// Free when neither the name nor any of its prefixes ending before a full stop is used.
bool isFree(const QString& candidate, const QSet<QString>& used) {
    // The lookup uses lower-cased text, so the set has to hold lower-cased names for a clash to be
    // seen.
    const QString lowered = candidate.toLower();
    if (used.contains(lowered)) return false;
    // For "a.b.c" this tests "a" and then "a.b", so "Kick.L" is refused while a clip named "kick"
    // exists.
    for (qsizetype dot = lowered.indexOf(QLatin1Char('.')); dot >= 0; dot = lowered.indexOf(QLatin1Char('.'), dot + 1)) {
        if (used.contains(lowered.left(dot))) return false;
    }
    return true;
}

}  // namespace

// Builds the name without looking at the session. A trailing .L or .R is set aside first so the
// code lands before it: a stem "Kick.L" with code "2" gives "Kick_2.L".
QString PTSLAppleEvents::legacyAppleEventNumericMarker(const std::filesystem::path& file, const QString& code) {
    QString stem = ProToolsName::sanitized(fileStem(file));
    QString channelSuffix;
    if (stem.endsWith(QLatin1String(".L")) || stem.endsWith(QLatin1String(".R"))) {
        channelSuffix = stem.right(2);
        stem.chop(2);
    }
    // Both fragment endings leave as the same short tag, so "take_mervaneFragment" with code "3"
    // becomes "take_mvFragment_3".
    QString tag;
    for (const QLatin1String ending : {QLatin1String("_mervaneFragment"), QLatin1String("_mvFragment")}) {
        if (stem.endsWith(ending)) {
            stem.chop(ending.size());
            tag = QStringLiteral("_mvFragment");
            break;
        }
    }
    const QString tail = code.isEmpty() ? tag : tag + QLatin1Char('_') + code;
    // Only the stem is shortened, never the tail or channel suffix, since those tell clips apart.
    // With code "12" and ".L" the stem keeps 105 characters, which makes 110 in all; at least one
    // is requested even for a very long code.
    const qsizetype kept = std::max<qsizetype>(1, markerStemLimit - tail.size() - channelSuffix.size());
    return stem.left(kept) + tail + channelSuffix;
}

QString PTSLAppleEvents::reserveLegacyNumericMarker(const std::filesystem::path& file, const QString& sessionKey,
                                                    const CounterReservation& reserve) {
    const int number = reserve(sessionKey, fileStem(file));
    // The first reservation keeps the plain name; the second gets "_2". An exception from the
    // reservation passes through, so no name is returned without a counter number.
    return legacyAppleEventNumericMarker(file, number == 1 ? QString() : QString::number(number));
}

QString PTSLAppleEvents::legacyAppleEventMarker(const std::filesystem::path& file, const QString& sessionReport) {
    const QString base = ProToolsName::sanitized(fileStem(file)).left(markerStemLimit);
    const QSet<QString> used = usedClipNames(sessionReport);
    if (isFree(base, used)) return base;
    const qsizetype dot = base.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? base : base.left(dot);
    // The number goes before the first full stop. Appended at the end, "Kick.L_2" would still have
    // the taken prefix "Kick" and fail every round; "Kick_2.L" has a new one.
    const QString rest = dot < 0 ? QString() : base.mid(dot);
    for (int n = 2; n <= 10000; ++n) {
        const QString candidate = head + QLatin1Char('_') + QString::number(n) + rest;
        if (isFree(candidate, used)) return candidate;
    }
    throw PTSLError::execution(QStringLiteral("Could not choose an unused Pro Tools clip name. Nothing was spotted."));
}

}  // namespace lumeret
