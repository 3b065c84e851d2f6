#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret::RecordCodec {

// The stored text of a channel-name list: nothing at all for no names; decode(encode(x)) == x for names
// without line breaks, and nothing or empty text decodes to no names. Pure, never fail.
std::optional<QString> encodeChannelNames(const QStringList& names);
QStringList decodeChannelNames(const std::optional<QString>& text);

}  // namespace lumeret::RecordCodec
