#pragma once

#include <QString>

#include <optional>

namespace lumeret::spotinternal {

// Plain text searches of an iXML document, without regard to letter case; only a tag's first
// occurrence counts. Each gives nothing when the opening tag or the closing tag after it is missing.

// The text between <tag> and the following </tag>, trimmed.
std::optional<QString> tagValue(const QString& tag, const QString& text);
// From the start of <tag> to the end of the following </tag>.
std::optional<QString> block(const QString& tag, const QString& text);
// The text with everything between <tag> and the following </tag> replaced.
std::optional<QString> replacingTagValue(const QString& tag, const QString& text, const QString& value);

}  // namespace lumeret::spotinternal
