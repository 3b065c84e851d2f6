#pragma once

#include "transfer/TransferErrors.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace lumeret {

class Preferences;

// Where the application puts the audio it prepares for a spot or a drag.
enum class TransferDestinationMode { normal, proToolsSession, customFolder };

QString rawValue(TransferDestinationMode mode);
// Exactly the three raw values, case-sensitive; nothing for any other text.
std::optional<TransferDestinationMode> transferDestinationModeFromRawValue(const QString& raw);
const std::vector<TransferDestinationMode>& allTransferDestinationModes();
// The modes the settings window offers, in order.
const std::vector<TransferDestinationMode>& transferDestinationSettingsCases();

// The folder a spot's transfer copy is rendered into: the destination folder, except that for a Pro
// Tools session destination a source more than 1 Hz off the session rate (both known) gets none, so
// that Pro Tools writes only its converted file into Audio Files.
std::optional<std::filesystem::path> transferRenderDirectory(TransferDestinationMode mode,
                                                             const std::optional<std::filesystem::path>& folder,
                                                             std::optional<double> sourceRate,
                                                             std::optional<double> sessionRate);

// The stored transfer destination and the user's custom folder. Main thread.
class TransferDestinationPreferences {
public:
    static inline const QString modeKey = QStringLiteral("Lumeret.TransferDestinationMode.v1");
    static inline const QString customFolderKey = QStringLiteral("Lumeret.CustomTransferFolder.v1");
    static inline const QString customFolderBookmarkKey = QStringLiteral("Lumeret.CustomTransferFolderBookmark.v1");

    explicit TransferDestinationPreferences(Preferences& defaults);
    // The instance the application uses, on the standard preferences.
    static TransferDestinationPreferences& shared();

    // A stored retired "proToolsSession" is rewritten to "normal"; anything unknown reads as normal.
    TransferDestinationMode mode();
    void setMode(TransferDestinationMode mode);

    // The chosen folder: from the bookmark, else from the stored path; nothing when neither is stored.
    // After the first folder found, answers it without reading the preferences again.
    std::optional<std::filesystem::path> customFolderURL();
    // Replaces (or with nothing, clears) the stored folder and its bookmark.
    void setCustomFolderURL(const std::optional<std::filesystem::path>& folder);

private:
    void storeBookmark(const std::filesystem::path& folder);

    Preferences& defaults_;
    std::optional<std::filesystem::path> accessedCustomFolderURL_;
};

}  // namespace lumeret
