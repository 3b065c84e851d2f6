#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// The privacy filter: every detail map that enters the diagnostic history passes through it. Paths,
// names and messages never leave it as written; they become digests keyed by a random key that lives
// for one launch only, so two events about one file can be matched within the launch and never across.
namespace lumeret::Diagnostics {

// 32 lower-case hexadecimal digits: the first 16 bytes of HMAC-SHA256 over the text's first 8192
// grapheme clusters, keyed with this launch's key. For the diagnostics subsystem only.
QString digest(const QString& text);

// "resource#" + digest(text); nothing when an open batch has already named 64 other resources.
std::optional<QString> resourceAlias(const QString& text);

// Keeps a detail only when its key is allow-listed and its value has the form the key's kind demands.
// The event matters only for "metadata_partial".
DiagnosticDetails sanitizedDetails(const DiagnosticDetails& details, const std::optional<QString>& event = std::nullopt);

// sanitizedDetails after the one event-specific rewrite ("shortcut_key" moves a shortcut-action
// "command" to "shortcut_action").
DiagnosticDetails sanitizedEventDetails(const QString& event, const DiagnosticDetails& details);

// The export boundary: one stored event line ("event", "time", "sequence", "schema_version" and its
// details) as a snapshot exports it, with only allow-listed keys and valid values; nothing when the
// line is refused.
std::optional<DiagnosticDetails> exportEntry(const DiagnosticDetails& entry);

// The aliases handed out while at least one batch is open (at most 64), guarded by aliasLock(). The
// batch code empties the table when the last open batch finishes.
std::mutex& aliasLock();
QSet<QString>& activeAliases();

}  // namespace lumeret::Diagnostics
