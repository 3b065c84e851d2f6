/*
 * Converts destination modes to and from their stored text, picks the folder a transfer copy is
 * rendered into, and keeps the chosen mode and custom folder in the preferences. The folder is
 * stored twice, as a bookmark and as plain path text, and a read tries them in that order. The
 * first folder found or set is also held in memory without a lock and answers later reads.
 */
#include "transfer/destination/TransferDestinationPreferences.h"

#include "platform/Preferences.h"
#include "transfer/destination/FolderBookmark.h"

#include <QByteArray>
#include <QFile>
#include <QVariant>

#include <cmath>

namespace lumeret {

namespace {

// Decodes the native file name bytes. The encodeName call in customFolderURL is the reverse, so a
// change to one needs the same change to the other.
QString pathText(const std::filesystem::path& file) { return QFile::decodeName(QByteArray(file.c_str())); }

}  // namespace

QString rawValue(TransferDestinationMode mode) {
    switch (mode) {
    case TransferDestinationMode::normal: return QStringLiteral("normal");
    case TransferDestinationMode::proToolsSession: return QStringLiteral("proToolsSession");
    case TransferDestinationMode::customFolder: return QStringLiteral("customFolder");
    }
    return {};
}

std::optional<TransferDestinationMode> transferDestinationModeFromRawValue(const QString& raw) {
    // Searching through rawValue keeps both directions in step. A mode missing from
    // allTransferDestinationModes could be written but not read back here.
    for (TransferDestinationMode mode : allTransferDestinationModes()) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> transferRenderDirectory(TransferDestinationMode mode,
                                                             const std::optional<std::filesystem::path>& folder,
                                                             std::optional<double> sourceRate,
                                                             std::optional<double> sessionRate) {
    // An unknown rate counts as no difference. The limit itself is still a match: 48000 against
    // 47999 passes, 48000 against 44100 differs.
    const bool rateDiffers = sourceRate && sessionRate && std::abs(*sourceRate - *sessionRate) > 1.0;
    if (mode == TransferDestinationMode::proToolsSession && rateDiffers) return std::nullopt;
    return folder;
}

const std::vector<TransferDestinationMode>& allTransferDestinationModes() {
    static const std::vector<TransferDestinationMode> all{TransferDestinationMode::normal,
                                                          TransferDestinationMode::proToolsSession,
                                                          TransferDestinationMode::customFolder};
    return all;
}

const std::vector<TransferDestinationMode>& transferDestinationSettingsCases() {
    static const std::vector<TransferDestinationMode> cases{TransferDestinationMode::normal,
                                                            TransferDestinationMode::customFolder};
    return cases;
}

TransferDestinationPreferences::TransferDestinationPreferences(Preferences& defaults) : defaults_(defaults) {}

TransferDestinationPreferences& TransferDestinationPreferences::shared() {
    static TransferDestinationPreferences instance(Preferences::standard());
    return instance;
}

TransferDestinationMode TransferDestinationPreferences::mode() {
    // A missing entry becomes empty text, which equals no raw value and so ends as normal.
    const QString stored = defaults_.string(modeKey).value_or(QString());
    if (stored == rawValue(TransferDestinationMode::proToolsSession)) {
        defaults_.set(modeKey, rawValue(TransferDestinationMode::normal));
        return TransferDestinationMode::normal;
    }
    if (stored == rawValue(TransferDestinationMode::customFolder)) return TransferDestinationMode::customFolder;
    return TransferDestinationMode::normal;
}

void TransferDestinationPreferences::setMode(TransferDestinationMode mode) { defaults_.set(modeKey, rawValue(mode)); }

std::optional<std::filesystem::path> TransferDestinationPreferences::customFolderURL() {
    if (accessedCustomFolderURL_) return accessedCustomFolderURL_;
    // A value of another type is passed over, and the stored path below is tried instead.
    if (const auto data = defaults_.object(customFolderBookmarkKey); data && data->typeId() == QMetaType::QByteArray) {
        if (const auto resolution = FolderBookmark::resolve(data->toByteArray())) {
            accessedCustomFolderURL_ = resolution->folder;
            // The bookmark is renewed from the folder it just resolved to. If no new one can be
            // made, the old data stays.
            if (resolution->stale) storeBookmark(resolution->folder);
            return accessedCustomFolderURL_;
        }
    }
    // Reached when the bookmark is absent, has another type or does not resolve.
    const QString path = defaults_.string(customFolderKey).value_or(QString());
    if (!path.isEmpty()) {
        accessedCustomFolderURL_ = std::filesystem::path(QFile::encodeName(path).toStdString());
        return accessedCustomFolderURL_;
    }
    return std::nullopt;
}

void TransferDestinationPreferences::setCustomFolderURL(const std::optional<std::filesystem::path>& folder) {
    // Memory keeps the folder as given, while the stored text is made absolute and normalized.
    accessedCustomFolderURL_ = folder;
    if (folder) {
        std::error_code error;
        std::filesystem::path standardized = std::filesystem::absolute(*folder, error).lexically_normal();
        // Normalizing keeps a trailing slash, so "/a/b/" is cut to "/a/b". The root "/" has no
        // relative part and stays whole.
        if (!standardized.has_filename() && standardized.has_relative_path()) standardized = standardized.parent_path();
        defaults_.set(customFolderKey, pathText(standardized));
        // A bookmark of the previous folder must not outlive the choice when no new one can be made.
        defaults_.remove(customFolderBookmarkKey);
        storeBookmark(*folder);
    } else {
        // Both entries must go, because customFolderURL would bring the folder back from whichever
        // one was left.
        defaults_.remove(customFolderKey);
        defaults_.remove(customFolderBookmarkKey);
    }
}

void TransferDestinationPreferences::storeBookmark(const std::filesystem::path& folder) {
    if (const auto data = FolderBookmark::create(folder)) defaults_.set(customFolderBookmarkKey, *data);
}

}  // namespace lumeret
