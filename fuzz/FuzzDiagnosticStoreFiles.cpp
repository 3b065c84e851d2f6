// The files of the diagnostic store as its readers take them: segment lines, incident files (their
// context and report), the coverage index and support reports.
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "diagnostics/SupportReport.h"
#include "platform/JsonReader.h"

#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    const auto document = JsonReader::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (document.is_discarded()) return 0;
    (void)detailsFromJson(document);
    if (document.is_object()) {
        if (const auto context = document.find("context"); context != document.end() && context->is_array()) {
            for (const auto& entry : *context) (void)detailsFromJson(entry);
        }
        try {
            if (const auto report = document.find("report"); report != document.end()) (void)SupportReport::fromJson(*report);
        } catch (const std::exception&) {
        }
        if (const auto ranges = document.find("ranges"); ranges != document.end() && ranges->is_object()) {
            for (const auto& range : *ranges) (void)detailsFromJson(range);
        }
    }
    try {
        (void)DiagnosticCoverage::fromJson(document);
    } catch (const std::exception&) {
    }
    return 0;
}
