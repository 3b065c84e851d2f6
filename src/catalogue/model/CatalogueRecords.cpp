// Equality of the small catalogue records.
#include "catalogue/model/FavoriteList.h"
#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"
#include "platform/text/UnicodeText.h"
#include "catalogue/metadata/WAVMetadataIssue.h"

namespace lumeret {

// Compares every field, so a library that went offline or was moved in the sidebar differs from
// its earlier copy.
bool operator==(const LibraryRoot& a, const LibraryRoot& b) {
    // An absent lastScan or groupID equals only another absent one.
    return a.id == b.id && unicodeEqual(a.name, b.name) && unicodeEqual(a.path, b.path) &&
           a.isOnline == b.isOnline && a.lastScan == b.lastScan && a.groupID == b.groupID &&
           a.sortOrder == b.sortOrder;
}

// The id alone is not enough: a renamed or reordered group is unequal.
bool operator==(const LibraryGroup& a, const LibraryGroup& b) {
    return a.id == b.id && unicodeEqual(a.name, b.name) && a.sortOrder == b.sortOrder;
}

bool operator==(const FavoriteList& a, const FavoriteList& b) {
    // QDateTime compares moments, so 12:00 UTC equals 13:00 at UTC+1.
    return a.id == b.id && unicodeEqual(a.name, b.name) && a.createdAt == b.createdAt && a.sortOrder == b.sortOrder;
}

// No id takes part: issues with equal reasons and field lists are equal.
bool operator==(const WAVMetadataIssue& a, const WAVMetadataIssue& b) {
    return unicodeEqual(a.reason, b.reason) && unicodeEqual(a.affectedFields, b.affectedFields) &&
           unicodeEqual(a.preservedFields, b.preservedFields) && unicodeEqual(a.lostFields, b.lostFields);
}

}  // namespace lumeret
