// Search field text as the search field hands it over.
#include "catalogue/search/internal/ExactMatch.h"
#include "catalogue/search/SearchTerms.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const SearchTerms terms = SearchTerms::parse(text);
    // Each parsed term against the text it came from, as the exact-phrase filter runs it.
    for (const auto& clause : terms.clauses) {
        for (const QString& alternative : clause.alternatives) (void)exactPhraseMatches(text, alternative);
    }
    return 0;
}
