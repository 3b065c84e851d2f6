#pragma once

// cloneOrCopy, makeWritable and stamp live with the transfer renderer, which needs them too.
#include "transfer/destination/SpotDeliveryMedia.h"

#include <QSet>
#include <QString>

#include <filesystem>

namespace lumeret {

// Every file handed to a host is a delivery copy under a name that is free in its folder.
namespace SpotDeliveryMedia {

// "wav", "wave", "bwf".
const QSet<QString>& waveExtensions();

// A free file in the folder for that name: the Pro Tools-safe name, then name_1 ... name_9999, then
// name_<UUID>. The extension is kept; a name without one gets no trailing full stop.
std::filesystem::path unusedURL(const std::filesystem::path& folder, const QString& fileName);

// A WAV extension and a "bext" chunk; false on any error.
bool hasBext(const std::filesystem::path& url);

}  // namespace SpotDeliveryMedia
}  // namespace lumeret
