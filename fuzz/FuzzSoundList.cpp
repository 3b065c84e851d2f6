// Sound-list files as they are imported: size limit, JSON with its depth limit, typed decoding and
// validation; a list that reads is encoded again.
#include "FuzzInput.h"

#include "catalogue/exchange/FavoriteListImport.h"

#include <QString>

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    const auto path = fuzzInputFile(data, size, "list.lumeretlist");
    try {
        const auto archive = FavoriteListImport::read(QString::fromStdString(path.string()), 1 << 20);
        (void)FavoriteListImport::encode(archive);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return 0;
}
