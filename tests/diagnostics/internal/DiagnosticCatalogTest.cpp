/*
 * Guards the closed lists that decide which diagnostic keys and values may leave the application,
 * and the export that applies them. The first tests check that the key lists do not overlap and
 * pin the sizes and contents of the value lists. The later ones start from validLine(), change one
 * thing or several, and compare what exportEntry() returns: nothing at all when a line's basic
 * fields are unacceptable, otherwise a copy without the details that fail their check.
 */
#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace lumeret {
namespace {

using Kind = DiagnosticCatalog::KeyKind;

TEST(DiagnosticCatalogTest, EveryDetailKeyHasAtMostOneKind) {
    // Counts the lists in which a key turns up. The enumeration keys are added separately because
    // they are the keys of a map that also holds their permitted values.
    QMap<QString, int> seen;
    for (const auto* keys : {&DiagnosticCatalog::numericKeys(), &DiagnosticCatalog::booleanKeys(),
                             &DiagnosticCatalog::opaqueKeys(), &DiagnosticCatalog::resourceKeys(),
                             &DiagnosticCatalog::idKeys(), &DiagnosticCatalog::versionKeys()}) {
        for (const QString& key : *keys) {
            seen[key] += 1;
        }
    }
    for (auto it = DiagnosticCatalog::enums().constBegin(); it != DiagnosticCatalog::enums().constEnd(); ++it) {
        seen[it.key()] += 1;
    }
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
        // A count of 2 would mean a key with two competing kinds, while kind() can return just one
        // of them.
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    EXPECT_EQ(DiagnosticCatalog::kind(QStringLiteral("duration_ms")), Kind::numeric);
    EXPECT_EQ(DiagnosticCatalog::kind(QStringLiteral("previous_focus_kind")), Kind::enumeration);
    // A key found in no list has the kind none; the export test below shows the same key being
    // dropped.
    EXPECT_EQ(DiagnosticCatalog::kind(QStringLiteral("characters")), Kind::none);
}

TEST(DiagnosticCatalogTest, TaxonomyAndSharedListsBackTheirEnumerationKeys) {
    const auto& enums = DiagnosticCatalog::enums();
    // The sizes are pinned on purpose: adding or removing an area, stage or reason fails here
    // until the number is changed too.
    EXPECT_EQ(enums.value(QStringLiteral("area")).size(), 16);
    EXPECT_EQ(enums.value(QStringLiteral("stage")).size(), 32);
    EXPECT_EQ(enums.value(QStringLiteral("reason_code")).size(), 44);
    EXPECT_TRUE(enums.value(QStringLiteral("reason_code")).contains(QStringLiteral("logging_unavailable")));
    // The next four keys must offer the same values as the shared lists, so that a name added to
    // one place cannot be missing from the other.
    EXPECT_EQ(enums.value(QStringLiteral("action")), DiagnosticCatalog::actions());
    EXPECT_EQ(enums.value(QStringLiteral("command")), DiagnosticCatalog::commands());
    EXPECT_EQ(enums.value(QStringLiteral("domain")), DiagnosticCatalog::domains());
    EXPECT_EQ(enums.value(QStringLiteral("context")), DiagnosticCatalog::contexts());
    // Both focus keys draw on the same values, so a focus kind that is accepted as current is
    // accepted as previous too.
    EXPECT_EQ(enums.value(QStringLiteral("previous_focus_kind")), enums.value(QStringLiteral("focus_kind")));
    // The audio layer's own domain beside its earlier name, which stored records still carry.
    EXPECT_EQ(DiagnosticCatalog::domains().size(), 11);
    EXPECT_TRUE(DiagnosticCatalog::domains().contains(DiagnosticCatalog::pitchErrorDomain()));
    EXPECT_TRUE(DiagnosticCatalog::domains().contains(NativeError::audioDomain));
    EXPECT_TRUE(DiagnosticCatalog::domains().contains(QStringLiteral("com.apple.coreaudio.avfaudio")));
    EXPECT_EQ(DiagnosticCatalog::contexts().size(), 34);
    EXPECT_EQ(DiagnosticCatalog::categories().size(), 13);
}

TEST(DiagnosticCatalogTest, HoldsTheEventsOtherSubsystemsRecordButNotTheSelfCheckProbe) {
    // A sample of event names from several subsystems. A name missing from the catalogue makes the
    // export refuse its whole line, as SecretClientEvent shows further down.
    for (const char* event : {"scan_started", "search_started", "operation_finished", "search_waiting",
                              "spot_progress_hidden", "shortcut_key", "window_frame_saved", "batch_terminal",
                              "ptsl_rejected_media_removed", "ptsl_session_path_skipped",
                              "apple_event_prehost_media_ready", "apple_event_metadata_conform_fell_back",
                              "apple_event_permission_granted", "spot_track_mismatch", "spot_clip_count_mismatch",
                              "spot_prepared_audio_retained", "ptsl_new_track_create_reconciled",
                              "ptsl_new_track_removed", "ptsl_new_track_split", "ptsl_surround_track_created",
                              "metadata_wav_prepared", "metadata_wav_conform_fell_back", "mp3_pcm_prepared",
                              "dialogue_wav_prepared", "transfer_prerender_finished"}) {
        EXPECT_TRUE(DiagnosticCatalog::events().contains(QString::fromLatin1(event))) << event;
    }
    // The total catches an event added or removed that the sample above does not name.
    EXPECT_EQ(DiagnosticCatalog::events().size(), 144);
    // These are recorded on purpose to prove that unknown names are only counted.
    EXPECT_FALSE(DiagnosticCatalog::events().contains(QStringLiteral("mp3_preparation_selfcheck_passed")));
    EXPECT_FALSE(DiagnosticCatalog::events().contains(QStringLiteral("SecretClientEvent")));
}

TEST(DiagnosticCatalogTest, ParseIntegerReadsWholeSigned64BitDecimals) {
    // A leading plus sign is accepted, and both ends of the signed 64-bit range are still inside.
    EXPECT_EQ(DiagnosticCatalog::parseInteger(u"+42"), 42);
    EXPECT_EQ(DiagnosticCatalog::parseInteger(u"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(DiagnosticCatalog::parseInteger(u"9223372036854775807"), INT64_MAX);
    // Refused are an empty text, a sign without digits, trailing letters, a leading blank, a
    // fraction, and the numbers one past either end of the range, which must yield no value rather
    // than a clamped one.
    for (const char16_t* text : {u"", u"+", u"12a", u" 1", u"9223372036854775808", u"-9223372036854775809", u"1.0"}) {
        EXPECT_FALSE(DiagnosticCatalog::parseInteger(text).has_value()) << QString::fromUtf16(text).toStdString();
    }
}

// A line that passes every check, as the base for the tests below. Event, sequence, time and
// schema version decide whether the line is exported at all; the duration and the operation
// identifier are ordinary details that are kept on their own merits.
DiagnosticDetails validLine() {
    return {
        {QStringLiteral("event"), QStringLiteral("spot_progress_hidden")},
        {QStringLiteral("sequence"), QStringLiteral("12")},
        {QStringLiteral("time"), QStringLiteral("2024-05-01T10:00:00.250Z")},
        {QStringLiteral("schema_version"), QStringLiteral("3")},
        {QStringLiteral("duration_ms"), QStringLiteral("1250")},
        {QStringLiteral("operation_id"), QStringLiteral("6F1C8B1E-0B7A-4D0E-9C55-2D4C2E1A9B10")},
    };
}

TEST(DiagnosticCatalogTest, ExportRefusesLinesThatCannotBeTrusted) {
    // Without this the refusals below would prove nothing, since a faulty base line would be
    // refused whatever was changed in it.
    ASSERT_TRUE(DiagnosticCatalog::exportEntry(validLine()).has_value());
    // Each pair replaces one field of the valid line. An empty schema version is refused although
    // a missing one is accepted, and the sequence of twenty nines is all digits but does not fit
    // 64 bits.
    const std::vector<std::pair<const char*, const char*>> refusals = {
        {"schema_version", "4"}, {"schema_version", ""}, {"event", "SecretClientEvent"}, {"sequence", ""},
        {"sequence", "12a"},     {"sequence", "99999999999999999999"},                  {"time", "yesterday"},
        {"time", "2024-05-01 10:00"},
    };
    for (const auto& [key, value] : refusals) {
        DiagnosticDetails line = validLine();
        // The key is already present, so insert() replaces its value.
        line.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        EXPECT_FALSE(DiagnosticCatalog::exportEntry(line).has_value()) << key << "=" << value;
    }
    // schema_version is not in this list, because a line without it is still exported; the next
    // test shows as what version.
    for (const char* key : {"event", "sequence", "time"}) {
        DiagnosticDetails line = validLine();
        line.remove(QString::fromLatin1(key));
        EXPECT_FALSE(DiagnosticCatalog::exportEntry(line).has_value()) << key;
    }
    EXPECT_FALSE(DiagnosticCatalog::exportEntry({}).has_value());
}

TEST(DiagnosticCatalogTest, ExportKeepsOnlyAllowedValuesAndRestoresTheLineKeys) {
    // The prefix followed by 32 hexadecimal digits is the form in which a resource identifier may
    // be exported.
    const QString alias = QStringLiteral("resource#") + QString(32, QLatin1Char('a'));
    DiagnosticDetails line = validLine();
    // Accepted as an integer and exported as written: the plus sign stays, the text is not
    // normalised to 12.
    line.insert(QStringLiteral("sequence"), QStringLiteral("+12"));
    line.insert(QStringLiteral("schema_version"), QStringLiteral("2"));
    line.insert(QStringLiteral("path"), QStringLiteral("/Users/someone/Secret.wav"));
    line.insert(QStringLiteral("resource_id"), alias);
    // The values that follow are refused one by one. A bad detail costs only its own entry, in
    // contrast to a bad event, sequence or time, which costs the line.
    line.insert(QStringLiteral("state"), QStringLiteral("dancing"));
    line.insert(QStringLiteral("reason"), QStringLiteral("timeout"));
    line.insert(QStringLiteral("focus_kind"), QStringLiteral("PrivateSearchField"));
    // A digest in place of a version is dropped, while the dotted 14.4.1 on the next line is kept.
    line.insert(QStringLiteral("os_version"), QStringLiteral("value#") + QString(32, QLatin1Char('b')));
    line.insert(QStringLiteral("version"), QStringLiteral("14.4.1"));
    // Not a permitted category, so the key disappears; playback, used further down, is one.
    line.insert(QStringLiteral("category"), QStringLiteral("unknown"));
    line.insert(QStringLiteral("session_id"), QStringLiteral("not-a-uuid"));
    // A numeric detail has to be an integer, but its sign is not judged, so this one is kept.
    line.insert(QStringLiteral("uptime_ns"), QStringLiteral("-5"));
    line.insert(QStringLiteral("characters"), QStringLiteral("secret"));

    const auto exported = DiagnosticCatalog::exportEntry(line);
    ASSERT_TRUE(exported.has_value());
    const DiagnosticDetails expected = {
        {QStringLiteral("event"), QStringLiteral("spot_progress_hidden")},
        {QStringLiteral("sequence"), QStringLiteral("+12")},
        {QStringLiteral("time"), QStringLiteral("2024-05-01T10:00:00.250Z")},
        {QStringLiteral("schema_version"), QStringLiteral("2")},
        {QStringLiteral("duration_ms"), QStringLiteral("1250")},
        {QStringLiteral("operation_id"), QStringLiteral("6F1C8B1E-0B7A-4D0E-9C55-2D4C2E1A9B10")},
        {QStringLiteral("resource_id"), alias},
        {QStringLiteral("version"), QStringLiteral("14.4.1")},
        {QStringLiteral("uptime_ns"), QStringLiteral("-5")},
    };
    // Comparing the whole map also catches a key that should have been dropped: six entries of the
    // valid line plus resource_id, version and uptime_ns make nine.
    EXPECT_EQ(*exported, expected);

    DiagnosticDetails plain = validLine();
    // A line without a schema version counts as version 2, and the export writes that number into
    // the result.
    plain.remove(QStringLiteral("schema_version"));
    plain.insert(QStringLiteral("category"), QStringLiteral("playback"));
    // The counterpart of not-a-uuid above: a well-formed identifier passes under the same key.
    plain.insert(QStringLiteral("session_id"), QStringLiteral("6F1C8B1E-0B7A-4D0E-9C55-2D4C2E1A9B10"));
    const auto second = DiagnosticCatalog::exportEntry(plain);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->value(QStringLiteral("schema_version")), QStringLiteral("2"));
    EXPECT_EQ(second->value(QStringLiteral("category")), QStringLiteral("playback"));
    EXPECT_EQ(second->value(QStringLiteral("session_id")), plain.value(QStringLiteral("session_id")));
    // A version that is present is kept as it is, so the 2 above is a default and not a constant.
    EXPECT_EQ(DiagnosticCatalog::exportEntry(validLine())->value(QStringLiteral("schema_version")), QStringLiteral("3"));
}

TEST(DiagnosticCatalogTest, ExportOfShortcutLinesKeepsClosedValuesOnly) {
    DiagnosticDetails line = validLine();
    // Replaces the event of the valid line with another catalogued one; the two shortcut values
    // below come from closed lists too.
    line.insert(QStringLiteral("event"), QStringLiteral("shortcut_candidate"));
    line.insert(QStringLiteral("event_id"), QStringLiteral("6F1C8B1E-0B7A-4D0E-9C55-2D4C2E1A9B11"));
    line.insert(QStringLiteral("shortcut_action"), QStringLiteral("spotNewTrack"));
    line.insert(QStringLiteral("shortcut_decision"), QStringLiteral("dispatched"));
    // A permitted key does not excuse its value: free text here is dropped just like the unlisted
    // query.
    line.insert(QStringLiteral("modifier_shift"), QStringLiteral("secret text"));
    line.insert(QStringLiteral("query"), QStringLiteral("secret query"));
    const auto exported = DiagnosticCatalog::exportEntry(line);
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->value(QStringLiteral("shortcut_action")), QStringLiteral("spotNewTrack"));
    EXPECT_EQ(exported->value(QStringLiteral("shortcut_decision")), QStringLiteral("dispatched"));
    EXPECT_FALSE(exported->contains(QStringLiteral("modifier_shift")));
    EXPECT_FALSE(exported->contains(QStringLiteral("query")));
    // Iterating over the map visits its values, so this sweep would also notice the text under a
    // key not named above.
    for (const QString& value : *exported) {
        EXPECT_FALSE(value.contains(QLatin1String("secret"))) << value.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
