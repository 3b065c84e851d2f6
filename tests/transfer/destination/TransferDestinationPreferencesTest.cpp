/*
 * Checks how the transfer mode and the custom folder are stored in Preferences and read back. Each
 * test has its own preferences file, and building a new TransferDestinationPreferences over the
 * same `defaults` plays the part of a new run, because an instance remembers the folder it
 * resolved. The folder is stored twice, as a path and as a bookmark, and the tests show what is
 * returned when the bookmark is absent, unreadable or stale.
 */
#include "../WavTestSupport.h"

#include "fixtures/TempDir.h"
#include "platform/Preferences.h"
#include "transfer/destination/FolderBookmark.h"
#include "transfer/destination/TransferDestinationPreferences.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using Mode = TransferDestinationMode;

class TransferDestinationPreferencesTest : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    // Declared after `dir` because its file lies in that folder. Members are destroyed in reverse
    // order, so the preferences go before the folder is removed.
    Preferences defaults{QString::fromStdString((dir / "preferences.json").string())};
    const QString& modeKey = TransferDestinationPreferences::modeKey;
    const QString& pathKey = TransferDestinationPreferences::customFolderKey;
    const QString& bookmarkKey = TransferDestinationPreferences::customFolderBookmarkKey;
};

TEST_F(TransferDestinationPreferencesTest, ModesAndRawValues) {
    for (Mode mode : allTransferDestinationModes()) {
        EXPECT_EQ(transferDestinationModeFromRawValue(rawValue(mode)), mode);
    }
    // Raw values are matched with their case, so "Normal" is not a mode.
    EXPECT_EQ(transferDestinationModeFromRawValue(QStringLiteral("Normal")), std::nullopt);
    EXPECT_EQ(transferDestinationSettingsCases(), (std::vector<Mode>{Mode::normal, Mode::customFolder}));
    EXPECT_EQ(TransferDestinationError::customFolderMissing().userMessage(),
              QStringLiteral("Choose a custom transfer folder in Lumeret Settings first."));
}

TEST_F(TransferDestinationPreferencesTest, ReadingTheMode) {
    // Reading can write. The stored "proToolsSession" is replaced by "normal", while unknown text
    // such as "CustomFolder" also reads as normal but stays as it was. A missing value stays
    // missing and is not filled with the default.
    const struct {
        std::optional<QString> stored;
        Mode mode;
        std::optional<QString> storedAfter;
    } cases[] = {
        {std::nullopt, Mode::normal, std::nullopt},
        {QStringLiteral("customFolder"), Mode::customFolder, QStringLiteral("customFolder")},
        {QStringLiteral("proToolsSession"), Mode::normal, QStringLiteral("normal")},
        {QStringLiteral("CustomFolder"), Mode::normal, QStringLiteral("CustomFolder")},
        {QStringLiteral(""), Mode::normal, QStringLiteral("")},
    };
    for (const auto& c : cases) {
        // Removing the key keeps the value of an earlier row out of a row that stores nothing. The
        // instance is built after this, so it starts from the row's value.
        if (c.stored) defaults.set(modeKey, *c.stored); else defaults.remove(modeKey);
        TransferDestinationPreferences preferences(defaults);
        EXPECT_EQ(preferences.mode(), c.mode) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(defaults.string(modeKey), c.storedAfter);
    }
    TransferDestinationPreferences preferences(defaults);
    preferences.setMode(Mode::customFolder);
    EXPECT_EQ(defaults.string(modeKey), QStringLiteral("customFolder"));
}

TEST_F(TransferDestinationPreferencesTest, CustomFolderRoundTrip) {
    const auto folder = dir / "Transfers Out";
    std::filesystem::create_directories(folder);
    {
        TransferDestinationPreferences preferences(defaults);
        EXPECT_EQ(preferences.customFolderURL(), std::nullopt);
        // The extra "." must not reach the stored path, which is compared with the plain folder
        // name below.
        preferences.setCustomFolderURL(dir / "Transfers Out" / ".");
        EXPECT_EQ(defaults.string(pathKey), QString::fromStdString(folder.string()));
        // Choosing an existing folder stores a bookmark beside the path.
        EXPECT_TRUE(defaults.object(bookmarkKey).has_value());
    }
    // A new run resolves the bookmark once, then answers from memory.
    TransferDestinationPreferences preferences(defaults);
    EXPECT_EQ(preferences.customFolderURL(), folder);
    // Both stored values are changed behind the instance's back. If it read them again, the
    // unreadable bookmark would leave it with "/elsewhere".
    defaults.set(bookmarkKey, QByteArray("garbage"));
    defaults.set(pathKey, QStringLiteral("/elsewhere"));
    EXPECT_EQ(preferences.customFolderURL(), folder);

    // Clearing has to reach the memory and both keys. The same instance shows the first at once,
    // and a new one shows that nothing stored brings the folder back.
    preferences.setCustomFolderURL(std::nullopt);
    EXPECT_FALSE(defaults.object(pathKey).has_value());
    EXPECT_FALSE(defaults.object(bookmarkKey).has_value());
    EXPECT_EQ(preferences.customFolderURL(), std::nullopt);
    EXPECT_EQ(TransferDestinationPreferences(defaults).customFolderURL(), std::nullopt);
}

TEST_F(TransferDestinationPreferencesTest, PathAloneAndUnresolvableBookmarks) {
    // The stored path is returned although the folder need not exist, so callers cannot take a
    // result as proof that it does. An unreadable bookmark changes nothing about that.
    defaults.set(pathKey, QStringLiteral("/mnt/gone/folder"));
    EXPECT_EQ(TransferDestinationPreferences(defaults).customFolderURL(), std::filesystem::path("/mnt/gone/folder"));
    defaults.set(bookmarkKey, QByteArray("not a bookmark"));
    EXPECT_EQ(TransferDestinationPreferences(defaults).customFolderURL(), std::filesystem::path("/mnt/gone/folder"));
}

TEST_F(TransferDestinationPreferencesTest, StaleBookmarkIsRefreshed) {
    const auto folder = dir / "Out";
    std::filesystem::create_directories(folder);
    TransferDestinationPreferences(defaults).setCustomFolderURL(folder);
    const QByteArray before = defaults.object(bookmarkKey)->toByteArray();
    // Another folder takes the chosen one's place.
    std::filesystem::create_directories(dir / "Replacement");
    // The replacement is made while the chosen folder still exists, so the two are distinct file
    // system objects. Made after the removal, it could be given the same inode number and look
    // like the old folder.
    std::filesystem::remove(folder);
    std::filesystem::rename(dir / "Replacement", folder);
    EXPECT_EQ(TransferDestinationPreferences(defaults).customFolderURL(), folder);
    const QByteArray after = defaults.object(bookmarkKey)->toByteArray();
    // The path is the same as before, so only the changed bytes show that reading the folder also
    // stored a fresh bookmark.
    EXPECT_NE(after, before);
    EXPECT_FALSE(FolderBookmark::resolve(after)->stale);
}

TEST_F(TransferDestinationPreferencesTest, ChoosingAFolderWithoutABookmarkDropsTheOldOne) {
    const auto first = dir / "First";
    std::filesystem::create_directories(first);
    TransferDestinationPreferences(defaults).setCustomFolderURL(first);
    // The new folder does not exist yet, so no bookmark can be made for it.
    TransferDestinationPreferences(defaults).setCustomFolderURL(dir / "Second");
    // A bookmark left behind would still point to First, which exists, while the path says Second.
    EXPECT_FALSE(defaults.object(bookmarkKey).has_value());
    EXPECT_EQ(TransferDestinationPreferences(defaults).customFolderURL(), dir / "Second");
}

}  // namespace
}  // namespace lumeret
