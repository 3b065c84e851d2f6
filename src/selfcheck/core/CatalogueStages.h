#pragma once

#include <QtGlobal>

namespace lumeret {

class Database;

// The stages that work on the runner's in-memory catalogue, in the order they change it, and the UCS
// terms. Each throws SelfCheckError at its first failed expectation and passes catalogue errors through.
namespace SelfCheck {

// Groups, their order, moving libraries into a group, renaming, deleting a group without its libraries.
// Leaves both libraries ungrouped, "Test" renamed to "Renamed", and no groups.
void libraryOrganization(Database& database, qint64 libraryID, qint64 otherLibraryID);
// The search grammar on eight rows that replace the library's contents.
void searchSyntax(Database& database, qint64 libraryID);
// Favourite lists, the favourites and recents scopes, a favourite across a rescan.
void favouritesAndRecents(Database& database, qint64 libraryID);
// The UCS category table and the extra terms a search word gains through it.
void ucsSearchTerms();

}  // namespace SelfCheck

}  // namespace lumeret
