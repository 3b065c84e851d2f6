/*
 * Looks for embedded metadata problems in WAV sources without blocking the caller, and words the
 * result for the user and the diagnostics. Both inspect functions filter by file extension: a
 * match is read on the worker pool, anything else skips the read, and both paths answer through
 * the main queue. The issue list can then go to the feedback function, which works on that list
 * alone and reads no file.
 */
#include "mainwindow/spot/SpotMetadataAssessment.h"

#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QStringList>

namespace lumeret::SpotMetadataAssessment {

namespace {

// Judges by name, not content. The extension keeps its dot, so "Take.WAV" gives ".wav" and
// matches, while a name without an extension gives an empty string and does not.
bool isWave(const std::filesystem::path& source) {
    const QString extension = QString::fromStdString(source.extension().string()).toLower();
    return extension == QLatin1String(".wav") || extension == QLatin1String(".wave") ||
           extension == QLatin1String(".bwf");
}

// Posting instead of calling directly gives callers the same order of events whether or not a file
// is read.
void answerEmpty(std::function<void(std::vector<WAVMetadataIssue>)> completion) {
    MainQueue::post([completion = std::move(completion)] { completion({}); });
}

}  // namespace

bool shouldAssessSpotMetadata(const std::filesystem::path& source, PTSLSpotDestination) { return isWave(source); }

void inspectSpotMetadataForTransfer(const std::filesystem::path& source, PTSLSpotDestination destination,
                                    std::function<void(std::vector<WAVMetadataIssue>)> completion) {
    if (!shouldAssessSpotMetadata(source, destination)) {
        answerEmpty(std::move(completion));
        return;
    }
    inspectMetadataForTransfer(source, std::move(completion));
}

void inspectMetadataForTransfer(const std::filesystem::path& source,
                                std::function<void(std::vector<WAVMetadataIssue>)> completion) {
    if (!isWave(source)) {
        answerEmpty(std::move(completion));
        return;
    }
    // The path is captured by value because the caller's reference may be gone when the worker
    // runs. The lambda is mutable so that the completion can be moved onwards.
    WorkerPool::shared().post([source, completion = std::move(completion)]() mutable {
        std::vector<WAVMetadataIssue> issues;
        try {
            issues = MetadataWAVConformer::metadataIssues(source);
        } catch (...) {
            // An unreadable file counts as one without problems; the render decides whether it fails.
        }
        // Sits after the try block so that a failed read is answered too, with an empty list.
        MainQueue::post([issues = std::move(issues), completion = std::move(completion)] { completion(issues); });
    });
}

std::optional<Feedback> metadataPartialFeedback(const std::vector<WAVMetadataIssue>& issues, const QString& operation,
                                                const QString& resource, bool metadataTransformed) {
    // Points into the caller's list, so nothing is copied. Issues without lost fields are passed
    // over: if the first lost none and the second and third did, the second decides and the third
    // is not reported.
    const WAVMetadataIssue* lost = nullptr;
    for (const WAVMetadataIssue& issue : issues) {
        if (!issue.lostFields.isEmpty()) {
            lost = &issue;
            break;
        }
    }
    if (!lost) return std::nullopt;
    Feedback feedback;
    if (lost->reason == QLatin1String("invalid_ixml")) {
        feedback.notice = QStringLiteral(
            "The audio is ready, but its malformed iXML could not be interpreted. The iXML bytes were preserved. "
            "Re-export valid iXML from the recorder if you need track metadata.");
    } else if (lost->reason == QLatin1String("incomplete_track_list")) {
        // The flag picks the wording: a transformed copy had its track list removed, an
        // untransformed one kept its metadata.
        feedback.notice =
            metadataTransformed
                ? QStringLiteral("The audio is ready, but its incomplete iXML TRACK_LIST was removed to avoid incorrect "
                                 "channel names. Other iXML fields were preserved. Re-export a complete track list "
                                 "from the recorder if you need channel labels.")
                : QStringLiteral("The source iXML TRACK_LIST is incomplete, so some channel labels may be missing. Its "
                                 "original metadata was kept. Re-export a complete track list from the recorder if "
                                 "you need channel labels.");
    } else {
        feedback.notice = QStringLiteral("The audio is ready, but some recording metadata could not be preserved (") +
                          lost->lostFields.join(QStringLiteral(", ")) +
                          QStringLiteral("). Check the source recording before using this file.");
    }
    const QString lostText = lost->lostFields.join(QLatin1Char(','));
    // The resource goes in as an alias, or as a fixed text when there is none. With lost fields A
    // and B, lost_fields is "A,B" either way, but changed_fields is "A,B" only for a transformed
    // copy and otherwise empty.
    feedback.details = {
        {QStringLiteral("operation"), operation},
        {QStringLiteral("resource"), Diagnostics::resourceAlias(resource).value_or(
                                         QStringLiteral("resource#00000000000000000000000000000000"))},
        {QStringLiteral("reason"), lost->reason},
        {QStringLiteral("changed_fields"), metadataTransformed ? lostText : QString()},
        {QStringLiteral("preserved_fields"), lost->preservedFields.join(QLatin1Char(','))},
        {QStringLiteral("lost_fields"), lostText},
    };
    return feedback;
}

}  // namespace lumeret::SpotMetadataAssessment
