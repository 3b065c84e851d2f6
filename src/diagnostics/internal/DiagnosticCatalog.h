#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace lumeret {

// The closed vocabulary of the diagnostic history: nothing reaches it that these lists do not name.
// Every member is built once, on first use, and never changes; safe to read from any thread.
class DiagnosticCatalog {
public:
    using Set = QSet<QString>;

    static const Set& domains();
    static const Set& actions();
    static const Set& commands();
    static const Set& numericKeys();
    static const Set& booleanKeys();
    static const Set& contexts();
    static const Set& opaqueKeys();
    static const Set& resourceKeys();
    static const Set& idKeys();
    static const Set& versionKeys();
    static const Set& categories();
    static const Set& events();
    // Detail keys with a closed value set, and those sets.
    static const QHash<QString, Set>& enums();

    // The error domain of pitch rendering; the transfer renderer raises its pitch errors in it.
    static const QString& pitchErrorDomain();

    // The kind of a detail key; a key belongs to at most one.
    enum class KeyKind { none, numeric, boolean, enumeration, opaque, resource, identifier, version };
    static KeyKind kind(const QString& key);

    // Re-validates one stored event line for export; nothing when the line is refused.
    static std::optional<DiagnosticDetails> exportEntry(const DiagnosticDetails& entry);

    // Reads a whole text as a signed 64-bit decimal integer: optional sign, digits, nothing else.
    static std::optional<int64_t> parseInteger(QStringView text);
};

}  // namespace lumeret
