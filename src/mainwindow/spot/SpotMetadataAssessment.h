#pragma once

#include "catalogue/metadata/WAVMetadataIssue.h"
#include "diagnostics/DiagnosticDetails.h"
#include "protools/PTSLSpotDestination.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lumeret {

// Whether a source's embedded WAV metadata is checked before a spot or drag, the check itself, and the
// notice shown when the copy keeps that metadata only in part.
namespace SpotMetadataAssessment {

struct Feedback {
    QString notice;
    DiagnosticDetails details;
};

// "wav", "wave" or "bwf" in any case; nothing else (the destination does not matter).
bool shouldAssessSpotMetadata(const std::filesystem::path& source, PTSLSpotDestination destination);

// The spot's assessment: inspectMetadataForTransfer when shouldAssessSpotMetadata holds, else an empty
// list after the same hop to the main queue.
void inspectSpotMetadataForTransfer(const std::filesystem::path& source, PTSLSpotDestination destination,
                                    std::function<void(std::vector<WAVMetadataIssue>)> completion);
// Reads the issues off the main thread for WAV sources (an unreadable file has none) and posts them to
// the main queue; other sources get an empty list after the same hop. Exactly once.
void inspectMetadataForTransfer(const std::filesystem::path& source,
                                std::function<void(std::vector<WAVMetadataIssue>)> completion);

// The first issue that lost fields decides the notice; none when nothing was lost. `operation` is
// "spot_current", "spot_new" or "drag_render"; `resource` the copy's path.
std::optional<Feedback> metadataPartialFeedback(const std::vector<WAVMetadataIssue>& issues, const QString& operation,
                                                const QString& resource, bool metadataTransformed);

}  // namespace SpotMetadataAssessment

}  // namespace lumeret
