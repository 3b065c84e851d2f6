/*
 * Pushes one set of invented private strings through the log sanitizer, the issue classifier and
 * the support report, and expects the private parts to vanish while codes, counts and known names
 * survive. The recognizer is installed before anything is classified. The issue that
 * issueClassification returns is then the one supportReport builds its report from, so both work
 * on the same failure message.
 */
#include "selfcheck/core/SupportReportingStage.h"

#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "support/SupportErrorRecognizer.h"
#include "transfer/PTSLError.h"

#include <QStringList>

namespace lumeret::SelfCheck {

namespace {

// Keep the order of these constants: privatePath is built from email and trackMessage from
// privatePath, and namespace-scope objects of one source file are initialized from top to bottom.
const QString email = QStringLiteral("client.person@private-mail.test");
const QString privateHost = QStringLiteral("vault.private-studio.test");
const QString urlToken = QStringLiteral("Zq81kPrivateUrlToken");
const QString eventToken = QStringLiteral("Xe42mPrivateEventToken");

// A private path that also carries a token and an e-mail address.
const QString privatePath =
    QStringLiteral("/Users/private-client/SecretProject/SpecialLibrary/Name.wav token=") + email;

// The opening sentence decides the support code; the private tail shows that classification still
// finds it when more text follows.
const QString trackMessage = QStringLiteral("Select exactly one destination track in Pro Tools. ") + privatePath;

// Wraps the text in a PTSLError, since SupportIssue::classify takes an exception pointer and not a
// string.
SupportIssue classify(const QString& message) {
    return SupportIssue::classify(std::make_exception_ptr(PTSLError::execution(message)), QStringLiteral("Spot"));
}

void localLogFilter() {
    // The private text comes in different shapes: an absolute path, a bare project name, a
    // relative path, a URL with host and token, and a free sentence. The operation and count
    // entries are the ones that must come through as they are.
    const DiagnosticDetails details {
        {QStringLiteral("path"), privatePath},
        {QStringLiteral("library"), QStringLiteral("SecretProject")},
        {QStringLiteral("first"), QStringLiteral("relative/SecretProject/Name.wav")},
        {QStringLiteral("error"), QStringLiteral("Error 135: failed to read ") + privatePath + QStringLiteral(" https://") +
                                      privateHost + QStringLiteral("/file?token=") + urlToken},
        {QStringLiteral("failure_message"), QStringLiteral("Session SecretProject rejected Name.wav, code 135")},
        {QStringLiteral("operation"), QStringLiteral("CopyAudio")},
        {QStringLiteral("count"), QStringLiteral("12")},
    };
    const DiagnosticDetails sanitized = Diagnostics::sanitizedDetails(details);
    // Joining the values lets one search per fragment cover every field, so a fragment that moved
    // to another key is found too.
    const QString joined = QStringList(sanitized.values()).join(QLatin1Char(' '));
    for (const QString& fragment : {QStringLiteral("private-client"), QStringLiteral("SecretProject"),
                                    QStringLiteral("SpecialLibrary"), QStringLiteral("Name.wav"), email, privateHost,
                                    urlToken}) {
        expect(!joined.contains(fragment), QStringLiteral("new local logs redact ") + fragment);
    }
    // The number must outlive its sentence: "Error 135: failed to read ..." has to leave code=135
    // in the sanitized error, although the path and URL after it are gone.
    expect(sanitized.value(QStringLiteral("error")).contains(QStringLiteral("code=135")) &&
               sanitized.value(QStringLiteral("operation")) == QStringLiteral("CopyAudio") &&
               sanitized.value(QStringLiteral("count")) == QStringLiteral("12"),
           QStringLiteral("new local logs retain safe technical values"));

    const DiagnosticDetails again = Diagnostics::sanitizedDetails({{QStringLiteral("path"), privatePath}});
    const auto path = [](const DiagnosticDetails& values) {
        const auto it = values.find(QStringLiteral("path"));
        return it == values.end() ? std::optional<QString>() : std::optional<QString>(*it);
    };
    expect(path(again) == path(sanitized), QStringLiteral("path digest correlates within the launch"));
    // The value 123 is harmless, so an empty result shows that the entry is dropped because of its
    // field name.
    expect(Diagnostics::sanitizedDetails({{QStringLiteral("secretproject"), QStringLiteral("123")}}).isEmpty(),
           QStringLiteral("unregistered log field names cannot disclose project names"));
}

SupportIssue issueClassification() {
    const SupportIssue track = classify(trackMessage);
    expect(track.code == QStringLiteral("PT-101"), QStringLiteral("missing destination track has a clear support code"));
    expect(!track.title.contains(QStringLiteral("private-client")) &&
               !track.guidance.contains(QStringLiteral("SecretProject")),
           QStringLiteral("customer-facing error excludes host details"));
    // Only the leading sentence differs from trackMessage; the private tail is the same. The text
    // alone therefore has to move the code from PT-101 to PT-190.
    expect(classify(QStringLiteral("Pro Tools did not return a completed track list. ") + privatePath).code ==
               QStringLiteral("PT-190"),
           QStringLiteral("invalid track response is distinct from no selected track"));
    return track;
}

void supportReport(const SupportIssue& issue) {
    const SupportReport report =
        SupportReport::make(issue, std::make_exception_ptr(PTSLError::execution(trackMessage)), QString());

    // Mixes fields the report may show, such as selected_track_count, with a path, an error text
    // and a token that must be left out of the line.
    const DiagnosticDetails event {
        {QStringLiteral("event"), QStringLiteral("ptsl_spot_failed")},
        {QStringLiteral("sequence"), QStringLiteral("42")},
        {QStringLiteral("destination"), QStringLiteral("current_track")},
        {QStringLiteral("selected_track_count"), QStringLiteral("0")},
        {QStringLiteral("source_path"), privatePath},
        {QStringLiteral("error"), privatePath},
        {QStringLiteral("token"), eventToken},
        {QStringLiteral("operation"), QStringLiteral("CopyAudio")},
    };
    const std::optional<QString> line = SupportReport::safeEventLine(event);
    // This must come before the dereferences below, because safeEventLine gives an empty optional
    // for an event it refuses.
    expect(line.has_value(), QStringLiteral("safe diagnostic event"));
    expect(line->contains(QStringLiteral("ptsl_spot_failed")) && line->contains(QStringLiteral("selected_track_count=0")),
           QStringLiteral("report keeps useful safe event fields"));

    const QString text = report.text(QStringList {*line});
    // The second line is written by hand and never went through safeEventLine, so report.text has
    // to filter the lines it is given by itself.
    const QString withUnsanitized = report.text(
        QStringList {*line, QStringLiteral("#44 ptsl_spot_failed source_path=/Users/private-client/SecretProject/Name.wav")});
    expect(!withUnsanitized.contains(QStringLiteral("private-client")),
           QStringLiteral("report rejects even an unsanitized event line"));
    // The last two entries are field names: the report must omit the private fields altogether,
    // not just blank their values.
    for (const QString& fragment : {QStringLiteral("private-client"), QStringLiteral("SecretProject"),
                                    QStringLiteral("SpecialLibrary"), QStringLiteral("Name.wav"), email,
                                    QStringLiteral("source_path"), QStringLiteral("token=")}) {
        expect(!text.contains(fragment), QStringLiteral("diagnostic report excludes private data: ") + fragment);
    }

    // The added "Client:" line has to be dropped during the comparison with the generated text,
    // which leaves exactly that text.
    const QString edited = text + QStringLiteral("\nClient: ") + privatePath;
    expect(SupportReport::reviewedText(edited, text) == text, QStringLiteral("new text cannot enter the outgoing report"));

    // The event name is itself a value that could carry private text, so an unknown one yields no
    // line at all.
    expect(!SupportReport::safeEventLine(DiagnosticDetails {{QStringLiteral("event"), QStringLiteral("Name.wav")},
                                                            {QStringLiteral("sequence"), QStringLiteral("43")}}),
           QStringLiteral("unknown event name cannot enter report"));
    // A count of 12/SecretProject is dropped whole; the leading 12 is not rescued. What remains is
    // the sequence as #43 and the event name.
    expect(SupportReport::safeEventLine(DiagnosticDetails {{QStringLiteral("event"), QStringLiteral("ptsl_spot_failed")},
                                                           {QStringLiteral("sequence"), QStringLiteral("43")},
                                                           {QStringLiteral("count"), QStringLiteral("12/SecretProject")}}) ==
               QStringLiteral("#43 ptsl_spot_failed"),
           QStringLiteral("non-numeric values cannot enter report"));
}

}  // namespace

void supportReporting() {
    // Classification names the Pro Tools errors through the support library's recognizer, as at launch.
    SupportErrorRecognizer::install();
    localLogFilter();
    // The classification checks run while the argument is evaluated, so the report checks start
    // only after they have passed.
    supportReport(issueClassification());
}

}  // namespace lumeret::SelfCheck
