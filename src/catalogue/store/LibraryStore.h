#pragma once

#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"

#include <QString>

#include <optional>
#include <vector>

namespace lumeret {

class Database;

// Libraries and groups in the catalogue. Each call runs in one block on the database queue.
class LibraryStore {
public:
    explicit LibraryStore(Database& database) : database_(database) {}

    struct NewLibrary {
        QString name;
        QString path;
    };

    // Adds a library folder at the end of its group, or refreshes the library already at that path
    // (keeping its id, files and last scan). The result has no last scan.
    LibraryRoot addLibrary(const QString& name, const QString& path, std::optional<qint64> groupID);
    // Adds the folders as addLibrary does, in order, in one transaction: all of them or, on a
    // failure, none.
    std::vector<LibraryRoot> addLibraries(const std::vector<NewLibrary>& folders, std::optional<qint64> groupID);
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
    // Removes the library and its files; list members, recents and use counts of its paths stay. Its
    // scans, running or not, write nothing from then on (see ScanWriter), and its scan bookkeeping goes,
    // so that a library that later gets the same id starts clean.
    void removeLibrary(qint64 id);
    // With a folder, only while the library is still that folder's: a scan that ends after its library
    // was removed must not mark the library that took its id.
    void setLibraryOnline(qint64 id, bool online, const QString& folder = {});
    // Whether any sound of the library is in the catalogue.
    bool holdsRows(qint64 id);
    // Whether the library holds rows of files below `folder` (no final slash).
    bool holdsRowsUnder(qint64 id, const QString& folder);
    // Sets each library's online flag from whether its folder is available (LibraryFolder); writes only
    // changes.
    void refreshLibraryAvailability();
    // Moves the row of oldPath to the file's path with its new description, and carries the path's
    // list memberships, recents and use count along. A row already at the new path is replaced.
    void relink(const QString& oldPath, const IndexedAudioFile& file);

private:
    Database& database_;
};

}  // namespace lumeret
