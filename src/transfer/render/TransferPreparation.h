#pragma once

#include "transfer/TransferErrors.h"
#include "transfer/render/TransferRequest.h"

namespace lumeret {

// Refuses, before anything is rendered, a transfer that would destroy the recording metadata of a
// production WAV.
namespace TransferPreparation {

inline const QString pitchWithMetadataMessage = QStringLiteral(
    "This WAV contains recording metadata that cannot be preserved while changing pitch. Turn off pitch "
    "processing to send it with its metadata intact.");
inline const QString transformUnsupportedMessage = QStringLiteral(
    "This WAV contains recording metadata and cannot be trimmed or channel-selected without losing it. Send the "
    "full file without channel selection to preserve its metadata.");
inline const QString inspectionFailedMessage = QStringLiteral(
    "Lumeret could not verify this WAV's recording metadata, so it was not sent. Check that the file is readable "
    "and try again.");

// Returns when the transfer may go ahead; throws TransferPreparationError when it must not. Reads the
// source, writes nothing; records "metadata_partial" when it lets a transfer lose metadata.
void validate(const TransferRequest& request);

}  // namespace TransferPreparation
}  // namespace lumeret
