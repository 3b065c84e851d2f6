// The output text both transports give back, as the application decodes it: documents, bodies,
// values by pattern, the host version and the track lists.
#include "protools/PTSLService.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)PTSLService::jsonDocuments(text);
        (void)PTSLService::responseBody(QStringLiteral("GetSessionName"), text);
        (void)PTSLService::jsonString(QStringLiteral("session_name"), text);
        (void)PTSLService::jsonInteger(QStringLiteral("version"), text);
        (void)PTSLService::hostVersion(text);
        (void)PTSLService::selectedTracks(text);
        (void)PTSLService::sessionSampleRate(text);
        (void)PTSLService::completedTrackList(text);
    } catch (const std::exception&) {
        // Refusing the output is an answer; only a crash is a finding.
    }
    return 0;
}
