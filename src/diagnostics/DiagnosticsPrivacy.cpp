/*
 * Reduces detail maps to values that may be kept: each value must fit the form its key's kind
 * demands, or it is replaced by a keyed digest or dropped. sanitizedEventDetails does one rewrite
 * and hands over to sanitizedDetails, which filters key by key and then derives resource aliases
 * from the raw names in its input. Digests and aliases rest on one random key per process, so
 * equal texts get equal names whatever key they came under. Compiled patterns are kept per thread;
 * the alias table is shared between threads and needs aliasLock.
 */
#include "diagnostics/DiagnosticsPrivacy.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/internal/DiagnosticText.h"

#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <cmath>

namespace lumeret::Diagnostics {
namespace {

// Bounds the work spent on one text. Counting in grapheme clusters keeps the cut from splitting a
// character made of several code points.
constexpr qsizetype digestCharacters = 8192;
constexpr int aliasCap = 64;

// 256 bits from the system's cryptographic generator, once per process, never written anywhere.
const QByteArray& digestKey() {
    // Initialisation of a local static happens once even if several threads ask for the first
    // digest together, so they all see the same key. The byte order of the words does not matter,
    // as the key is not exchanged with another machine.
    static const QByteArray key = [] {
        std::array<quint32, 8> words {};
        QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
        return QByteArray(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof words));
    }();
    return key;
}

// Whole-text patterns, one compiled copy per thread.
const QRegularExpression& wholeText(const char* pattern, QRegularExpression::PatternOptions options = {}) {
    // The cache is keyed by the pointer, not by the characters behind it, so pass constants that
    // live for the whole process and never a reused buffer. The returned reference may become
    // invalid when a later pattern is added on the same thread; matches uses it at once.
    thread_local QHash<const char*, QRegularExpression> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) {
        // Anchoring makes the pattern cover the value from start to end: "12" passes as a number,
        // "12abc" does not.
        it = compiled.insert(pattern, QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)), options));
    }
    return it.value();
}

bool matches(const char* pattern, const QString& value) { return wholeText(pattern).match(value).hasMatch(); }

const char* const resourcePattern = "resource#(?:[0-9a-f]{12}|[0-9a-f]{32})";
// Admits 1 to 64 full-length aliases. Each has 9 + 32 = 41 characters, so the longest list has 64
// * 41 + 63 commas = 2687, which fits the limit of 2688 tested in sanitizedDetails.
const char* const selectionAliasesPattern = "resource#[0-9a-f]{32}(?:,resource#[0-9a-f]{32}){0,63}";
// Up to 256 entries, each a number of at most five digits or a question mark, as in "1,2,?". The
// longest list has 256 * 5 + 255 = 1535 characters, within the 2048 that sanitizedDetails lets
// through to this pattern.
const char* const channelListPattern = "(?:[0-9]{1,5}|\\?)(?:,(?:[0-9]{1,5}|\\?)){0,255}";
const char* const numberPattern = "-?[0-9]+(?:\\.[0-9]+)?";
const char* const revisionPattern = "[0-9a-f]{7,40}";
const char* const osBuildPattern = "[0-9]{1,3}[A-Z][0-9]{1,6}[a-z]?";
const char* const deviceNamePattern = "[A-Za-z0-9_.:-]{1,128}";
// Finds six pairs of hexadecimal digits anywhere in the name. The back reference asks for the same
// separator throughout, so pairs joined by a mixture of signs do not count.
const char* const hardwareAddressPattern = ".*[0-9A-Fa-f]{2}([_:-])[0-9A-Fa-f]{2}(?:\\1[0-9A-Fa-f]{2}){4}.*";
// Up to three letters, an optional hyphen and one to four numbers: "v1.2.3" fits, "1.2.3.4.5" does
// not.
const char* const versionPattern = "[A-Za-z]{0,3}-?[0-9]+(?:\\.[0-9]+){0,3}";

bool isMetadataFieldList(const QString& key) {
    return key == QLatin1String("changed_fields") || key == QLatin1String("preserved_fields") ||
           key == QLatin1String("lost_fields");
}

bool isChannelList(const QString& key) {
    return key == QLatin1String("channels") || key == QLatin1String("record_channels") ||
           key == QLatin1String("track_channels");
}

bool isMessageKey(const QString& key) {
    return key == QLatin1String("error") || key == QLatin1String("original_error") ||
           key == QLatin1String("failure_message") || key == QLatin1String("output") ||
           key == QLatin1String("bridge_output");
}

std::optional<QString> metadataFieldList(const QString& value) {
    static const QSet<QString> allowed = {
        QStringLiteral("iXML"), QStringLiteral("iXML.bytes"), QStringLiteral("iXML.semantic_interpretation"),
        QStringLiteral("iXML.other_fields"), QStringLiteral("iXML.TRACK_LIST"),
    };
    // One unknown name refuses the whole list, so no free text gets through beside known names.
    // Empty pieces vanish: "iXML,,iXML.bytes" comes back as "iXML,iXML.bytes". Repeated names stay
    // and count towards the eight.
    const QStringList pieces = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 8) {
        return std::nullopt;
    }
    for (const QString& piece : pieces) {
        if (!allowed.contains(piece)) {
            return std::nullopt;
        }
    }
    return pieces.join(QLatin1Char(','));
}

bool isNumber(const QString& value) {
    // Length first: no expression runs on an oversized value.
    if (DiagnosticText::graphemeCountExceeds(value, 24) || !matches(numberPattern, value)) {
        return false;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number);
}

bool isVersion(const QString& key, const QString& value) {
    if (DiagnosticText::graphemeCountExceeds(value, 40)) {
        return false;
    }
    // A revision and a system build have forms of their own; any other version key gets the
    // general pattern.
    if (key == QLatin1String("source_revision")) {
        return matches(revisionPattern, value);
    }
    if (key == QLatin1String("os_build")) {
        return matches(osBuildPattern, value);
    }
    return matches(versionPattern, value);
}

QString messageForm(const QString& value) {
    const QStringView text = DiagnosticText::graphemePrefix(value, digestCharacters);
    QStringList markers;
    // Takes the number that follows one of four words, in any letter case, with at least one
    // colon, equals sign, hash or space between. "error code 5" gives 5, by way of "code"; a
    // number of seven digits gives nothing, because the word boundary must follow the sixth at the
    // latest.
    thread_local const QRegularExpression codes(
        QStringLiteral("(?i)\\b(?:error|code|status|errno)\\s*[:=# ]+\\s*(-?[0-9]{1,6})\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (codes.isValid()) {
        auto iterator = codes.globalMatch(text.toString());
        for (int taken = 0; taken < 3 && iterator.hasNext(); ++taken) {
            const auto match = iterator.next();
            if (match.capturedStart(1) >= 0) {
                markers.append(QStringLiteral("code=") + match.captured(1));
            }
        }
    }
    const QString upper = text.toString().toUpper();
    // A plain substring test on the upper-case text; the names are added in this order, not in the
    // order of the message.
    for (const char* name : {"EACCES", "EPERM", "ENOENT"}) {
        if (upper.contains(QLatin1String(name))) {
            markers.append(QLatin1String(name));
        }
    }
    // The digest is taken from the message and the markers follow it in the open. "Open failed:
    // error -54, EACCES" becomes "message#", 32 digits, a space and "code=-54,EACCES".
    QString result = QStringLiteral("message#") + digest(value);
    if (!markers.isEmpty()) {
        result += QLatin1Char(' ') + markers.join(QLatin1Char(','));
    }
    return result;
}

}  // namespace

std::mutex& aliasLock() {
    static std::mutex lock;
    return lock;
}

QSet<QString>& activeAliases() {
    static QSet<QString> aliases;
    return aliases;
}

QString digest(const QString& text) {
    // Texts that differ only beyond the limit get the same digest.
    const QByteArray bytes = DiagnosticText::graphemePrefix(text, digestCharacters).toUtf8();
    const QByteArray mac = QMessageAuthenticationCode::hash(bytes, digestKey(), QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex());
}

std::optional<QString> resourceAlias(const QString& text) {
    QString alias = QStringLiteral("resource#") + digest(text);
    int64_t open = 0;
    {
        // The count is copied and its lock released before aliasLock is taken, so this function
        // never holds both locks and sets no order between them.
        std::lock_guard guard(DiagnosticBatch::activeLock());
        open = DiagnosticBatch::activeCount;
    }
    if (open < 1) {
        return alias;
    }
    std::lock_guard guard(aliasLock());
    QSet<QString>& aliases = activeAliases();
    // A name already in the table is given again even when the table is full, so one resource
    // keeps its alias throughout the batch.
    if (aliases.contains(alias) || aliases.size() < aliasCap) {
        aliases.insert(alias);
        return alias;
    }
    return std::nullopt;
}

DiagnosticDetails sanitizedDetails(const DiagnosticDetails& details, const std::optional<QString>& event) {
    using Kind = DiagnosticCatalog::KeyKind;
    const bool metadataPartial = event && *event == QLatin1String("metadata_partial");
    DiagnosticDetails result;
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        if (metadataPartial && isMetadataFieldList(key)) {
            // Either the rebuilt list is stored or nothing. The continue below keeps these keys
            // from being judged a second time by their catalogue kind.
            if (auto list = metadataFieldList(value)) {
                result.insert(key, *list);
            }
            continue;
        }
        // A sound server's own device name ("alsa_output.pci-0000_00_1f.3.analog-stereo") says which
        // output played; one that carries a hardware address (a Bluetooth headset's) is digested.
        if (key == QLatin1String("audio_output") && matches(deviceNamePattern, value) &&
            !matches(hardwareAddressPattern, value)) {
            result.insert(key, value);
            continue;
        }
        if (key == QLatin1String("selection_aliases")) {
            // Length comes before the pattern, and a list that fails either test is dropped whole.
            if (!DiagnosticText::graphemeCountExceeds(value, 2688) && matches(selectionAliasesPattern, value)) {
                result.insert(key, value);
            }
            continue;
        }
        switch (DiagnosticCatalog::kind(key)) {
        case Kind::resource:
            if (matches(resourcePattern, value)) {
                result.insert(key, value);
            }
            break;
        case Kind::identifier:
            if (DiagnosticText::isUUID(value)) {
                result.insert(key, value);
            }
            break;
        case Kind::numeric:
            // A channel key may hold a list or a single number, so "1,2" and "-1.5" both pass
            // here; any other numeric key has to be one number.
            if ((isChannelList(key) && !DiagnosticText::graphemeCountExceeds(value, 2048) &&
                 matches(channelListPattern, value)) ||
                isNumber(value)) {
                result.insert(key, value);
            }
            break;
        case Kind::boolean:
            if (value == QLatin1String("true") || value == QLatin1String("false")) {
                result.insert(key, value);
            }
            break;
        case Kind::enumeration: {
            QString candidate = value;
            // The prefix is taken off before the lookup and the shortened name is what gets
            // stored.
            if (key == QLatin1String("command")) {
                candidate.remove(QLatin1String("CId_"));
            }
            const auto set = DiagnosticCatalog::enums().constFind(key);
            if (set != DiagnosticCatalog::enums().constEnd() && set->contains(candidate)) {
                result.insert(key, candidate);
            } else {
                // A value outside the set still tells equal from unequal. The digest covers the
                // value as given, with its prefix.
                result.insert(key, QStringLiteral("value#") + digest(value));
            }
            break;
        }
        case Kind::version:
            if (isVersion(key, value)) {
                result.insert(key, value);
            }
            break;
        case Kind::opaque:
            // Messages keep their error codes beside the digest; other opaque values keep the
            // digest alone.
            result.insert(key, isMessageKey(key) ? messageForm(value) : QStringLiteral("value#") + digest(value));
            break;
        case Kind::none:
            break;
        }
    }

    // Raw resource names become launch-local aliases unless the caller supplied the alias key itself.
    static const std::array<std::pair<const char*, const char*>, 5> aliasKeys = {{
        {"path", "resource_id"},
        {"source_path", "source_resource_id"},
        {"output_path", "output_resource_id"},
        {"track_id", "track_resource_id"},
        {"library", "library_resource_id"},
    }};
    for (const auto& [raw, aliasKey] : aliasKeys) {
        // Looks in the input, not the result, since the loop above may have dropped or changed the
        // raw value. An alias key in the input blocks the derivation even if its own value was
        // refused.
        const auto found = details.constFind(QLatin1String(raw));
        if (found == details.constEnd() || details.contains(QLatin1String(aliasKey))) {
            continue;
        }
        if (auto alias = resourceAlias(found.value())) {
            result.insert(QLatin1String(aliasKey), *alias);
        } else {
            result.remove(QLatin1String(aliasKey));
        }
    }
    return result;
}

DiagnosticDetails sanitizedEventDetails(const QString& event, const DiagnosticDetails& details) {
    if (event == QLatin1String("shortcut_key")) {
        const auto command = details.constFind(QStringLiteral("command"));
        const auto actions = DiagnosticCatalog::enums().constFind(QStringLiteral("shortcut_action"));
        // The command is compared as given, before sanitizedDetails would strip its prefix. A
        // command that is not a shortcut action stays under its own key and is judged there.
        if (command != details.constEnd() && actions != DiagnosticCatalog::enums().constEnd() &&
            actions->contains(command.value())) {
            DiagnosticDetails moved = details;
            // Works on a copy, as the caller's map is const. An existing "shortcut_action" is
            // overwritten by the moved value.
            const QString action = moved.take(QStringLiteral("command"));
            moved.insert(QStringLiteral("shortcut_action"), action);
            return sanitizedDetails(moved, event);
        }
    }
    return sanitizedDetails(details, event);
}

std::optional<DiagnosticDetails> exportEntry(const DiagnosticDetails& entry) { return DiagnosticCatalog::exportEntry(entry); }

}  // namespace lumeret::Diagnostics
