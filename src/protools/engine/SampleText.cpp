/*
 * Reads sample counts from decimal text through the strict integer parser.
 */
#include "protools/engine/SampleText.h"

#include "platform/text/DecimalText.h"

namespace lumeret {

std::optional<int64_t> decimalSamples(const QString& text) { return strictDecimalInteger(text); }

}  // namespace lumeret
