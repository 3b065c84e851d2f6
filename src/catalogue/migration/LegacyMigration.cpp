#include "catalogue/migration/LegacyMigration.h"

#include "catalogue/migration/internal/CatalogueUse.h"
#include "catalogue/migration/internal/MoveRefusal.h"
#include "catalogue/migration/internal/PropertyList.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/text/Quoting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {

namespace {

using MoveRefusal::guarded;
using Step = MoveRefusal::Step;

constexpr qint64 preferenceFileLimit = 1048576;

const QString currentName = QStringLiteral("Lumeret");
const QString databaseName = QStringLiteral("lumeret.sqlite");
// Our diagnostic store, made in our data folder by every start, also one that stopped before the move.
const QString diagnosticsName = QStringLiteral("Diagnostics-v2");

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

QString parentOf(const QString& path) { return QFileInfo(path).path(); }

// lstat: the item itself, never what a link points at. nullopt when nothing is there.
std::optional<struct stat> itemStatus(const QString& path) {
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw NativeError::fileRead(errno);
    }
    return info;
}

bool itemExists(const QString& path) { return itemStatus(path).has_value(); }

// The same; a look the system refuses names the folder that holds the item.
bool present(const QString& path) {
    return guarded(Step::read, path, {parentOf(path)}, [&] { return itemExists(path); });
}

QStringList entries(const QString& folder) {
    DIR* dir = ::opendir(encoded(folder).constData());
    if (dir == nullptr) {
        throw NativeError::fileRead(errno);
    }
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(QFile::decodeName(name));
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        throw NativeError::fileRead(error);
    }
    return names;
}

void makeFolders(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(encoded(path).toStdString(), error);
    if (error) {
        throw NativeError::fromErrorCode(error);
    }
}

void removeFolderIfEmpty(const QString& path) {
    if (::rmdir(encoded(path).constData()) != 0) {
        throw NativeError::fileWrite(errno);
    }
}

// Reads a whole regular file through a descriptor that refuses a final symbolic link.
QByteArray readRegularFile(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw NativeError::fileRead(errno);
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw NativeError::fileRead(error);
        }
        if (count == 0) {
            break;
        }
        data.append(buffer, count);
    }
    ::close(fd);
    return data;
}

// The entries of a preference file's dictionary: ours (a JSON object) or an earlier product's XML or
// binary property list; nullopt for anything else. Counted as the file holds them, before any value is
// decoded: a value the preferences cannot read ({"a": null}) is still an entry of the user's.
std::optional<qint64> entryCount(const QByteArray& bytes) {
    const nlohmann::json document = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (document.is_object()) {
        return qint64(document.size());
    }
    return PropertyList::dictionaryEntryCount(bytes);
}

// Left in the folder from just before the move until the move's clean-up has passed, so that a later
// launch that finds no earlier folder still knows the migration is not finished.
QString pendingMarker(const QString& folder, const QString& legacyName) {
    return join(folder, QLatin1Char('.') + legacyName + QStringLiteral("-migration-pending"));
}

// Written into the earlier folder just before our unused folder is set aside, and so carried into our
// place: until the earlier product's settings are saved as ours, they win over those the unused start
// wrote, also at a later launch that finishes what this one began.
QString settingsMarker(const QString& folder, const QString& legacyName) {
    return join(folder, QLatin1Char('.') + legacyName + QStringLiteral("-settings-pending"));
}

void removeFile(const QString& path) {
    if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT) {
        throw NativeError::fileWrite(errno);
    }
}

// The index path with every link on the way resolved, up to the folder that holds the index's own
// folder: the last two components (the earlier folder and the index in it) stay as given, so that a link
// in either place is still refused when SQLite opens it. nullopt when that folder is missing.
std::optional<QString> withLinksAboveResolved(const QString& path) {
    const QFileInfo index(path);
    const QFileInfo folder(index.absolutePath());
    char* resolved = ::realpath(encoded(folder.absolutePath()).constData(), nullptr);
    if (resolved == nullptr) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw NativeError::fileRead(errno);
    }
    const QString above = QFile::decodeName(resolved);
    ::free(resolved);
    return QDir(above).filePath(folder.fileName() + QLatin1Char('/') + index.fileName());
}

// Whether something is mounted on the folder: it cannot be moved then (the system answers EBUSY).
bool isMountPoint(const QString& folder) {
    struct statx info {};
    if (::statx(AT_FDCWD, encoded(folder).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) {
        return false;  // the move itself tells
    }
    return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The Lumeret folder as the move of an earlier folder finds it.
enum class CurrentFolder {
    absent,
    // Nothing a user could lose: empty, or holding only the diagnostic store of starts that stopped
    // before the move.
    empty,
    ownDiagnostics,
    // A catalogue that holds nothing the user made, as one start and quit leaves it, maybe with our
    // diagnostic store beside it: the folder is set aside whole.
    unusedCatalogue,
    // A catalogue of the user's, settings, a link, the move's own marker, anything else.
    inTheWay,
};

struct CurrentJudged {
    CurrentJudged(CurrentFolder found, std::optional<MigrationError> refusal = std::nullopt)
        : kind(found), unusable(std::move(refusal)) {}
    CurrentFolder kind;
    // What keeps it from going out of the way, found before anything is changed: a mount point, or a
    // folder of our store this user may not read and write in.
    std::optional<MigrationError> unusable;
};

// What a walk of our diagnostic store found.
struct StoreWalk {
    // Everything in it is a real folder or a regular file, as the store makes them.
    bool onlyFoldersAndFiles = true;
    // Every folder in it could be listed; else `unusable` names the first that could not.
    bool complete = true;
    std::optional<MigrationError> unusable;
};

// Walks `folder` no deeper than our diagnostic store makes its folders: a link, or anything else that
// is no folder and no regular file (a fifo, a socket, a device), is no part of it. `giveBack` is the
// folder holding it all, which a refusal names.
void walkStore(const QString& folder, const QString& giveBack, const QString& previous, StoreWalk& walk, int depth = 0) {
    constexpr int storeDepth = 4;
    if (depth > storeDepth) {
        walk.onlyFoldersAndFiles = false;
        return;
    }
    if (!walk.unusable) {
        walk.unusable = isMountPoint(folder) ? MoveRefusal::mountedInTheWay(folder, previous)
                                             : MoveRefusal::accessRefusal(folder, R_OK | W_OK | X_OK, giveBack);
    }
    QStringList names;
    try {
        names = entries(folder);
    } catch (const NativeError& error) {
        walk.complete = false;
        if (std::optional<MigrationError> refused = MoveRefusal::accessRefusal(folder, R_OK | X_OK, giveBack)) {
            walk.unusable = *refused;
            return;
        }
        throw MoveRefusal::fromFileSystem(error, MoveRefusal::Step::read, folder, {});
    }
    for (const QString& name : names) {
        const QString path = join(folder, name);
        const std::optional<struct stat> info = itemStatus(path);
        if (!info) {
            continue;
        }
        if (S_ISDIR(info->st_mode)) {
            walkStore(path, giveBack, previous, walk, depth + 1);
        } else if (!S_ISREG(info->st_mode)) {
            walk.onlyFoldersAndFiles = false;
        }
        if (!walk.onlyFoldersAndFiles || !walk.complete) {
            return;
        }
    }
}

// The catalogue's own files; what else it makes, it removes when it closes.
QStringList catalogueFiles() {
    return {databaseName, databaseName + QStringLiteral("-wal"), databaseName + QStringLiteral("-shm")};
}

CurrentJudged judgeCurrent(const QString& current, const QString& previous) {
    const std::optional<struct stat> info = itemStatus(current);
    if (!info) {
        return {CurrentFolder::absent};
    }
    if (!S_ISDIR(info->st_mode)) {
        return {CurrentFolder::inTheWay};
    }
    const QStringList names = entries(current);
    bool store = false;
    QStringList catalogue;
    for (const QString& name : names) {
        if (name == diagnosticsName) {
            store = true;
        } else if (catalogueFiles().contains(name)) {
            catalogue.append(join(current, name));
        } else {
            return {CurrentFolder::inTheWay};
        }
    }
    for (const QString& file : catalogue) {
        const std::optional<struct stat> fileInfo = itemStatus(file);
        if (!fileInfo || !S_ISREG(fileInfo->st_mode)) {
            return {CurrentFolder::inTheWay};
        }
        // What this user may not read cannot be judged: it is named with what gives it back.
        if (std::optional<MigrationError> refused = MoveRefusal::accessRefusal(file, R_OK, current)) {
            throw *refused;
        }
    }
    // A journal without its catalogue cannot be judged either.
    if (!catalogue.isEmpty()) {
        bool unused = false;
        try {
            unused = CatalogueUse::holdsNothingMade(join(current, databaseName));
        } catch (const CatalogueUse::TemporaryFolderRefused& refused) {
            throw MoveRefusal::temporaryFolderRefused(refused.folder, refused.error, current);
        }
        if (!unused) {
            return {CurrentFolder::inTheWay};
        }
    }
    StoreWalk walk;
    if (store) {
        const QString storeFolder = join(current, diagnosticsName);
        const std::optional<struct stat> storeInfo = itemStatus(storeFolder);
        if (!storeInfo || !S_ISDIR(storeInfo->st_mode)) {
            return {CurrentFolder::inTheWay};
        }
        walkStore(storeFolder, current, previous, walk);
        if (!walk.onlyFoldersAndFiles) {
            return {CurrentFolder::inTheWay};
        }
        if (!walk.complete) {
            throw *walk.unusable;  // what is in there cannot be told
        }
    }
    const CurrentFolder kind = !catalogue.isEmpty() ? CurrentFolder::unusedCatalogue
                               : store                ? CurrentFolder::ownDiagnostics
                                                      : CurrentFolder::empty;
    // The folder goes: set aside beside itself with what it holds, or removed.
    if (isMountPoint(current)) {
        return {kind, MoveRefusal::mountedInTheWay(current, previous)};
    }
    if (kind != CurrentFolder::ownDiagnostics) {
        return {kind};
    }
    // Our store in it is carried into the earlier folder, or removed.
    std::optional<MigrationError> unusable = MoveRefusal::accessRefusal(current, R_OK | W_OK | X_OK, current);
    return {kind, unusable ? unusable : walk.unusable};
}

// Both folders hold what the user made: which to move aside keeps which.
MigrationError bothHoldTheUsers(const QString& previous, const QString& current) {
    return MigrationError(QStringLiteral("Both a previous index folder ") + quotedName(previous) +
                          QStringLiteral(" and a Lumeret folder ") + quotedName(current) +
                          QStringLiteral(" hold your work, and Lumeret does not merge them. Both were retained. To use "
                                         "the previous index, rename or move the Lumeret folder; to keep the current "
                                         "index, rename or move the previous index folder. Then open Lumeret again."));
}

// Our Lumeret folder, set aside beside itself under a name nothing has, so that the earlier folder can
// take its place; answers where it went. Nothing is ever replaced.
QString setAside(const QString& current) {
    const QString home = parentOf(current);
    QString aside = join(home, LegacyMigration::setAsideName(1));
    for (int number = 2; present(aside); ++number) {
        aside = join(home, LegacyMigration::setAsideName(number));
    }
    guarded(Step::move, current, {home},
            [&] { FileOps::renameNoReplace(encoded(current).toStdString(), encoded(aside).toStdString()); });
    return aside;
}

bool isUUIDName(const QString& name) {
    return name.size() == 36 && !QUuid::fromString(name).isNull();
}

class Connection {
public:
    ~Connection() { sqlite3_close_v2(handle); }
    sqlite3* handle = nullptr;
};

}  // namespace

const std::vector<LegacyMigration::Identity>& LegacyMigration::identities() {
    static const std::vector<Identity> values{{QStringLiteral("Quillmet"), QStringLiteral("app.quillmet.Quillmet")},
                                              {QStringLiteral("Tavisel"), QStringLiteral("app.tavisel.Tavisel")}};
    return values;
}

QString LegacyMigration::setAsideName(int number) {
    const QString first = currentName + QStringLiteral(" (empty, set aside)");
    return number <= 1 ? first : currentName + QStringLiteral(" (empty, set aside %1)").arg(number);
}

std::optional<int> LegacyMigration::setAsideNumber(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    if (name == setAsideName(1)) {
        return 1;
    }
    const QString stem = currentName + QStringLiteral(" (empty, set aside ");
    bool numeric = false;
    const int number = name.startsWith(stem) && name.endsWith(QLatin1Char(')'))
                           ? name.mid(stem.size(), name.size() - stem.size() - 1).toInt(&numeric)
                           : 0;
    return numeric && number >= 2 && name == setAsideName(number) ? std::optional<int>(number) : std::nullopt;
}

const QStringList& LegacyMigration::indexExtensions() {
    static const QStringList values{QStringLiteral("lumeretindex"), QStringLiteral("quillmetindex"),
                                    QStringLiteral("sqlite"), QStringLiteral("db")};
    return values;
}

LegacyMigration::Locations LegacyMigration::Locations::standard() {
    Locations locations{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
    if (locations.dataHome.isEmpty() || locations.cacheHome.isEmpty() || locations.configHome.isEmpty()) {
        throw NativeError::fileRead(ENOENT, QStringLiteral("There is no per-user folder for the application's data."));
    }
    return locations;
}

QString LegacyMigration::Locations::currentFolder() const { return join(dataHome, currentName); }

QString LegacyMigration::Locations::previousFolder(const Identity& identity) const {
    return join(dataHome, identity.name);
}

QString LegacyMigration::Locations::configFolder(const Identity& identity) const {
    return join(configHome, identity.name);
}

QString LegacyMigration::Locations::preferenceFile(const Identity& identity) const {
    return join(configFolder(identity), QStringLiteral("preferences.json"));
}

QStringList LegacyMigration::Locations::cacheFolders(const Identity& identity) const {
    return {join(cacheHome, identity.name), join(cacheHome, identity.identifier)};
}

QStringList LegacyMigration::Locations::transferFolders(const Identity& identity) const {
    return {join(cacheHome, identity.name + QStringLiteral(" Transfers")),
            join(cacheHome, QStringLiteral("Vorel ") + identity.name + QStringLiteral(" Transfers"))};
}

LegacyMigration::Outcome LegacyMigration::run() {
    const std::optional<QString> root = RuntimeProfile::dataRoot();
    if (root) {
        return {};
    }
    const Locations locations = Locations::standard();
    LegacyPreferencesFiles defaults(Preferences::standard(), locations);
    return run(Environment{root, locations, &defaults, &LegacyMigration::isEarlierApplicationRunning});
}

LegacyMigration::Outcome LegacyMigration::run(const Environment& environment) {
    if (environment.testDataRoot) {
        return {};
    }
    const Locations& locations = environment.locations;
    for (const Identity& identity : identities()) {
        if (environment.isRunning && environment.isRunning(identity)) {
            throw MigrationError(QStringLiteral(
                "Close the previous app before opening Lumeret. Its index cannot be moved while it is running."));
        }
    }
    const QString& home = locations.dataHome;
    guarded(Step::write, home, {parentOf(home)}, [&] { makeFolders(home); });
    const QString current = locations.currentFolder();

    QStringList candidates;
    for (const Identity& identity : identities()) {
        const QString previous = locations.previousFolder(identity);
        if (present(previous)) {
            guarded(Step::read, previous, {home}, [&] { requireRealDirectory(previous); });
            if (!guarded(Step::read, previous, {previous}, [&] { return entries(previous); }).isEmpty()) {
                candidates.append(previous);
            }
        }
    }
    if (candidates.size() > 1) {
        throw MoveRefusal::twoEarlierFolders(candidates[0], candidates[1]);
    }

    Outcome outcome;
    // Each step's answer: false when a removal was refused for lack of permission.
    bool result = true;
    for (const Identity& identity : identities()) {
        QString asideTo;
        result = moveSupportDirectory(locations.previousFolder(identity), current, identity.name, &asideTo) && result;
        if (!asideTo.isEmpty()) {
            outcome.setAside = asideTo;
        }
        const QString earlierSettingsWin = settingsMarker(current, identity.name);
        const bool earlierWins = present(earlierSettingsWin);
        std::optional<int> domainRefused;
        if (environment.defaults) {
            domainRefused = migratePreferences(identity.name, identity.identifier, *environment.defaults, earlierWins);
        }
        if (earlierWins) {
            guarded(Step::remove, earlierSettingsWin, {current}, [&] { removeFile(earlierSettingsWin); });
        }

        const QString configFolder = locations.configFolder(identity);
        const std::optional<struct stat> config =
            guarded(Step::read, configFolder, {locations.configHome}, [&] { return itemStatus(configFolder); });
        if (config && !S_ISDIR(config->st_mode)) {
            // A link or a file in the config folder's place is never followed or removed.
            outcome.keptSettings.append(configFolder);
        } else if (domainRefused) {
            // Its settings are ours now; the file stays as it is until it can be removed.
            outcome.refusedSettings.push_back({locations.preferenceFile(identity), *domainRefused});
        } else {
            const QString preferenceFile = locations.preferenceFile(identity);
            bool preferenceFileGone = false;
            bool removalRefused = false;
            const auto removeNoting = [&](const QString& path) {
                try {
                    removeItem(path);
                } catch (...) {
                    removalRefused = isPermissionError(std::current_exception());
                    throw;
                }
            };
            const bool cleaned = guarded(Step::remove, preferenceFile, {configFolder}, [&] {
                return performCleanup(
                    [&] { preferenceFileGone = removeEmptyPreferenceFile(preferenceFile, removeNoting); });
            });
            if (!cleaned || removalRefused) {
                result = false;
            } else if (!preferenceFileGone && present(preferenceFile)) {
                outcome.keptSettings.append(preferenceFile);
            }
            // The config folder goes only when nothing else is left in it.
            if (config &&
                guarded(Step::read, configFolder, {configFolder}, [&] { return entries(configFolder); }).isEmpty()) {
                result = guarded(Step::remove, configFolder, {locations.configHome}, [&] {
                             return performCleanup([&] { removeFolderIfEmpty(configFolder); });
                         }) &&
                         result;
            }
        }

        const QString catalogue = join(current, databaseName);
        if (present(catalogue)) {
            result = removeLegacyFiles(current, identity.name) && result;
        }
        for (const QString& cache : locations.cacheFolders(identity)) {
            if (present(cache)) {
                result = guarded(Step::remove, cache, {locations.cacheHome, cache},
                                 [&] { return performCleanup([&] { removeItem(cache); }); }) &&
                         result;
            }
        }
        for (const QString& transfers : locations.transferFolders(identity)) {
            result = guarded(Step::remove, transfers, {locations.cacheHome, transfers}, [&] {
                         try {
                             return removeOwnedTransferRemainders(transfers);
                         } catch (...) {
                             if (!isPermissionError(std::current_exception())) {
                                 throw;
                             }
                             return false;
                         }
                     }) &&
                     result;
        }
        // Application bundles do not exist here; there is nothing of that kind to remove.
    }
    outcome.permissionRefused = !result;
    return outcome;
}

bool LegacyMigration::migrateSupportDirectory(const QString& previous, const QString& current,
                                              const QString& legacyName) {
    return moveSupportDirectory(previous, current, legacyName, nullptr);
}

bool LegacyMigration::moveSupportDirectory(const QString& previous, const QString& current, const QString& legacyName,
                                           QString* setAsideTo) {
    // Both folders lie in the data home, which every move and removal of theirs changes.
    const QString home = parentOf(previous);
    if (!present(previous)) {
        // Moved by an earlier launch whose clean-up refused: done only once that clean-up passes.
        const QString marker = pendingMarker(current, legacyName);
        if (!present(marker)) {
            return true;
        }
        const bool cleaned = removeLegacyFiles(current, legacyName);
        guarded(Step::remove, marker, {current}, [&] { removeFile(marker); });
        return cleaned;
    }
    guarded(Step::read, previous, {home}, [&] { requireRealDirectory(previous); });
    if (guarded(Step::read, previous, {previous}, [&] { return entries(previous); }).isEmpty()) {
        return guarded(Step::remove, previous, {home},
                       [&] { return performCleanup([&] { removeFolderIfEmpty(previous); }); });
    }
    // A Lumeret folder beside it is in the way unless it holds nothing a user could lose: starts that
    // stopped before the move (the cause since mended) left no more than our diagnostic store there,
    // and one start and quit before the earlier folder was copied in, an unused catalogue.
    const CurrentJudged judged =
        guarded(Step::read, current, {home, current}, [&] { return judgeCurrent(current, previous); });
    const CurrentFolder found = judged.kind;
    if (found == CurrentFolder::inTheWay) {
        throw bothHoldTheUsers(previous, current);
    }
    const QString earlier = join(previous, legacyName + QStringLiteral(".sqlite"));
    const QString renamed = join(previous, databaseName);
    const bool earlierExists = present(earlier);
    if (earlierExists && present(renamed)) {
        throw MoveRefusal::twoIndexes(previous, QFileInfo(earlier).fileName(), databaseName);
    }
    // Refused before anything is written, as the move would be: the checkpoint below already rewrites
    // the earlier index.
    if (isMountPoint(previous)) {
        throw MoveRefusal::mountPoint(previous);
    }
    if (judged.unusable) {
        throw *judged.unusable;
    }
    // Written first, which also proves the earlier folder writable before its index is checkpointed.
    // The marker travels with the folder; it is gone again only when the move is undone or cleaned up.
    const QString marker = pendingMarker(previous, legacyName);
    guarded(Step::write, previous, {previous},
            [&] { FileOps::atomicWrite(encoded(marker).toStdString(), legacyName.toStdString()); });
    QString asideFolder;
    try {
        const QString check = earlierExists ? earlier : renamed;
        if (present(check)) {
            guarded(Step::read, check, {previous}, [&] { checkpointAndVerify(check); });
        }
        // Our store goes out of the way last, once the earlier folder has passed every check. Without
        // a history of its own the earlier folder takes ours along; with one, the earlier history
        // wins and ours (of starts that stopped before the move) goes.
        const QString ownStore = join(current, diagnosticsName);
        const QString carried = join(previous, diagnosticsName);
        bool storeCarried = false;
        try {
            if (found == CurrentFolder::ownDiagnostics) {
                if (!present(carried)) {
                    guarded(Step::move, ownStore, {current, previous, ownStore}, [&] {
                        FileOps::renameNoReplace(encoded(ownStore).toStdString(), encoded(carried).toStdString());
                    });
                    storeCarried = true;
                } else {
                    guarded(Step::remove, ownStore, {current, ownStore}, [&] { removeItem(ownStore); });
                }
            }
            if (found == CurrentFolder::unusedCatalogue) {
                const QString settings = settingsMarker(previous, legacyName);
                guarded(Step::write, previous, {previous},
                        [&] { FileOps::atomicWrite(encoded(settings).toStdString(), legacyName.toStdString()); });
                asideFolder = setAside(current);
            } else if (found != CurrentFolder::absent) {
                guarded(Step::remove, current, {home}, [&] { removeFolderIfEmpty(current); });
            }
            if (earlierExists) {
                guarded(Step::move, earlier, {previous}, [&] {
                    FileOps::renameNoReplace(encoded(earlier).toStdString(), encoded(renamed).toStdString());
                });
            }
            try {
                guarded(Step::move, previous, {home}, [&] {
                    FileOps::renameNoReplace(encoded(previous).toStdString(), encoded(current).toStdString());
                });
            } catch (...) {
                if (earlierExists) {
                    try {
                        FileOps::renameNoReplace(encoded(renamed).toStdString(), encoded(earlier).toStdString());
                    } catch (...) {
                    }
                }
                throw;
            }
        } catch (...) {
            // Our store back where it was: the earlier folder stays as it was. Should that fail, the
            // store travels with the earlier folder at the next start.
            if (storeCarried) {
                try {
                    if (!itemExists(current)) {
                        makeFolders(current);
                    }
                    FileOps::renameNoReplace(encoded(carried).toStdString(), encoded(ownStore).toStdString());
                } catch (...) {
                }
            }
            // Our folder back in its place, and with it our settings; should that fail, the next start
            // finds none and moves the earlier folder, ours stays set aside and the earlier settings win.
            const QString settings = settingsMarker(previous, legacyName);
            try {
                if (!asideFolder.isEmpty()) {
                    FileOps::renameNoReplace(encoded(asideFolder).toStdString(), encoded(current).toStdString());
                }
                removeFile(settings);
            } catch (...) {
            }
            throw;
        }
    } catch (...) {
        try {
            removeFile(marker);
        } catch (...) {
        }
        throw;
    }
    if (setAsideTo) {
        *setAsideTo = asideFolder;
    }
    const bool cleaned = removeLegacyFiles(current, legacyName);
    const QString moved = pendingMarker(current, legacyName);
    guarded(Step::remove, moved, {current}, [&] { removeFile(moved); });
    return cleaned;
}

void LegacyMigration::checkpointAndVerify(const QString& database) {
    // SQLite's refusal of links looks at every folder on the way, yet a data home moved to another disk
    // and linked back is the user's own choice. So the folders above are resolved first: the refusal then
    // bites only on the earlier folder and the index itself, also on a link swapped in after the checks.
    const std::optional<QString> file = withLinksAboveResolved(database);
    const std::optional<struct stat> info = file ? itemStatus(*file) : std::nullopt;
    if (!info || !S_ISREG(info->st_mode)) {
        throw MigrationError(QStringLiteral("The previous index is not a regular file. It was retained."));
    }
    // SQLite opens an index it may not write read-only, and then cannot fold its journal in: an index
    // left by a run under sudo is named as such, with the folder to give back, before it is opened.
    // A file that is not there (no journal) is no refusal.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (std::optional<MigrationError> refused =
                MoveRefusal::accessRefusal(database + QLatin1String(suffix), R_OK | W_OK, parentOf(database))) {
            throw *refused;
        }
    }
    Connection connection;
    const int opened = sqlite3_open_v2(encoded(*file).constData(), &connection.handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (opened != SQLITE_OK || connection.handle == nullptr) {
        throw MigrationError(QStringLiteral("Could not open the previous index. It was retained."));
    }
    sqlite3_busy_timeout(connection.handle, 3000);
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(connection.handle, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK ||
        check == nullptr) {
        sqlite3_finalize(check);
        throw MigrationError(QStringLiteral("Could not verify the previous index."));
    }
    const bool passed = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_type(check, 0) == SQLITE_TEXT &&
                        QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!passed) {
        throw MigrationError(QStringLiteral("The previous index did not pass its integrity check. It was retained."));
    }
    if (sqlite3_wal_checkpoint_v2(connection.handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
        SQLITE_OK) {
        throw MigrationError(QStringLiteral("The previous index is busy. Close its application and try again."));
    }
}

bool LegacyMigration::removeLegacyFiles(const QString& folder, const QString& name) {
    const QString stem = join(folder, name + QStringLiteral(".sqlite"));
    const QString log = stem + QStringLiteral("-wal");
    if (const std::optional<struct stat> journal =
            guarded(Step::read, log, {folder}, [&] { return itemStatus(log); })) {
        if (journal->st_size != 0) {
            throw MigrationError(QStringLiteral("A previous index journal still contains data. It was retained; "
                                                "contact support to recover it safely."));
        }
    }
    // Refused for lack of permission, a removal is left for the next launch; any other refusal stops.
    const auto removeFile = [&](const QString& path) {
        return guarded(Step::remove, path, {folder}, [&] {
            return performCleanup([&] {
                if (::unlink(encoded(path).constData()) != 0) {
                    throw NativeError::fileWrite(errno);
                }
            });
        });
    };
    bool result = true;
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = stem + QLatin1String(suffix);
        if (present(companion)) {
            result = removeFile(companion) && result;
        }
    }
    const QString logPrefix = name.toLower() + QLatin1Char('-');
    for (const QString& entry : guarded(Step::read, folder, {folder}, [&] { return entries(folder); })) {
        const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
        if (!entry.startsWith(logPrefix) || dot < 0 || entry.mid(dot + 1) != QLatin1String("jsonl")) {
            continue;
        }
        // Plain log files only: a folder of that name is not one.
        const QString path = join(folder, entry);
        const std::optional<struct stat> info = guarded(Step::read, path, {folder}, [&] { return itemStatus(path); });
        if (!info || S_ISDIR(info->st_mode)) {
            continue;
        }
        result = removeFile(path) && result;
    }
    return result;
}

std::optional<int> LegacyMigration::migratePreferences(const QString& name, const QString& identifier,
                                                       LegacyMigrationPreferencesStore& defaults, bool earlierWins) {
    const std::optional<QVariantMap> domain = defaults.persistentDomain(identifier);
    if (!domain || domain->isEmpty()) {
        return std::nullopt;
    }
    const QString prefix = name + QLatin1Char('.');
    const QString windowPrefix = QStringLiteral("NSWindow Frame ") + prefix;
    for (auto it = domain->constBegin(); it != domain->constEnd(); ++it) {
        const QString& key = it.key();
        bool marker = false;
        for (const Identity& identity : identities()) {
            marker = marker || key == name + QStringLiteral(".MigratedFrom") + identity.name + QStringLiteral(".v1");
        }
        if (marker || !(key.startsWith(prefix) || key.startsWith(windowPrefix))) {
            continue;
        }
        QString newKey = key;
        newKey.replace(prefix, QStringLiteral("Lumeret."));
        if (!earlierWins && defaults.object(newKey)) {
            continue;
        }
        defaults.set(it.value(), newKey);
    }
    if (!defaults.synchronize()) {
        throw MigrationError(
            QStringLiteral("Could not save the migrated preferences. The previous preferences were retained."));
    }
    const QString unremoved = QStringLiteral("Could not remove the previous preference domain.");
    // Refused for lack of permission, as when a run under another account left the domain, the removal
    // is cleanup: retried at every launch.
    std::optional<int> refused;
    try {
        defaults.removePersistentDomain(identifier);
    } catch (...) {
        refused = permissionRefusal(std::current_exception());
        if (!refused) {
            throw MigrationError(unremoved);
        }
    }
    if (!defaults.synchronize()) {
        throw MigrationError(unremoved);
    }
    return refused;
}

bool LegacyMigration::removeEmptyPreferenceFile(const QString& path,
                                                const std::function<void(const QString&)>& removeItem) {
    const std::optional<struct stat> first = itemStatus(path);
    if (!first) {
        return true;
    }
    if (!S_ISREG(first->st_mode) || first->st_size > preferenceFileLimit) {
        return false;
    }
    const QByteArray bytes = readRegularFile(path);
    if (bytes.size() > preferenceFileLimit || entryCount(bytes) != 0) {
        return false;
    }
    const std::optional<struct stat> second = itemStatus(path);
    if (!second || !S_ISREG(second->st_mode) || second->st_dev != first->st_dev || second->st_ino != first->st_ino) {
        return false;
    }
    if (readRegularFile(path) != bytes) {
        return false;
    }
    return performCleanup([&] { removeItem(path); });
}

bool LegacyMigration::removeOwnedTransferRemainders(const QString& folder) {
    const std::optional<struct stat> info = itemStatus(folder);
    if (!info || !S_ISDIR(info->st_mode)) {
        return true;  // missing, or a link or file that is left alone
    }
    bool result = true;
    for (const QString& entry : entries(folder)) {
        if (!isUUIDName(entry)) {
            continue;
        }
        const QString path = join(folder, entry);
        const std::optional<struct stat> child = itemStatus(path);
        if (!child || !S_ISDIR(child->st_mode) || child->st_uid != ::geteuid()) {
            continue;
        }
        result = performCleanup([&] { removeItem(path); }) && result;
    }
    if (!entries(folder).isEmpty()) {
        return result;
    }
    const std::optional<struct stat> after = itemStatus(folder);
    if (after && S_ISDIR(after->st_mode) && after->st_uid == ::geteuid()) {
        const bool removed = performCleanup([&] { removeFolderIfEmpty(folder); });
        return result && removed;
    }
    return result;
}

void LegacyMigration::requireRealDirectory(const QString& folder) {
    struct stat info {};
    if (::lstat(encoded(folder).constData(), &info) != 0) {
        throw NativeError::fileRead(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw MoveRefusal::notAFolder(folder);
    }
}

bool LegacyMigration::isPermissionError(const std::exception_ptr& error) { return permissionRefusal(error).has_value(); }

std::optional<int> LegacyMigration::permissionRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NativeError& native) {
        if (native.domain() == NativeError::fileDomain &&
            (native.code() == NativeError::fileReadNoPermission || native.code() == NativeError::fileWriteNoPermission)) {
            const auto& cause = native.underlying();
            return cause && cause->domain() == NativeError::posixDomain ? int(cause->code()) : EACCES;
        }
        if (native.domain() == NativeError::posixDomain && (native.code() == EACCES || native.code() == EPERM)) {
            return int(native.code());
        }
    } catch (...) {
    }
    return std::nullopt;
}

bool LegacyMigration::performCleanup(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (...) {
        if (isPermissionError(std::current_exception())) {
            return false;
        }
        throw;
    }
}

void LegacyMigration::removeItem(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
    FileOps::removeTree(std::filesystem::path(encoded(absolute).toStdString()), FileOps::RemovalPolicy::strict);
}

bool LegacyMigration::isEarlierApplicationRunning(const Identity& identity) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const QByteArray names[] = {identity.name.toUtf8(), identity.name.toLower().toUtf8()};
    const QByteArray self = QByteArray::number(static_cast<qint64>(::getpid()));
    bool running = false;
    while (dirent* entry = ::readdir(proc)) {
        const QByteArray pid(entry->d_name);
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || pid == self) {
            continue;
        }
        struct stat owner {};
        if (::stat(("/proc/" + pid).constData(), &owner) != 0 || owner.st_uid != ::geteuid()) {
            continue;
        }
        QFile comm(QString::fromLatin1("/proc/" + pid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray command = comm.readAll().trimmed();
        if (command == names[0] || command == names[1]) {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

LegacyPreferencesFiles::LegacyPreferencesFiles(Preferences& current, LegacyMigration::Locations locations)
    : current_(current), locations_(std::move(locations)) {}

std::optional<QString> LegacyPreferencesFiles::fileOf(const QString& identifier) const {
    for (const LegacyMigration::Identity& identity : LegacyMigration::identities()) {
        if (identity.identifier != identifier) {
            continue;
        }
        // Only a real folder: a domain behind a symbolic link is neither read nor emptied.
        struct stat folder {};
        if (::lstat(encoded(locations_.configFolder(identity)).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            return std::nullopt;
        }
        return locations_.preferenceFile(identity);
    }
    return std::nullopt;
}

std::optional<QVariantMap> LegacyPreferencesFiles::persistentDomain(const QString& name) {
    const std::optional<QString> file = fileOf(name);
    if (!file) {
        return std::nullopt;
    }
    try {
        // A linked or unreadable file is no domain; it stays where it is.
        const std::optional<struct stat> info = itemStatus(*file);
        if (!info || !S_ISREG(info->st_mode)) {
            return std::nullopt;
        }
        return Preferences::decodeDictionary(readRegularFile(*file));
    } catch (const NativeError&) {
        return std::nullopt;
    }
}

std::optional<QVariant> LegacyPreferencesFiles::object(const QString& key) { return current_.object(key); }

void LegacyPreferencesFiles::set(const std::optional<QVariant>& value, const QString& key) {
    current_.set(key, value.value_or(QVariant()));
    written_[key] = value;
}

bool LegacyPreferencesFiles::synchronize() {
    if (removalFailed_) {
        return false;
    }
    const QString path = current_.filePath();
    if (written_.empty() || path.isEmpty()) {
        return true;
    }
    // The file is judged below, once the writes made so far have reached it.
    current_.flush();
    // Preferences keep a value that could not be written for the run; only the file tells what is stored.
    std::optional<QVariantMap> stored;
    try {
        stored = Preferences::decodeDictionary(readRegularFile(path));
    } catch (const NativeError&) {
        return false;
    }
    if (!stored) {
        return false;
    }
    for (const auto& [key, value] : written_) {
        const auto found = stored->constFind(key);
        if (!value) {
            if (found != stored->constEnd()) {
                return false;
            }
            continue;
        }
        if (found == stored->constEnd() || Preferences::encodeValue(*found) != Preferences::encodeValue(*value)) {
            return false;
        }
    }
    return true;
}

void LegacyPreferencesFiles::removePersistentDomain(const QString& name) {
    const std::optional<QString> file = fileOf(name);
    if (!file) {
        return;
    }
    const std::optional<struct stat> info = itemStatus(*file);
    if (!info) {
        return;
    }
    if (!S_ISREG(info->st_mode)) {
        removalFailed_ = true;
        return;
    }
    // Emptied, as the platform leaves a removed domain; the empty file is then removed as such.
    FileOps::atomicWrite(encoded(*file).toStdString(), "{}\n");
}

}  // namespace lumeret
