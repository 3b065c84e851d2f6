#pragma once

#include "transfer/render/TransferRenderer.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

// Cache keys and the names of rendered files: sanitized source names, fragment and name-code suffixes,
// channel labels and the next free name in a folder.
namespace RenderNames {

struct Parts {
    double modified = 0;
    QString key;
    QString name;                   // sanitized source name, fragment suffix and name code
    std::optional<QString> label;   // resolved channel label
    QString stem;                   // name, or name + "." + label
    QString pitchStem;              // stem of a pitch render
};

double modificationTime(const std::filesystem::path& file);
QString key(const TransferRequest& request, double modified);
// The key whose lock a render of the request takes.
QString lockKey(const TransferRequest& request);
std::optional<QString> resolvedChannelLabel(const TransferRequest& request);
Parts parts(const TransferRequest& request, double modified);
TransferRenderer::OutputPlan outputPlan(const TransferRequest& request);

// In the cache: the file in the key's bucket (created). Elsewhere: the next free name in the folder.
std::filesystem::path outputURL(const std::filesystem::path& cacheDirectory, const std::filesystem::path& folder,
                                bool usesInternalCache, const QString& key, const QString& baseName,
                                const QString& fileExtension, const std::optional<QString>& channelLabel);
std::filesystem::path uniqueURL(const std::filesystem::path& folder, const QString& baseName,
                                const QString& fileExtension, const std::optional<QString>& channelLabel);

}  // namespace RenderNames
}  // namespace lumeret
