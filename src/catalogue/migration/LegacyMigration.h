#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {

class Preferences;

// A refusal of the migration, with the sentence the user sees.
class MigrationError : public std::exception {
public:
    explicit MigrationError(QString description)
        : errorDescription(std::move(description)), what_(errorDescription->toStdString()) {}
    std::optional<QString> errorDescription;  // always set
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// The preferences the migration reads the earlier products' values from and writes ours to.
class LegacyMigrationPreferencesStore {
public:
    virtual ~LegacyMigrationPreferencesStore() = default;
    // The named earlier domain, or nullopt.
    virtual std::optional<QVariantMap> persistentDomain(const QString& name) = 0;
    // The current value of a key in our preferences (defaults included), or nullopt.
    virtual std::optional<QVariant> object(const QString& key) = 0;
    // Stores a value in our preferences; nullopt removes the key.
    virtual void set(const std::optional<QVariant>& value, const QString& key) = 0;
    // True when every change so far is stored.
    virtual bool synchronize() = 0;
    // Throws the file system's error when the domain is there but cannot be removed.
    virtual void removePersistentDomain(const QString& name) = 0;
};

// Takes over what an earlier product (Quillmet, then Tavisel) left for this user: its data folder becomes
// ours with its database renamed to "lumeret.sqlite", its preferences are copied into ours, and what is
// clearly its own and carries no user data is removed. Nothing ambiguous is ever moved or deleted, no
// symbolic link is followed while removing, and every run resumes what an interrupted one left.
class LegacyMigration {
public:
    struct Identity {
        QString name;        // data and config folder name, database stem, preference key prefix
        QString identifier;  // names its preference domain and its cache folder
    };
    static const std::vector<Identity>& identities();
    // File extensions the index import accepts.
    static const QStringList& indexExtensions();
    // The name an unused Lumeret folder is set aside under, beside itself: "Lumeret (empty, set aside)",
    // then, where that is taken, "Lumeret (empty, set aside 2)" and on.
    static QString setAsideName(int number);
    // The number in the name of a folder set aside so (1 for the first); nullopt for any other name.
    static std::optional<int> setAsideNumber(const QString& folder);

    // The XDG base folders an installation lives in, given explicitly so tests can use a fake home.
    struct Locations {
        QString dataHome;    // ~/.local/share: the support root
        QString cacheHome;   // ~/.cache
        QString configHome;  // ~/.config
        static Locations standard();

        QString currentFolder() const;                          // <data>/Lumeret
        QString previousFolder(const Identity& identity) const;  // <data>/<name>
        QString configFolder(const Identity& identity) const;    // <config>/<name>
        QString preferenceFile(const Identity& identity) const;  // <config>/<name>/preferences.json
        // <cache>/<name> and <cache>/<identifier>.
        QStringList cacheFolders(const Identity& identity) const;
        // The per-user stand-ins of the earlier shared transfer folders: <cache>/<name> Transfers and
        // <cache>/Vorel <name> Transfers.
        QStringList transferFolders(const Identity& identity) const;
    };

    struct Environment {
        std::optional<QString> testDataRoot;  // set: the migration does nothing
        Locations locations;
        LegacyMigrationPreferencesStore* defaults = nullptr;
        std::function<bool(const Identity&)> isRunning;
    };

    // A settings file whose settings were carried over, kept because removing it was refused for lack of
    // permission. `error` is the refusal's errno: EACCES when its folder is not writable by this user,
    // EPERM when removing it is not permitted at all (a sticky folder, an immutable file), EROFS on a
    // file system mounted read-only.
    struct RefusedSettings {
        QString file;
        int error = 0;
        bool operator==(const RefusedSettings&) const = default;
    };

    // What a finished migration left behind; every launch tries again.
    struct Outcome {
        // Settings files (or what stands in the settings folder's place) of an earlier product that could
        // not be read as settings: they may hold the user's, so they stay where they are.
        QStringList keptSettings;
        // Another removal was refused for lack of permission.
        bool permissionRefused = false;
        // Settings files carried over that could not be removed; the next launch finds their settings
        // again, and the values carried over then are already ours, so they win.
        std::vector<RefusedSettings> refusedSettings;
        // Where a Lumeret folder that held nothing of the user's was set aside to make way for the
        // earlier one, this launch.
        std::optional<QString> setAside = std::nullopt;
        bool complete() const { return keptSettings.isEmpty() && !permissionRefused && refusedSettings.empty(); }
    };

    // Runs with the user's folders, preferences and processes. Throws MigrationError: a refusal, or a
    // read, move or removal the file system refused, worded with the folder or file in the way and what
    // to do about it.
    static Outcome run();
    static Outcome run(const Environment& environment);

    // Moves an earlier data folder into the place of ours. Ours may already be there when it holds
    // nothing a user could lose (nothing, or only the diagnostic store that starts which stopped before
    // the move made, or a catalogue holding nothing the user made as one start and quit leaves it): it
    // goes out of the way once the earlier folder has passed every check. Our diagnostic store is
    // carried along, unless the earlier folder has a history of its own, which wins; a folder with an
    // unused catalogue is set aside whole beside itself, never replacing anything.
    static bool migrateSupportDirectory(const QString& previous, const QString& current, const QString& legacyName);
    static void checkpointAndVerify(const QString& database);
    static bool removeLegacyFiles(const QString& folder, const QString& name);
    // Copies the earlier product's settings into ours, then removes its domain. A value of ours already
    // there wins, unless `earlierWins` (ours were written by a start whose folder was set aside). A
    // removal refused for lack of permission leaves the domain: answers that refusal's errno; nullopt
    // when the domain is gone or there was none. Any other failure to remove it is a MigrationError.
    static std::optional<int> migratePreferences(const QString& name, const QString& identifier,
                                                 LegacyMigrationPreferencesStore& defaults, bool earlierWins = false);
    // Removes the file only when it is provably an empty preferences object; true when it is gone.
    static bool removeEmptyPreferenceFile(const QString& path,
                                          const std::function<void(const QString&)>& removeItem = &LegacyMigration::removeItem);
    static bool removeOwnedTransferRemainders(const QString& folder);
    static void requireRealDirectory(const QString& folder);
    // True when the action ran; false when it failed for lack of permission; other errors go on.
    static bool performCleanup(const std::function<void()>& action);
    static bool isPermissionError(const std::exception_ptr& error);
    // For a permission error, its errno (EACCES, EPERM, or EROFS, which the file layer counts as one);
    // nullopt for any other error.
    static std::optional<int> permissionRefusal(const std::exception_ptr& error);

    // Removes a file, a symbolic link (never its target) or a folder with everything in it, without
    // following any symbolic link. Throws NativeError on the first failure.
    static void removeItem(const QString& path);
    // Whether a process of this user runs the earlier product's executable.
    static bool isEarlierApplicationRunning(const Identity& identity);

private:
    // migrateSupportDirectory; `setAsideTo`, when given, is set to where our folder went when it was set
    // aside, else left empty.
    static bool moveSupportDirectory(const QString& previous, const QString& current, const QString& legacyName,
                                     QString* setAsideTo);
};

// Our preferences as the migration's store: the earlier products' domains are their preference files
// (in our format) under the config home; everything is written to `current`.
class LegacyPreferencesFiles : public LegacyMigrationPreferencesStore {
public:
    LegacyPreferencesFiles(Preferences& current, LegacyMigration::Locations locations);

    std::optional<QVariantMap> persistentDomain(const QString& name) override;
    std::optional<QVariant> object(const QString& key) override;
    void set(const std::optional<QVariant>& value, const QString& key) override;
    bool synchronize() override;
    void removePersistentDomain(const QString& name) override;

private:
    std::optional<QString> fileOf(const QString& identifier) const;

    Preferences& current_;
    LegacyMigration::Locations locations_;
    std::map<QString, std::optional<QVariant>> written_;
    bool removalFailed_ = false;
};

}  // namespace lumeret
