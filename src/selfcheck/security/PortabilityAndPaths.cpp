/*
 * Follows one library with a single sound through export, import, going offline and online, and a
 * relink outside its folder, then tries self-import, bad paths and an older catalogue. Source and
 * destination are separate databases that meet only through exported files, until the last part
 * imports a database file directly. Steps build on each other: the favourite and the recent entry
 * made at the start are what the relink must carry along, and the destination keeps what each
 * import added. Availability changes are simulated by creating and removing the library folder.
 */
#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/ImportedPath.h"
#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/security/SecuritySelfCheck.h"
#include "selfcheck/security/SecuritySteps.h"

#include <QDir>

namespace lumeret::SecuritySelfCheck {

namespace {

// The checks below use empty text to count every indexed sound in the scope.
SearchQuery query(const QString& text, SearchQuery::Scope scope = SearchQuery::Scope::all) {
    SearchQuery value;
    value.text = text;
    value.scope = scope;
    return value;
}

// An empty database gives no value, so callers can fail a check instead of reading the front of an
// empty list.
std::optional<LibraryRoot> firstLibrary(Database& database) {
    const std::vector<LibraryRoot> libraries = LibraryStore(database).libraries();
    return libraries.empty() ? std::nullopt : std::optional<LibraryRoot>(libraries.front());
}

}  // namespace

void portabilityAndPaths(const QString& root) {
    const auto in = [&](const QString& name) { return root + QLatin1Char('/') + name; };
    // Only a path at this point; the folder is created further down, so the library begins
    // offline.
    const QString volume = in(QStringLiteral("offline-volume"));
    const QString exchange = in(QStringLiteral("exchange.lumeretindex"));

    Database source(in(QStringLiteral("source.sqlite")));
    const LibraryRoot library =
        LibraryStore(source).addLibrary(QStringLiteral("Offline & relinks"), volume, std::nullopt);
    const IndexedAudioFile sound = file(library.id, volume + QStringLiteral("/rain.wav"));
    SelfCheck::scanRows(source, library.id, {sound});
    FavoriteListStore lists(source);
    // The favourite and the use after it give the export personal data to leave out.
    const FavoriteList list = lists.createFavoriteList(QStringLiteral("Review"), {sound.path});
    lists.markUsed(sound.path);

    // The second export replaces the first.
    IndexExchange::exportIndex(source, exchange);
    IndexExchange::exportIndex(source, exchange);
    {
        // The block ends the reader's life before the same file is imported.
        ExchangeSQLite reader(exchange, true, false);
        // One row after two exports; appending to the first file would have given two.
        verify(reader.integer("SELECT COUNT(*) FROM audio_files;") == 1,
               QStringLiteral("selective export preserves all audio rows"));
        verify(reader.integer("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('favorites','favorite_lists',"
                              "'favorite_list_items','recents','usage_counts');") == 0,
               QStringLiteral("exchange contains no personal tables"));
    }
    verify(lists.favoritePaths(list.id) == QStringList{sound.path},
           QStringLiteral("export leaves original favorites intact"));

    Database destination(in(QStringLiteral("destination.sqlite")));
    LibraryStore destinationLibraries(destination);
    SearchReader destinationSearch(destination);
    const ImportSummary summary =
        IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, exchange), false);
    verify(summary.libraries == 1 && summary.files == 1,
           QStringLiteral("offline library imports without accessing files"));
    // Availability is looked at again on request, so each change on disk below is followed by a
    // refresh before the library is read.
    destinationLibraries.refreshLibraryAvailability();
    std::optional<LibraryRoot> imported = firstLibrary(destination);
    verify(imported && !imported->isOnline, QStringLiteral("offline root remains visible"));
    verify(destinationSearch.resultCount(query(QStringLiteral("\"rain ambience\""))) == 1,
           QStringLiteral("FTS search remains indexed after isolated import"));

    // The drive comes back with its sound: an empty folder would be a mount point with nothing mounted.
    expect(QDir().mkpath(volume), QStringLiteral("could not create the library folder"));
    // The sound is written before the refresh, as the folder alone would not bring the library
    // online.
    writeBytes(sound.path, QByteArray(64, '\0'));
    destinationLibraries.refreshLibraryAvailability();
    imported = firstLibrary(destination);
    verify(imported && imported->isOnline,
           QStringLiteral("a returning library comes online without reopening the database"));
    expect(QDir(volume).removeRecursively(), QStringLiteral("could not remove the library folder"));
    destinationLibraries.refreshLibraryAvailability();
    imported = firstLibrary(destination);
    verify(imported && !imported->isOnline,
           QStringLiteral("a disconnected library returns offline without losing rows"));
    verify(destinationSearch.resultCount(query(QString())) == 1, QStringLiteral("disconnect preserves indexed sounds"));

    // A relink outside the library is the user's explicit choice; it travels, but only after review.
    const QString relinkedPath = in(QStringLiteral("elsewhere/relinked.wav"));
    // The new path keeps the library's id although it lies outside its folder, which is what makes
    // it external in the next export.
    LibraryStore(source).relink(sound.path, file(library.id, relinkedPath, QStringLiteral("relinked.wav")));
    verify(lists.favoritePaths(list.id) == QStringList{relinkedPath},
           QStringLiteral("an external explicit relink carries favorites"));
    verify(SearchReader(source).resultCount(query(QString(), SearchQuery::Scope::recent)) == 1,
           QStringLiteral("an external explicit relink carries recents"));
    const QString relinks = in(QStringLiteral("relinks.lumeretindex"));
    IndexExchange::exportIndex(source, relinks);
    // Prepared once and used three times: counted, refused without approval, then imported with
    // it.
    const PreparedIndex review = IndexImport::prepareIndex(destination, relinks);
    verify(review.externalFileCount() == 1,
           QStringLiteral("external relinks are identified for review rather than discarded"));
    // Compared with the count before rather than with a fixed number, so the check holds whatever
    // earlier imports added.
    const qint64 before = destinationSearch.resultCount(query(QString()));
    verify(refuses([&] { IndexImport::importIndex(destination, review, false); }),
           QStringLiteral("external imports require review"));
    verify(destinationSearch.resultCount(query(QString())) == before,
           QStringLiteral("declining external locations makes no changes"));
    // The source moves on after the review. The approved import must still deliver relinkedPath,
    // the location that was counted, and not this one.
    source.queue().sync([&] { source.execute("UPDATE audio_files SET path='/changed-after-review.wav';"); });
    // The last argument is the approval, the only difference from the refused call above.
    IndexImport::importIndex(destination, review, true);
    const std::vector<AudioRecord> relinked = destinationSearch.results(query(QStringLiteral("relinked")), 0, 10);
    verify(!relinked.empty() && relinked.front().path == relinkedPath,
           QStringLiteral("approved relink import uses the exact reviewed snapshot"));

    // The path of the source database itself, which is still open here.
    const QString live = in(QStringLiteral("source.sqlite"));
    verify(refuses([&] { IndexExchange::exportIndex(source, live); }),
           QStringLiteral("live database cannot be exported over itself"));
    verify(refuses([&] { IndexImport::importIndex(source, IndexImport::prepareIndex(source, live), false); }),
           QStringLiteral("live database cannot be imported into itself"));

    verify(refuses([] { ImportedPath::normalized(QStringLiteral("../private.wav")); }),
           QStringLiteral("relative paths rejected"));
    // This one is absolute, unlike the path before it, so the ".." component alone has to cause
    // the refusal.
    verify(refuses([] { ImportedPath::normalized(QStringLiteral("/Volumes/FX/../private.wav")); }),
           QStringLiteral("traversal components rejected"));
    // Code that treats the path as a C string would stop at the null and see only "/Volu", a
    // different location from the full text.
    verify(refuses([] { ImportedPath::normalized(QStringLiteral("/Volu") + QChar(u'\0') + QStringLiteral("mes/a")); }),
           QStringLiteral("embedded null rejected"));
    // As plain text the path does begin with "/Volumes/FX", but its second component is "FX-other"
    // and not "FX".
    verify(!ImportedPath::isPath(QStringLiteral("/Volumes/FX-other/a.wav"), QStringLiteral("/Volumes/FX")),
           QStringLiteral("path containment uses components rather than string prefixes"));
    verify(ImportedPath::isPath(QStringLiteral("/Volumes/FX/Ba\u00f1o 'alt'.wav"), QStringLiteral("/Volumes/FX")),
           QStringLiteral("Unicode and legal punctuation remain valid"));

    // An older catalogue of ours, still open while it is imported.
    const QString legacyPath = in(QStringLiteral("legacy.sqlite"));
    Database legacy(legacyPath);
    const LibraryRoot legacyLibrary =
        LibraryStore(legacy).addLibrary(QStringLiteral("Legacy"), QStringLiteral("/Volumes/Legacy"), std::nullopt);
    // The stored display name differs on purpose from the last path component, so the search
    // further down can tell which of the two the import used.
    SelfCheck::scanRows(legacy, legacyLibrary.id,
                        {file(legacyLibrary.id, QStringLiteral("/Volumes/Legacy/real.wav"), QStringLiteral("stored.wav"))});
    // Taken after the last write to this catalogue, so a difference at the end can only come from
    // the import.
    const QByteArray bytes = readBytes(legacyPath);
    const ImportSummary legacySummary =
        IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, legacyPath), false);
    verify(legacySummary.files == 1, QStringLiteral("existing full SQLite exports remain importable"));
    const std::vector<AudioRecord> real = destinationSearch.results(query(QStringLiteral("real.wav")), 0, 10);
    verify(!real.empty() && real.front().filename == QStringLiteral("real.wav"),
           QStringLiteral("import derives display names from validated paths"));
    verify(readBytes(legacyPath) == bytes, QStringLiteral("untrusted original index is never written"));
}

}  // namespace lumeret::SecuritySelfCheck
