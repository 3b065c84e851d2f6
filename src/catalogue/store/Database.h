#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/DatabaseError.h"
#include "catalogue/model/ExistingAudioSnapshot.h"
#include "catalogue/model/FavoriteList.h"
#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"
#include "catalogue/model/ResultColumn.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/model/SoundMetadata.h"
#include "catalogue/store/Statement.h"
#include "platform/SerialQueue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace lumeret {

// The one owner of a connection to a catalogue file. Every operation runs in one synchronous block
// on the database queue; callers on any thread block until it has run.
class Database {
public:
    static constexpr int schemaVersion = 7;

    // Opens or creates the file (its folder must exist), installs lumeret_exact, sets the pragmas
    // and migrates to the current schema. ":memory:" gives a private in-memory catalogue.
    explicit Database(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& databasePath() const { return databasePath_; }
    SerialQueue& queue() { return queue_; }

    // Primitives for catalogue operations; call them only inside a block on queue().
    // Runs one or several statements; throws DatabaseError::sqlite with the execute stage.
    void execute(const char* sql);
    // Compiles the first statement of the text; throws DatabaseError::sqlite with the prepare stage.
    Statement prepare(const char* sql);
    Statement prepare(const std::string& sql) { return prepare(sql.c_str()); }
    // The failure of a checked step: the connection's primary and extended codes (21 without one).
    [[noreturn]] void throwSqlite(DatabaseError::Stage stage) const;
    // Throws unless the step result is SQLITE_DONE.
    void checkDone(int stepResult) const;
    sqlite3* handle() const { return handle_.get(); }

    // Stored text encodings; pure, never fail.
    static std::optional<QString> encodeChannelNames(const QStringList& names);
    static QStringList decodeChannelNames(const std::optional<QString>& text);
    static QString encodeMetadata(const SoundMetadata& metadata);
    static std::optional<SoundMetadata> decodeMetadata(const std::optional<QString>& text);

    // The word, its composed (NFC) and decomposed (NFD) spellings, each byte sequence once.
    static QStringList canonicalSearchVariants(const QString& word);

    // Search queries.
    struct BuiltSearch {
        std::string sql;
        QStringList bindings;  // one per "?" in textual order, all bound as text
    };
    // Pure: reads no database state. SQL text comes only from constants; user values are bindings.
    static BuiltSearch buildSearch(const SearchQuery& query, bool countOnly, std::optional<qint64> limit = std::nullopt,
                                   std::optional<qint64> offset = std::nullopt);
    static const char* sortExpression(ResultColumn column);
    // A page of rows; throws DatabaseError when the statement cannot be prepared or a step fails.
    std::vector<AudioRecord> results(const SearchQuery& query, qint64 offset, qint64 limit);
    // The number of matching rows. isCancelled runs on the database queue inside the statement;
    // when it answers true the count ends with CancellationError.
    qint64 resultCount(const SearchQuery& query, const std::function<bool()>& isCancelled = {});

    // Sound lists, recents and use counts (by absolute path).
    std::vector<FavoriteList> favoriteLists();
    FavoriteList createFavoriteList(const QString& name, const QStringList& paths);
    void renameFavoriteList(qint64 id, const QString& name);
    void deleteFavoriteList(qint64 id);
    QStringList favoritePaths(qint64 listID);
    void replaceFavoritePaths(qint64 listID, const QSet<QString>& paths);
    void setFavorite(bool favorite, const QString& path, qint64 listID);
    void addFavorites(const QStringList& paths, qint64 listID);
    void markUsed(const QString& path);
    void trimRecents(qint64 keeping);

    // Library scans. A scan marks every row it writes with its token; finishing deletes the library's
    // other rows.
    // Marks the library online and returns a new token.
    QString beginScan(qint64 libraryID);
    // Inserts or replaces the files (by path) in one transaction; an empty list does nothing.
    void upsert(const std::vector<IndexedAudioFile>& files, const QString& scanToken);
    // What the catalogue stores for those of the paths it holds, keyed by path.
    QHash<QString, ExistingAudioSnapshot> existingSnapshots(const QStringList& paths);
    // Deletes the library's rows not written under the token and stamps its last scan, in one transaction.
    void finishScan(qint64 libraryID, const QString& token);

    // Libraries and groups.
    // Adds a library folder at the end of its group, or refreshes the library already at that path
    // (keeping its id, files and last scan). The result has no last scan.
    LibraryRoot addLibrary(const QString& name, const QString& path, std::optional<qint64> groupID);
    // Grouped libraries by group id, then the ungrouped; within each by position, name, id.
    std::vector<LibraryRoot> libraries();
    std::vector<LibraryGroup> libraryGroups();
    LibraryGroup createLibraryGroup(const QString& name);
    enum class NamedTable { libraries, libraryGroups };
    // Renames a library or a group; an unknown id changes nothing.
    void updateName(NamedTable table, qint64 id, const QString& name);
    // Its libraries become ungrouped and keep their positions.
    void deleteLibraryGroup(qint64 id);
    // Groups take their list positions; libraries are stored with their own group and position.
    void saveLibraryOrganization(const std::vector<LibraryGroup>& groups, const std::vector<LibraryRoot>& libraries);
    // Removes the library and its files; list members, recents and use counts of its paths stay.
    void removeLibrary(qint64 id);
    void setLibraryOnline(qint64 id, bool online);
    // Sets each library's online flag from whether anything exists at its path; writes only changes.
    void refreshLibraryAvailability();
    // Moves the row of oldPath to the file's path with its new description, and carries the path's
    // list memberships, recents and use count along. A row already at the new path is replaced.
    void relink(const QString& oldPath, const IndexedAudioFile& file);

private:
    struct Closer {
        void operator()(sqlite3* connection) const;
    };

    void migrate();
    void addColumnIfMissing(const char* column, const char* table, const char* declaration);
    void setUserVersion(int version);
    void bindAll(Statement& statement, const QStringList& bindings) const;
    static AudioRecord decodeRecord(const Statement& statement);

    std::unique_ptr<sqlite3, Closer> handle_;
    QString databasePath_;
    SerialQueue queue_;
};

}  // namespace lumeret
