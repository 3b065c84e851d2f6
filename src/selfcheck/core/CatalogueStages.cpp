/*
 * Drives the catalogue stores and the search reader on a database the caller supplies, then
 * compares what they read back with fixed expectations. The database links the stages:
 * favouritesAndRecents() needs the dog row that searchSyntax() scans in, and its own rescan then
 * removes the library's other rows, so it has to come second. libraryOrganization() expects both
 * libraries to exist already. ucsSearchTerms() touches no database and can run at any point.
 */
#include "selfcheck/core/CatalogueStages.h"

#include "catalogue/metadata/UCSMetadata.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/search/SearchTerms.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QSet>

#include <algorithm>

namespace lumeret::SelfCheck {

namespace {

// A prefix for row paths. Favourites and recents refer to sounds by path, so
// favouritesAndRecents() has to build its paths from the same folder.
const QString fixtureFolder = QStringLiteral("/tmp/lumeret-self-test");

SearchQuery libraryQuery(qint64 libraryID, const QString& text = {}) {
    SearchQuery query;
    query.text = text;
    query.libraryIDs = {libraryID};
    return query;
}

// Keeps the library filter beside the list, so a result must be both saved in the list and present
// as a row of that library.
SearchQuery listQuery(qint64 libraryID, qint64 listID) {
    SearchQuery query = libraryQuery(libraryID);
    query.scope = SearchQuery::Scope::favorites;
    query.favoriteListID = listID;
    return query;
}

// The size is a parameter because a zero-byte row is stored but stays out of the results. Duration
// and channel count are fixed, as no search case here depends on them.
IndexedAudioFile searchRow(qint64 libraryID, const QString& filename, qint64 fileSize, const QString& description,
                           const QStringList& channelNames = {}) {
    IndexedAudioFile row = catalogueRow(libraryID, fixtureFolder, filename, fileSize, 1.0, 2, description);
    row.channelNames = channelNames;
    return row;
}

// The first scan and the later rescan both start from this row, which keeps the path equal while
// size and date change.
IndexedAudioFile dogRow(qint64 libraryID) {
    return searchRow(libraryID, QStringLiteral("ANMLDog_LadridoPerro.wav"), 10, QStringLiteral("perro ladra fuerte"));
}

}  // namespace

void libraryOrganization(Database& database, qint64 libraryID, qint64 otherLibraryID) {
    LibraryStore store(database);
    const LibraryGroup production = store.createLibraryGroup(QStringLiteral("Production"));
    const LibraryGroup archive = store.createLibraryGroup(QStringLiteral("Archive"));

    std::vector<LibraryRoot> libraries = store.libraries();
    // Edits the local copy; nothing is stored until saveLibraryOrganization(). An unknown ID
    // changes nothing here and shows up later, when fewer than two libraries are found in the
    // group.
    const auto place = [&libraries](qint64 id, qint64 groupID, qint64 sortOrder) {
        const auto it = std::find_if(libraries.begin(), libraries.end(), [id](const LibraryRoot& l) { return l.id == id; });
        if (it != libraries.end()) {
            it->groupID = groupID;
            it->sortOrder = sortOrder;
        }
    };
    place(libraryID, production.id, 0);
    place(otherLibraryID, production.id, 1);
    // The groups are passed in the reverse of their creation order, so reading back Archive before
    // Production shows that the saved order counts and not the order of creation.
    store.saveLibraryOrganization({archive, production}, libraries);

    std::vector<qint64> groupIDs;
    for (const LibraryGroup& group : store.libraryGroups()) {
        groupIDs.push_back(group.id);
    }
    expect(groupIDs == std::vector<qint64> {archive.id, production.id}, QStringLiteral("library group ordering"));

    // The local copy already carries the new group IDs, so the list is read again to see what the
    // store kept. The count is exact: a third library in the group would fail too.
    libraries = store.libraries();
    expect(std::count_if(libraries.begin(), libraries.end(),
                         [&](const LibraryRoot& l) { return l.groupID == production.id; }) == 2,
           QStringLiteral("libraries move into group"));

    // Libraries and groups are renamed through one method that picks the table by enum. Each check
    // below matches ID and name together, so a rename that landed on another row does not pass.
    store.updateName(LibraryStore::NamedTable::libraries, libraryID, QStringLiteral("Renamed"));
    store.updateName(LibraryStore::NamedTable::libraryGroups, production.id, QStringLiteral("Renamed Group"));

    libraries = store.libraries();
    expect(std::any_of(libraries.begin(), libraries.end(),
                       [&](const LibraryRoot& l) { return l.id == libraryID && l.name == QStringLiteral("Renamed"); }),
           QStringLiteral("library rename"));
    const std::vector<LibraryGroup> groups = store.libraryGroups();
    expect(std::any_of(groups.begin(), groups.end(),
                       [&](const LibraryGroup& g) {
                           return g.id == production.id && g.name == QStringLiteral("Renamed Group");
                       }),
           QStringLiteral("group rename"));

    // Production still holds both libraries at this point, so deleting it has to clear their group
    // reference; a leftover ID would point to a group that no longer exists.
    store.deleteLibraryGroup(production.id);
    libraries = store.libraries();
    expect(std::none_of(libraries.begin(), libraries.end(),
                        [&](const LibraryRoot& l) {
                            return (l.id == libraryID || l.id == otherLibraryID) && l.groupID.has_value();
                        }),
           QStringLiteral("deleting group preserves libraries"));
    // Archive never received a library. Removing it leaves neither of this stage's groups behind.
    store.deleteLibraryGroup(archive.id);
}

void searchSyntax(Database& database, qint64 libraryID) {
    // The scan removes rows of this library that are not listed, so the counts below depend on
    // exactly these eight.
    scanRows(database, libraryID,
           {
               dogRow(libraryID),
               searchRow(libraryID, QStringLiteral("BIRDSong_CantoPajaro.wav"), 10, QStringLiteral("pajaro canta")),
               searchRow(libraryID, QStringLiteral("AMBGardn_PerroYPajaro.wav"), 10, QStringLiteral("perro y pajaro juntos"),
                         {QStringLiteral("Boom"), QStringLiteral("Lav Ana")}),
               searchRow(libraryID, QStringLiteral("tin.wav"), 10, QStringLiteral("small metal hit")),
               searchRow(libraryID, QStringLiteral("tin-box.wav"), 10, QStringLiteral("metal container")),
               searchRow(libraryID, QStringLiteral("maletin.wav"), 10, QStringLiteral("case")),
               searchRow(libraryID, QStringLiteral("tintoreria.wav"), 10, QStringLiteral("shop")),
               searchRow(libraryID, QStringLiteral("empty-tin.wav"), 0, QStringLiteral("placeholder")),
           });

    // The count and the rows themselves: "perro -pajaro" counts one row whether or not the dash
    // removes, but only the dash leaves the barking dog rather than the garden.
    struct Count {
        const char* text;
        qint64 expected;
        std::initializer_list<const char*> rows;
        const char* message;
    };
    const char* const dog = "ANMLDog_LadridoPerro.wav";
    const char* const bird = "BIRDSong_CantoPajaro.wav";
    const char* const garden = "AMBGardn_PerroYPajaro.wav";
    // Unquoted tin also matches inside maletin and tintoreria, which gives four rows. In quotes it
    // has to be a whole word, which leaves tin.wav and tin-box.wav, since the hyphen ends the
    // word. The name empty-tin.wav would fit both searches, but its size of zero keeps it out.
    const Count counts[] = {
        {"perro", 2, {dog, garden}, "a single word matches every row that carries it"},
        {"perro pajaro", 1, {garden}, "two words are AND"},
        {"perro/pajaro", 3, {dog, bird, garden}, "a slash is OR"},
        {"perro -pajaro", 1, {dog}, "a leading dash removes"},
        {"\"perro y pajaro\"", 1, {garden}, "quotes keep the words together"},
        {"tin", 4, {"tin.wav", "tin-box.wav", "maletin.wav", "tintoreria.wav"}, "unquoted text remains a substring search"},
        {"\"tin\"", 2, {"tin.wav", "tin-box.wav"}, "quotes match a complete word, not maletin or tintoreria"},
        {"\"small metal\"", 1, {"tin.wav"}, "quoted exact phrases match complete word sequences"},
        {"empty", 0, {}, "zero-byte audio placeholders are excluded from results"},
        {"boom", 1, {garden}, "channel names are searchable"},
        {"ANMLDog_LadridoPerro", 1, {dog}, "a dash inside a word is just a dash"},
    };
    SearchReader search(database);
    for (const Count& count : counts) {
        const SearchQuery query = libraryQuery(libraryID, QString::fromUtf8(count.text));
        QSet<QString> expected;
        for (const char* row : count.rows) expected.insert(QString::fromUtf8(row));
        QSet<QString> matched;
        // The limit of 20 exceeds the eight stored rows, so no match is cut off. Collecting names
        // in a set leaves the order of results out of the comparison.
        for (const AudioRecord& record : search.results(query, 0, 20)) matched.insert(record.filename);
        // The count and the rows come from separate calls, and both must agree with the table.
        expect(search.resultCount(query) == count.expected && matched == expected, QString::fromUtf8(count.message));
    }

    const SearchTerms terms = SearchTerms::parse(QStringLiteral("perro/gato -ladrido \"puerta madera\""));
    // Has to come before the indexing below: expect() throws on a wrong size, so clauses 0 to 2
    // exist from here on. Spaces separate clauses, the slash joins alternatives within one, and
    // the space inside the quotes does not split.
    expect(terms.clauses.size() == 3, QStringLiteral("three clauses"));
    const SearchTerms::Clause& either = terms.clauses[0];
    expect(either.alternatives == QStringList {QStringLiteral("perro"), QStringLiteral("gato")} && !either.negated &&
               !either.exact,
           QStringLiteral("OR clause"));
    const SearchTerms::Clause& without = terms.clauses[1];
    expect(without.alternatives == QStringList {QStringLiteral("ladrido")} && without.negated && !without.exact,
           QStringLiteral("negated clause"));
    const SearchTerms::Clause& phrase = terms.clauses[2];
    expect(phrase.alternatives == QStringList {QStringLiteral("puerta madera")} && phrase.exact,
           QStringLiteral("quoted phrase stays exact"));
}

void favouritesAndRecents(Database& database, qint64 libraryID) {
    FavoriteListStore lists(database);
    SearchReader search(database);
    const QString dog = fixtureFolder + QStringLiteral("/ANMLDog_LadridoPerro.wav");
    const QString offline = fixtureFolder + QStringLiteral("/offline.wav");

    const std::vector<FavoriteList> existing = lists.favoriteLists();
    // Reuses the first list if the database has one. That list must hold no other paths, because
    // the check below expects exactly two.
    const qint64 first =
        existing.empty() ? lists.createFavoriteList(QStringLiteral("Favorites"), {}).id : existing.front().id;

    lists.setFavorite(true, dog, first);
    // The dog is added by both calls and the offline path twice within this one, so four additions
    // must end as two entries.
    lists.addFavorites({dog, offline, offline}, first);
    const QStringList firstPaths = lists.favoritePaths(first);
    expect(firstPaths.size() == 2 && QSet<QString>(firstPaths.begin(), firstPaths.end()) == QSet<QString> {dog, offline},
           QStringLiteral("batch favorite add preserves existing entries and avoids duplicates"));

    // The list holds two paths but the count is one: offline.wav was never scanned, so it has no
    // row to return.
    expect(search.resultCount(listQuery(libraryID, first)) == 1, QStringLiteral("favourite is found by scope"));
    const std::vector<AudioRecord> starred = search.results(listQuery(libraryID, first), 0, 10);
    expect(!starred.empty() && starred.front().isFavorite, QStringLiteral("record carries its star"));

    IndexedAudioFile changed = dogRow(libraryID);
    changed.fileSize = 11;
    changed.modifiedAt = 2.0;
    // Scans the dog alone, with a new size and date, so its row is updated and the library's other
    // rows go. The favourite must still find the row through the unchanged path.
    scanRows(database, libraryID, {changed});
    expect(search.resultCount(listQuery(libraryID, first)) == 1, QStringLiteral("favourite survives a rescan"));

    lists.setFavorite(false, dog, first);
    // The offline path is still saved in this list, so zero also confirms that a saved path
    // without a row is not counted.
    expect(search.resultCount(listQuery(libraryID, first)) == 0, QStringLiteral("unstarring removes it"));

    const qint64 second = lists.createFavoriteList(QStringLiteral("Self Test Project"), {dog}).id;
    expect(search.resultCount(listQuery(libraryID, second)) == 1,
           QStringLiteral("a second list owns its own saved sounds"));
    // The dog was taken out of the first list before the second was created with it, so a result
    // here would mean that the new list's entry leaked across.
    expect(search.resultCount(listQuery(libraryID, first)) == 0, QStringLiteral("favorite lists remain isolated"));

    // Replacing with an empty snapshot has to clear the list, not leave the old entries in place.
    lists.replaceFavoritePaths(second, {});
    expect(search.resultCount(listQuery(libraryID, second)) == 0, QStringLiteral("discard restores a list snapshot"));

    // By now the dog is in neither list, so finding it under recents depends on this mark and not
    // on a star.
    lists.markUsed(dog);
    SearchQuery recent = libraryQuery(libraryID);
    recent.scope = SearchQuery::Scope::recent;
    expect(search.resultCount(recent) == 1, QStringLiteral("recent lists what was transferred"));
    const std::vector<AudioRecord> used = search.results(recent, 0, 10);
    expect(!used.empty() && used.front().path == dog, QStringLiteral("recent returns the row"));
}

void ucsSearchTerms() {
    // An exact count, so it has to change together with the category list.
    expect(UCSMetadata::categoryNames().size() == 82, QStringLiteral("the whole UCS v8.2 category list is present"));
    expect(UCSMetadata::searchAlternatives(QStringLiteral("water")).contains(QStringLiteral("WATR")),
           QStringLiteral("an english category name finds its code"));
    // The code for rain spells the same word, so a single alternative remains. This compares the
    // whole list, where the checks for water and puerta ask only that the code be among the
    // alternatives.
    expect(UCSMetadata::searchAlternatives(QStringLiteral("rain")) == QStringList {QStringLiteral("rain")},
           QStringLiteral("identical UCS codes do not duplicate a substring search"));
    expect(UCSMetadata::searchAlternatives(QStringLiteral("puerta")).contains(QStringLiteral("DOOR")),
           QStringLiteral("a spanish word finds its code"));
    // A word without a category still returns itself, so the caller has something to search for
    // instead of an empty list.
    expect(UCSMetadata::searchAlternatives(QStringLiteral("xyz")) == QStringList {QStringLiteral("xyz")},
           QStringLiteral("an ordinary word is left alone"));
}

}  // namespace lumeret::SelfCheck
