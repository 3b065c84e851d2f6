/*
 * Checks which diagnostic fields survive the two filters, sanitizedDetails for details and
 * exportEntry for stored event lines, and that private text passes neither. Sample fields are sent
 * through one or both filters and the results compared by key. A real render of a small WAV file
 * also shows that a rejected pitch change yields an error whose message, reason, stage and rule
 * remain useful. These groups leave nothing in the Run except passed names and fixture files.
 */
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/SupportIssue.h"
#include "platform/NativeError.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"
#include "transfer/TransferErrors.h"
#include "transfer/destination/LegacySpotMedia.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/DialogueWAV.h"

#include <QStringList>

namespace lumeret::DiagnosticSelfCheck {

namespace {

// Searched for both in the error's description and in the error panel's guidance, so the two texts
// must keep this phrase when they are reworded.
const QString guidance = QStringLiteral("Turn off pitch processing");

// A stored v3 event line of now, with its details (which win over the line's own keys), exported.
std::optional<DiagnosticDetails> exported(const QString& event, const QString& sequence, const DiagnosticDetails& details) {
    DiagnosticDetails line {
        {QStringLiteral("event"), event},
        {QStringLiteral("time"), DiagnosticClock::stamp(DiagnosticClock::now())},
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("schema_version"), QStringLiteral("3")},
    };
    // Inserting a map overwrites equal keys, which is why the caller's details win over the
    // defaults above.
    line.insert(details);
    // An empty result means the event was refused as a whole, which differs from an event that
    // lost some fields.
    return Diagnostics::exportEntry(line);
}

// 48 silent mono samples at 48 kHz behind a "bext" chunk: recording metadata that a pitched render
// would have to drop.
QByteArray metadataWAV() {
    using riff::chunk;
    using riff::u16;
    using riff::u32;
    // The PCM format fields have to agree with each other: 48000 samples a second of 2 bytes each
    // give 96000 bytes a second, with 2 bytes per mono frame and 16 bits per sample.
    const QByteArray format = u16(1) + u16(1) + u32(48000) + u32(96000) + u16(2) + u16(16);
    // The payloads are 16, 18 and 96 bytes, all even, so no chunk needs the RIFF pad byte. The 96
    // zero bytes are the 48 samples of 2 bytes.
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", format) + chunk("bext", QByteArray("recording metadata")) +
                            chunk("data", QByteArray(96, '\0'));
    // The RIFF size counts what follows it: 4 bytes for "WAVE", then 24, 26 and 104 for the chunks
    // with their 8-byte headers, 158 in total.
    return QByteArray("RIFF") + u32(uint32_t(body.size())) + body;
}

// The source and the pitch are the only settings that vary, so a difference between two renders of
// one source comes from the pitch alone.
TransferRequest renderRequest(const QString& source, float pitchSemitones) {
    return TransferRequest(localPath(source), std::nullopt, {}, 24, pitchSemitones, true, std::nullopt, {},
                           std::nullopt, std::nullopt, std::nullopt, false);
}

// These values must come through unchanged; a filter that knew the keys but not the values would
// lose why a transfer was refused.
void spotMethodAndPanel(Run& run) {
    run.check(holds(Diagnostics::sanitizedDetails({{QStringLiteral("legacy_method"), QStringLiteral("ptsl")},
                                                   {QStringLiteral("validation_rule"), QStringLiteral("pitch_with_metadata")}}),
                    {{QStringLiteral("legacy_method"), QStringLiteral("ptsl")},
                     {QStringLiteral("validation_rule"), QStringLiteral("pitch_with_metadata")}}),
              QStringLiteral("Spot method and preparation cause survive diagnostic sanitization"));

    // The operation identifier is a fresh UUID, so the line has the shape of a real event. An
    // export that refuses the event gives no details, and the check fails.
    const auto panel = exported(QStringLiteral("spot_progress_hidden"), QStringLiteral("1"),
                                {{QStringLiteral("duration_ms"), QStringLiteral("1250")},
                                 {QStringLiteral("operation_id"), newUUIDText()}});
    run.check(holds(panel, {{QStringLiteral("event"), QStringLiteral("spot_progress_hidden")}}),
              QStringLiteral("Spot panel lifecycle is exportable"));
}

// Renders one file twice with the same renderer: first pitched, which must be refused because of
// the metadata, then unpitched, which must keep it. The refusal is examined layer by layer before
// the second render.
void pitchedRender(Run& run) {
    const QString wav = run.path(QStringLiteral("metadata.wav"));
    writeBytes(wav, metadataWAV());
    TransferRenderer renderer(localPath(run.path(QStringLiteral("render-cache"))));

    const std::exception_ptr error = thrownBy([&] { renderer.renderSynchronously(renderRequest(wav, 2.0f)); });
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
    // Walks down the error's layers: the diagnostic failure wraps a preparation error, which wraps
    // the WAV error. A layer of another type gives null, and that null carries through to
    // `format`. The pointers refer into `error`, so it has to outlive them.
    const auto* failure = errorAs<DiagnosticFailure>(error);
    const auto* preparation = failure ? errorAs<TransferPreparationError>(failure->underlying) : nullptr;
    const auto* format = preparation ? errorAs<DialogueWAVError>(preparation->underlying) : nullptr;

    // The test for null comes first, so a pitched render that wrongly succeeds fails here before
    // any text is asked for.
    run.check(error && describeError(error).contains(guidance),
              QStringLiteral("pitched metadata renderer error is actionable in English"));
    run.check(record.reason == DiagnosticReason::unsupportedFormat,
              QStringLiteral("pitched metadata renderer error is unsupported_format"));
    run.check(record.stage == DiagnosticStage::prepare,
              QStringLiteral("pitched metadata renderer error identifies the prepare stage"));
    run.check(holds(record.fields, {{QStringLiteral("validation_rule"), QStringLiteral("pitch_with_metadata")}}),
              QStringLiteral("pitched metadata renderer error retains its validation rule"));
    // Non-null only if all three layers had the expected type, so this one check covers the whole
    // chain.
    run.check(format != nullptr, QStringLiteral("pitched metadata renderer error retains its underlying format cause"));
    // The causes list is for native codes. The wrapped errors are the program's own types, so it
    // must stay empty although an underlying error exists.
    run.check(record.causes.isEmpty(),
              QStringLiteral("pitch preparation diagnostic retains its underlying format cause without inventing a native "
                             "code"));
    run.check(SupportIssue::classify(error, QStringLiteral("Spot")).guidance.contains(guidance),
              QStringLiteral("the error panel exposes actionable metadata and pitch guidance"));
    // Looks at the source file again: the refusal must come without stripping or rewriting the
    // user's recording.
    run.check(LegacySpotMedia::hasMetadataChunks(localPath(wav)),
              QStringLiteral("WAV metadata remains present after rejected pitch preflight"));

    // The same source at pitch 0, written to another folder. Its success shows that the refusal
    // above was due to the pitch and not to a malformed fixture.
    const std::filesystem::path rendered =
        renderer.renderSynchronously(renderRequest(wav, 0.0f), localPath(run.path(QStringLiteral("rendered"))));
    // Inspects the rendered file, not the source, so the metadata must really have been carried
    // over.
    run.check(LegacySpotMedia::hasMetadataChunks(rendered),
              QStringLiteral("unpitched full-file renderer path preserves recorder metadata"));
}

// Mixes technical fields with private text in a single call, since the filter has to decide field
// by field and not for the details as a whole.
void fieldPolicy(Run& run) {
    const DiagnosticDetails sanitized = Diagnostics::sanitizedDetails({
        {QStringLiteral("code"), QStringLiteral("-54")},
        {QStringLiteral("domain"), NativeError::statusDomain},
        {QStringLiteral("context"), QStringLiteral("Waveform")},
        {QStringLiteral("reason_code"), QStringLiteral("permission_denied")},
        {QStringLiteral("path"), privateFixtureText()},
        {QStringLiteral("error"), privateFixtureText()},
        {QStringLiteral("command"), QStringLiteral("CId_GetTrackList")},
        {QStringLiteral("os_build"), QStringLiteral("25D212")},
        {QStringLiteral("build"), QStringLiteral("202610021500")},
    });
    // The minus sign must survive as well: a filter that accepts digits only would lose this code.
    run.check(holds(sanitized, {{QStringLiteral("code"), QStringLiteral("-54")}}),
              QStringLiteral("waveform code survives field policy"));
    // The command goes in as "CId_GetTrackList" and comes out as "GetTrackList": the prefix is
    // removed while the name is kept.
    run.check(holds(sanitized, {{QStringLiteral("command"), QStringLiteral("GetTrackList")},
                                {QStringLiteral("reason_code"), QStringLiteral("permission_denied")}}),
              QStringLiteral("commands and causes retain technical meaning"));
    // Searches the joined values instead of naming keys, so the private text is found whichever
    // field it ends up in.
    run.check(!joinedValues(sanitized).contains(QStringLiteral("Secret")), QStringLiteral("new logs redact free text"));

    // "42/Secret" begins with a valid number. The field must disappear entirely; keeping the
    // leading 42 would report a code that nobody recorded.
    const DiagnosticDetails poisoned = Diagnostics::sanitizedDetails(
        {{QStringLiteral("code"), QStringLiteral("42/Secret")}, {QStringLiteral("reason_code"), privateFixtureText()}});
    run.check(!poisoned.contains(QStringLiteral("code")), QStringLiteral("poisoned numbers rejected"));
}

// Follows a shortcut through its two events, candidate and dispatch, which are tied together by
// one event identifier. Fields with a fixed set of values must pass, while what the user typed
// must not.
void shortcutEvents(Run& run) {
    // Generated for each run, so the filter has to recognise the form of a UUID and cannot rely on
    // known values. The dispatch event below uses the same identifier.
    const QString eventID = newUUIDText();
    const QString generation = newUUIDText();
    // "query" and "characters" hold the private text here; the other fields carry values the
    // filter has to accept.
    const DiagnosticDetails sanitized = Diagnostics::sanitizedDetails({
        {QStringLiteral("event_id"), eventID},
        {QStringLiteral("selection_generation"), generation},
        {QStringLiteral("shortcut_action"), QStringLiteral("spotAllSelectedNewTrack")},
        {QStringLiteral("key_kind"), QStringLiteral("binding")},
        {QStringLiteral("focus_kind"), QStringLiteral("search")},
        {QStringLiteral("shortcut_decision"), QStringLiteral("text_input")},
        {QStringLiteral("is_repeat"), QStringLiteral("false")},
        {QStringLiteral("handled"), QStringLiteral("true")},
        {QStringLiteral("modifier_command"), QStringLiteral("false")},
        {QStringLiteral("modifier_option"), QStringLiteral("true")},
        {QStringLiteral("modifier_shift"), QStringLiteral("false")},
        {QStringLiteral("modifier_control"), QStringLiteral("false")},
        {QStringLiteral("playback_origin"), QStringLiteral("autoplay")},
        {QStringLiteral("query"), privateFixtureText()},
        {QStringLiteral("characters"), privateFixtureText()},
    });
    run.check(holds(sanitized, {{QStringLiteral("event_id"), eventID}, {QStringLiteral("selection_generation"), generation}}),
              QStringLiteral("shortcut UUIDs survive the safe field policy"));
    run.check(holds(sanitized, {{QStringLiteral("shortcut_action"), QStringLiteral("spotAllSelectedNewTrack")},
                                {QStringLiteral("focus_kind"), QStringLiteral("search")},
                                {QStringLiteral("shortcut_decision"), QStringLiteral("text_input")}}),
              QStringLiteral("closed shortcut and focus enums survive sanitization"));
    run.check(holds(sanitized, {{QStringLiteral("modifier_option"), QStringLiteral("true")},
                                {QStringLiteral("is_repeat"), QStringLiteral("false")},
                                {QStringLiteral("playback_origin"), QStringLiteral("autoplay")}}),
              QStringLiteral("shortcut booleans and playback origin survive sanitization"));

    // The details were already sanitized, so this line passes both filters in turn, and the export
    // must not remove what the first one kept. Reading `candidate` after holds() is valid, because
    // holds() is false for an empty result.
    const auto candidate = exported(QStringLiteral("shortcut_candidate"), QStringLiteral("1"), sanitized);
    run.check(holds(candidate, {{QStringLiteral("event_id"), eventID},
                                {QStringLiteral("shortcut_action"), QStringLiteral("spotAllSelectedNewTrack")}}) &&
                  !candidate->contains(QStringLiteral("query")),
              QStringLiteral("shortcut event fields export while private search text is dropped"));

    // These values go to the export without being sanitized first, as they would from a stored
    // line that was written unfiltered. The export has to reject them by itself.
    const auto unknown = exported(QStringLiteral("shortcut_candidate"), QStringLiteral("2"),
                                  {{QStringLiteral("shortcut_action"), privateFixtureText()},
                                   {QStringLiteral("focus_kind"), QStringLiteral("PrivateSearchField")},
                                   {QStringLiteral("modifier_shift"), privateFixtureText()}});
    // Two outcomes are accepted: the event is refused as a whole, or it is exported without the
    // three fields. Either way no unknown value gets out.
    run.check(!unknown || (!unknown->contains(QStringLiteral("shortcut_action")) &&
                           !unknown->contains(QStringLiteral("focus_kind")) &&
                           !unknown->contains(QStringLiteral("modifier_shift"))),
              QStringLiteral("unknown shortcut values never cross the export boundary"));

    // Another event name and sequence number, but the candidate's identifier: keeping it is what
    // lets a reader match the outcome to the key press.
    const auto dispatch = exported(QStringLiteral("shortcut_dispatch"), QStringLiteral("3"),
                                   {{QStringLiteral("event_id"), eventID},
                                    {QStringLiteral("shortcut_action"), QStringLiteral("spot")},
                                    {QStringLiteral("shortcut_decision"), QStringLiteral("dispatched")},
                                    {QStringLiteral("handled"), QStringLiteral("true")}});
    run.check(holds(dispatch, {{QStringLiteral("event_id"), eventID},
                               {QStringLiteral("shortcut_decision"), QStringLiteral("dispatched")},
                               {QStringLiteral("handled"), QStringLiteral("true")}}),
              QStringLiteral("shortcut dispatch correlates to its candidate and keeps its outcome"));
}

}  // namespace

void eventPolicyChecks(Run& run) {
    spotMethodAndPanel(run);
    pitchedRender(run);
    fieldPolicy(run);
    shortcutEvents(run);
}

}  // namespace lumeret::DiagnosticSelfCheck
