/*
 * Carries a single catalogue row from one database to another by way of a portable file, then
 * reads it back through search. The source catalogue is filled, exported and closed inside its own
 * block, so what the destination knows can come only from the exported file. The same file is then
 * imported again, and the row count shows whether existing rows were recognised. The steps build
 * on each other and must stay in this order.
 */
#include "selfcheck/core/IndexPortability.h"

#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QFileInfo>

namespace lumeret::SelfCheck {

void indexPortability() {
    // Declared first, so both catalogues are closed before their folder goes.
    const TemporaryFolder folder(QStringLiteral("lumeret-index-test-"));

    const QString portable = folder.filePath(QStringLiteral("portable.lumeretindex"));
    {
        // This block ends the life of the source database before the destination is opened.
        Database source(folder.filePath(QStringLiteral("source.sqlite")));
        // A library path of another computer: it need not exist here.
        const qint64 library = LibraryStore(source)
                                   .addLibrary(QStringLiteral("Network FX"), QStringLiteral("/Volumes/Studio/Network FX"), {})
                                   .id;
        // The file name holds "Wood" but not "wooden", so the later search for "wooden" can
        // succeed only through the text "Wooden door".
        IndexedAudioFile row = catalogueRow(library, QStringLiteral("/Volumes/Studio/Network FX"),
                                            QStringLiteral("DOORWood_Open.wav"), 42, 2.0, 2, QStringLiteral("Wooden door"));
        row.channelNames = {QStringLiteral("Boom"), QStringLiteral("Stereo")};
        scanRows(source, library, {row});

        IndexExchange::exportIndex(source, portable);
    }
    expect(QFileInfo(portable).isFile(), QStringLiteral("index export creates one portable file"));

    Database destination(folder.filePath(QStringLiteral("destination.sqlite")));
    const ImportSummary summary =
        IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, portable), false);
    expect(summary.libraries == 1 && summary.files == 1,
           QStringLiteral("index import reports the merged library and file"));

    // The reader stays bound to the destination and is used again after the second import, so it
    // must see rows written after it was created.
    SearchReader search(destination);
    SearchQuery wooden;
    wooden.text = QStringLiteral("wooden");
    expect(search.resultCount(wooden) == 1, QStringLiteral("imported FTS index is searchable"));
    // A query with default values has no search text and so lists the catalogue; the emptiness
    // test must come before front(), which is undefined on an empty vector.
    const std::vector<AudioRecord> rows = search.results(SearchQuery {}, 0, 10);
    expect(!rows.empty() && rows.front().channelNames == QStringList {QStringLiteral("Boom"), QStringLiteral("Stereo")},
           QStringLiteral("index import preserves audio metadata"));

    // The index is prepared again because the destination now holds the library and file. The
    // count must stay at 1; a plain append would make it 2.
    IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, portable), false);
    expect(search.resultCount(SearchQuery {}) == 1, QStringLiteral("reimport merges instead of duplicating"));
}

}  // namespace lumeret::SelfCheck
