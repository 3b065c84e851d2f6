// ID3 tags of WAV chunks: removing artwork, then filtering the result once more.
#include "transfer/wav/ID3ArtworkFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    QByteArray filtered;
    try {
        filtered = ID3ArtworkFilter::removingArtwork(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const ID3ArtworkFilter::FilterError&) {
        return 0;
    }
    try {
        (void)ID3ArtworkFilter::removingArtwork(filtered);
    } catch (const ID3ArtworkFilter::FilterError&) {
    }
    return 0;
}
