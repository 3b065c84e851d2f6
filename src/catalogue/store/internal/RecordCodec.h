#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/SoundMetadata.h"
#include "catalogue/store/ChannelNamesText.h"
#include "catalogue/store/Statement.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret::RecordCodec {

// Stored text encodings (the channel names' in ChannelNamesText.h); pure, never fail.
QString encodeMetadata(const SoundMetadata& metadata);
std::optional<SoundMetadata> decodeMetadata(const std::optional<QString>& text);
// A row of the search statement's columns.
AudioRecord decodeRecord(const Statement& statement);

}  // namespace lumeret::RecordCodec
