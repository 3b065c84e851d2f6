/*
 * Defines when two audio records are equal: every field must match, including the favorite mark,
 * use count and metadata that holders may change on their copy. Inequality is derived from it, so
 * a field added to the record goes unnoticed by both until it is compared here.
 */
#include "catalogue/model/AudioRecord.h"

#include "platform/text/UnicodeText.h"

namespace lumeret {

bool operator==(const AudioRecord& a, const AudioRecord& b) {
    // Doubles compare numerically, so a NaN makes records unequal.
    return a.id == b.id && a.libraryID == b.libraryID && unicodeEqual(a.libraryName, b.libraryName) &&
           unicodeEqual(a.path, b.path) && unicodeEqual(a.filename, b.filename) &&
           unicodeEqual(a.fileExtension, b.fileExtension) && a.fileSize == b.fileSize &&
           a.modifiedAt == b.modifiedAt && a.duration == b.duration && a.sampleRate == b.sampleRate &&
           a.bitDepth == b.bitDepth && a.channels == b.channels && unicodeEqual(a.description, b.description) &&
           unicodeEqual(a.scene, b.scene) && unicodeEqual(a.take, b.take) &&
           unicodeEqual(a.channelNames, b.channelNames) && a.isFavorite == b.isFavorite &&
           a.useCount == b.useCount && a.metadata == b.metadata;
}

}  // namespace lumeret
