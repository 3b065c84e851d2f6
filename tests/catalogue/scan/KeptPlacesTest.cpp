// The end of a scan keeps the rows under the places its walk could not read, matched by whole path
// components, whatever characters sort before the slash.
#include "CatalogueFixture.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Each case fills a fresh in-memory database, then begins a scan and finishes it at once with no
// kept row ids, so a row can stay only through the case's places.
TEST(KeptPlacesTest, FinishingKeepsThePlacesAndWhatLiesUnderThemOnly) {
    // Rows no scan saw: without a kept place each goes.
    const std::vector<std::string> stored = {
        "/l/a/b",           "/l/a/b/c.wav",         "/l/a/b/d/e.wav", "/l/a/b/z.wav", "/l/a/bc.wav",
        "/l/a/bc/x.wav",    "/l/a/b-c/y.wav",       "/l/a/b c/z.wav", "/l/a/b.wav",
        "/l/a/x.wav",       "/l/\xc3\xa9t\xc3\xa9/f.wav", "/l/a/b\xef\xbf\xbd/g.wav", "/l2/h.wav",
    };
    struct Case {
        const char* name;
        std::vector<std::string> places;
        std::string staying;  // the paths left, sorted, space-separated
    };
    // A space (0x20), a hyphen (0x2D) and a dot (0x2E) sort before the slash (0x2F), so in path
    // order /l/a/b-c/y.wav lies between /l/a/b and /l/a/b/c.wav: a folder and its contents are not
    // one unbroken range. The place ending in \xfe keeps nothing, not even the row whose folder
    // name has the replacement character at that spot.
    const Case cases[] = {
        {"none", {}, ""},
        {"a folder", {"/l/a/b"}, "/l/a/b /l/a/b/c.wav /l/a/b/d/e.wav /l/a/b/z.wav"},
        {"a folder and one whose name goes on with a character below the slash",
         {"/l/a/b", "/l/a/b-c"},
         "/l/a/b /l/a/b-c/y.wav /l/a/b/c.wav /l/a/b/d/e.wav /l/a/b/z.wav"},
        {"a folder given after one under it", {"/l/a/b/d", "/l/a/b", "/l/a/b/d"},
         "/l/a/b /l/a/b/c.wav /l/a/b/d/e.wav /l/a/b/z.wav"},
        {"a folder whose name goes on with a space", {"/l/a/b c"}, "/l/a/b c/z.wav"},
        {"a file", {"/l/a/b.wav"}, "/l/a/b.wav"},
        {"a folder named in UTF-8", {"/l/\xc3\xa9t\xc3\xa9"}, "/l/\xc3\xa9t\xc3\xa9/f.wav"},
        {"a folder whose name is not UTF-8", {"/l/a/b\xfe"}, ""},
        {"the whole of one folder, not its namesake", {"/l"},
         "/l/a/b /l/a/b c/z.wav /l/a/b-c/y.wav /l/a/b.wav /l/a/b/c.wav /l/a/b/d/e.wav /l/a/b/z.wav /l/a/bc.wav /l/a/bc/x.wav "
         "/l/a/b\xef\xbf\xbd/g.wav /l/a/x.wav /l/\xc3\xa9t\xc3\xa9/f.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database database(QStringLiteral(":memory:"));
        const qint64 library = addLibrary(database, QStringLiteral("Library"), QStringLiteral("/l"));
        for (const std::string& path : stored) addFile(database, fileRow(library, QString::fromStdString(path)));
        const QString token = ScanWriter(database).beginScan(library);
        ScanWriter(database).finishScan(library, token, {}, c.places);
        // The query sorts by bytes, so the expected lists follow the order space, hyphen, dot,
        // slash. A new case must be written in that order too.
        EXPECT_EQ(column(database, "SELECT path FROM audio_files ORDER BY path;").join(' ').toStdString(), c.staying);
    }
}

}  // namespace
}  // namespace lumeret
