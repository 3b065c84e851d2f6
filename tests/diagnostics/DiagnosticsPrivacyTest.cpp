/*
 * Checks how diagnostic details are reduced before they are recorded: kept as they are,
 * normalised, replaced by a digest, or dropped, depending on the key and in some cases the event.
 * digest() underlies both the "value#" and "resource#" forms, so it is tested first and the later
 * tests build their expected values from it. sanitizedDetails() applies the rules per key,
 * sanitizedEventDetails() adds the handling of shortcut events, and resourceAlias() is limited
 * while a batch is open. That limit depends on two pieces of process-wide state, the count of
 * active batches and the alias table, which have to be restored after use.
 */
#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticsPrivacy.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <mutex>
#include <optional>

namespace lumeret {
namespace {

using Diagnostics::digest;
using Diagnostics::sanitizedDetails;

// The helpers call the real digest, so the tests fix the prefix and the exact text that is hashed,
// not the hex digits themselves. For a command this matters: the digest is taken over the value
// with its CId_ prefix still on.
QString valueDigest(const QString& text) { return QStringLiteral("value#") + digest(text); }
QString alias(const QString& text) { return QStringLiteral("resource#") + digest(text); }

// Opens batches for the length of a test and leaves the alias table empty afterwards.
class OpenBatch {
public:
    // Raising the count is enough for resourceAlias() to treat a batch as open; no DiagnosticBatch
    // object is created.
    OpenBatch() {
        std::lock_guard guard(DiagnosticBatch::activeLock());
        DiagnosticBatch::activeCount += 1;
    }
    ~OpenBatch() {
        {
            // The inner scope releases this lock before the alias lock is taken, so the two are
            // never held together here and no lock order is imposed.
            std::lock_guard guard(DiagnosticBatch::activeLock());
            DiagnosticBatch::activeCount -= 1;
        }
        std::lock_guard guard(Diagnostics::aliasLock());
        // The table outlives the test. Entries left behind would use up places among the 64 that
        // the next batch can name.
        Diagnostics::activeAliases().clear();
    }
};

// Equal text must give equal digests, since that is what lets separate lines be matched to one
// file without naming it.
TEST(DiagnosticsPrivacyTest, DigestIsKeyedHexOverTheFirst8192Characters) {
    const QString short1 = digest(QStringLiteral("/Volumes/SFX/door.wav"));
    // \A and \z anchor the whole string, so extra characters or a trailing newline would fail the
    // match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(short1).hasMatch());
    EXPECT_EQ(short1, digest(QStringLiteral("/Volumes/SFX/door.wav")));
    EXPECT_NE(short1, digest(QStringLiteral("/Volumes/SFX/door2.wav")));

    const QString longText = QString(20000, QLatin1Char('x'));
    // The two checks pin the limit from both sides: characters from 8193 on change nothing, while
    // the 8192nd still counts.
    EXPECT_EQ(digest(longText), digest(longText.left(8192)));
    EXPECT_NE(digest(longText.left(8191)), digest(longText.left(8192)));

    // Characters are grapheme clusters: "e" with a combining accent counts once.
    QString combined;
    // Each round adds two UTF-16 units but one character, so the string ends with 16384 units and
    // 8192 characters. The "tail" appended below starts at character 8193, past the limit.
    for (int i = 0; i < 8192; ++i) {
        combined += QStringLiteral("e\u0301");
    }
    EXPECT_EQ(digest(combined + QStringLiteral("tail")), digest(combined));
}

// One row of the table below: a single detail, the event it is sent with, and the outcome. The
// name is printed when the row fails. An empty event means that the rule is tried without one.
struct Rule {
    const char* name;
    std::optional<QString> event;
    QString key;
    QString value;
    std::optional<QString> expected;  // nothing: the key is dropped
};

// Keys fall into kinds, and a bad value has a different fate in each. A malformed number, flag,
// identifier or alias is dropped, while an unexpected command, focus kind, file name or device
// name is replaced by its digest, so that equal values can still be matched.
TEST(DiagnosticsPrivacyTest, EachRuleKeepsDigestsOrDropsByKeyKind) {
    // An alias may carry the full 32 hex digits or a short form of 12, as the rows show. A length
    // between them, such as 20, is refused.
    const QString hex32 = QString(32, QLatin1Char('0'));
    // Kept unchanged in its hyphenated form; the same digits without hyphens are dropped.
    const QString uuid = QStringLiteral("6f1c8b1e-0b7a-4d0e-9c55-2d4c2e1a9b10");
    // Exactly at the limit. One more alias makes the entire value disappear instead of being cut
    // to 64.
    QStringList sixtyFour;
    for (int i = 0; i < 64; ++i) {
        sixtyFour << QStringLiteral("resource#") + hex32;
    }
    const QString meta = QStringLiteral("metadata_partial");
    // Lists differ in how they treat gaps. A field list skips empty items, so "iXML,,iXML.bytes,"
    // becomes "iXML,iXML.bytes", but a channel list such as "1,,2" is dropped. One unknown field
    // also rejects its whole list. Numbers are matched as plain text: "-54" and "48000.5" pass,
    // while an exponent, a leading space or a 25th digit does not.
    const std::vector<Rule> rules = {
        {"field list of a partial metadata event", meta, QStringLiteral("lost_fields"), QStringLiteral("iXML,,iXML.bytes,"), QStringLiteral("iXML,iXML.bytes")},
        {"nine field list items", meta, QStringLiteral("lost_fields"), QStringLiteral("iXML,iXML,iXML,iXML,iXML,iXML,iXML,iXML,iXML"), std::nullopt},
        {"unknown field list item", meta, QStringLiteral("changed_fields"), QStringLiteral("iXML,bext"), std::nullopt},
        {"field list of another event", QStringLiteral("waveform_ready"), QStringLiteral("lost_fields"), QStringLiteral("iXML"), std::nullopt},
        {"short resource alias", std::nullopt, QStringLiteral("resource"), QStringLiteral("resource#0123456789ab"), QStringLiteral("resource#0123456789ab")},
        {"resource alias holding a path", std::nullopt, QStringLiteral("resource"), QStringLiteral("/tmp/a.wav"), std::nullopt},
        {"resource alias of 20 digits", std::nullopt, QStringLiteral("resource_id"), QStringLiteral("resource#") + QString(20, QLatin1Char('0')), std::nullopt},
        {"64 selection aliases", std::nullopt, QStringLiteral("selection_aliases"), sixtyFour.join(QLatin1Char(',')), sixtyFour.join(QLatin1Char(','))},
        {"65 selection aliases", std::nullopt, QStringLiteral("selection_aliases"), (sixtyFour + QStringList {sixtyFour.first()}).join(QLatin1Char(',')), std::nullopt},
        {"identifier", std::nullopt, QStringLiteral("operation_id"), uuid, uuid},
        {"identifier without hyphens", std::nullopt, QStringLiteral("event_id"), QString(uuid).remove(QLatin1Char('-')), std::nullopt},
        {"channel list", std::nullopt, QStringLiteral("channels"), QStringLiteral("1,2,?"), QStringLiteral("1,2,?")},
        {"single channel number", std::nullopt, QStringLiteral("track_channels"), QStringLiteral("6"), QStringLiteral("6")},
        {"channel list with an empty item", std::nullopt, QStringLiteral("channels"), QStringLiteral("1,,2"), std::nullopt},
        {"decimal number", std::nullopt, QStringLiteral("sample_rate"), QStringLiteral("48000.5"), QStringLiteral("48000.5")},
        {"negative code", std::nullopt, QStringLiteral("code"), QStringLiteral("-54"), QStringLiteral("-54")},
        {"exponent notation", std::nullopt, QStringLiteral("sample_rate"), QStringLiteral("4.8e4"), std::nullopt},
        {"leading space", std::nullopt, QStringLiteral("sample_rate"), QStringLiteral(" 48000"), std::nullopt},
        {"25 digits", std::nullopt, QStringLiteral("bytes"), QString(25, QLatin1Char('9')), std::nullopt},
        {"24 digits", std::nullopt, QStringLiteral("bytes"), QString(24, QLatin1Char('9')), QString(24, QLatin1Char('9'))},
        {"text in a numeric key", std::nullopt, QStringLiteral("code"), QStringLiteral("42/Secret"), std::nullopt},
        {"boolean", std::nullopt, QStringLiteral("handled"), QStringLiteral("true"), QStringLiteral("true")},
        {"whether an Apple Event spot was confirmed", std::nullopt, QStringLiteral("verified"), QStringLiteral("false"), QStringLiteral("false")},
        {"a renderer delivery step", std::nullopt, QStringLiteral("cache"), QStringLiteral("alias-uid"), QStringLiteral("alias-uid")},
        {"capitalised boolean", std::nullopt, QStringLiteral("handled"), QStringLiteral("True"), std::nullopt},
        {"command with its prefix", std::nullopt, QStringLiteral("command"), QStringLiteral("CId_GetTrackList"), QStringLiteral("GetTrackList")},
        {"unknown command", std::nullopt, QStringLiteral("command"), QStringLiteral("CId_DeleteEverything"), valueDigest(QStringLiteral("CId_DeleteEverything"))},
        {"closed value", std::nullopt, QStringLiteral("legacy_method"), QStringLiteral("ptsl"), QStringLiteral("ptsl")},
        {"value outside its set", std::nullopt, QStringLiteral("focus_kind"), QStringLiteral("PrivateSearchField"), valueDigest(QStringLiteral("PrivateSearchField"))},
        {"operating-system build", std::nullopt, QStringLiteral("os_build"), QStringLiteral("23E214"), QStringLiteral("23E214")},
        {"six-digit revision", std::nullopt, QStringLiteral("source_revision"), QStringLiteral("abcdef"), std::nullopt},
        {"seven-digit revision", std::nullopt, QStringLiteral("source_revision"), QStringLiteral("abcdef0"), QStringLiteral("abcdef0")},
        {"dotted version", std::nullopt, QStringLiteral("pro_tools_version"), QStringLiteral("2024.10.1"), QStringLiteral("2024.10.1")},
        {"overlong version", std::nullopt, QStringLiteral("version"), QStringLiteral("1.") + QString(40, QLatin1Char('1')), std::nullopt},
        {"free-text name", std::nullopt, QStringLiteral("filename"), QStringLiteral("Door Slam.wav"), valueDigest(QStringLiteral("Door Slam.wav"))},
        {"error with a code", std::nullopt, QStringLiteral("error"), QStringLiteral("Error: -43"), QStringLiteral("message#") + digest(QStringLiteral("Error: -43")) + QStringLiteral(" code=-43")},
        {"error without markers", std::nullopt, QStringLiteral("failure_message"), QStringLiteral("It broke"), QStringLiteral("message#") + digest(QStringLiteral("It broke"))},
        {"output with errno and a name", std::nullopt, QStringLiteral("output"), QStringLiteral("open failed errno: 13 (eacces)"), QStringLiteral("message#") + digest(QStringLiteral("open failed errno: 13 (eacces)")) + QStringLiteral(" code=13,EACCES")},
        {"four coded matches", std::nullopt, QStringLiteral("bridge_output"), QStringLiteral("code=1 code=2 status: 3 error#4 ENOENT EPERM"),
         QStringLiteral("message#") + digest(QStringLiteral("code=1 code=2 status: 3 error#4 ENOENT EPERM")) + QStringLiteral(" code=1,code=2,code=3,EPERM,ENOENT")},
        {"unlisted key", std::nullopt, QStringLiteral("characters"), QStringLiteral("secret"), std::nullopt},
        {"sound server device name", std::nullopt, QStringLiteral("audio_output"), QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo"), QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo")},
        {"no sound output", std::nullopt, QStringLiteral("audio_output"), QStringLiteral("none"), QStringLiteral("none")},
        {"headset name with its hardware address", std::nullopt, QStringLiteral("audio_output"), QStringLiteral("bluez_sink.00_1A_7D_DA_71_13.a2dp_sink"), valueDigest(QStringLiteral("bluez_sink.00_1A_7D_DA_71_13.a2dp_sink"))},
        {"device named in words", std::nullopt, QStringLiteral("audio_output"), QStringLiteral("Anna's Headphones"), valueDigest(QStringLiteral("Anna's Headphones"))},
        {"sound server", std::nullopt, QStringLiteral("audio_backend"), QStringLiteral("pipewire"), QStringLiteral("pipewire")},
        {"sound server version", std::nullopt, QStringLiteral("audio_backend_version"), QStringLiteral("0.3.65"), QStringLiteral("0.3.65")},
    };
    // Every row is tried even after one fails, because the checks below are not fatal.
    for (const Rule& rule : rules) {
        // The event matters for field lists: lost_fields holding "iXML" is kept for
        // metadata_partial and dropped for waveform_ready.
        const DiagnosticDetails result = sanitizedDetails({{rule.key, rule.value}}, rule.event);
        if (rule.expected) {
            // Free error text is reduced to a digest plus the codes found in it. "open failed
            // errno: 13 (eacces)" ends in " code=13,EACCES", with the name in capitals. In the row
            // with four numbered markers the 4 is left out, and the names follow the numbers with
            // EPERM before ENOENT, not in the order of the text.
            EXPECT_EQ(result.value(rule.key), *rule.expected) << rule.name;
        } else {
            // Asks for the key itself, because a dropped detail must leave no entry at all, not
            // even an empty one.
            EXPECT_FALSE(result.contains(rule.key)) << rule.name;
        }
    }
}

// A path, track or library name yields an additional alias key, named after the key it came from:
// source_path gives source_resource_id, and plain path gives resource_id.
TEST(DiagnosticsPrivacyTest, RawResourceKeysBecomeAliasesBesideTheirDigests) {
    const QString path = QStringLiteral("/Volumes/SFX/Door Slam.wav");
    const DiagnosticDetails result = sanitizedDetails({
        {QStringLiteral("path"), path},
        {QStringLiteral("source_path"), QStringLiteral("/tmp/source.wav")},
        {QStringLiteral("track_id"), QStringLiteral("T-1")},
        {QStringLiteral("library"), QStringLiteral("Main Library")},
        {QStringLiteral("output_path"), QStringLiteral("/tmp/out.wav")},
        {QStringLiteral("output_resource_id"), QStringLiteral("not an alias")},
    });
    // Both entries carry the same digest and differ in prefix: "value#" under the original key,
    // "resource#" under the alias key.
    EXPECT_EQ(result.value(QStringLiteral("path")), valueDigest(path));
    EXPECT_EQ(result.value(QStringLiteral("resource_id")), alias(path));
    EXPECT_EQ(result.value(QStringLiteral("source_resource_id")), alias(QStringLiteral("/tmp/source.wav")));
    EXPECT_EQ(result.value(QStringLiteral("track_resource_id")), alias(QStringLiteral("T-1")));
    EXPECT_EQ(result.value(QStringLiteral("library_resource_id")), alias(QStringLiteral("Main Library")));
    // A caller-supplied alias key is judged by the resource rule alone, and this one fails it.
    EXPECT_FALSE(result.contains(QStringLiteral("output_resource_id")));
    // Scans the values under every key, so the file name cannot slip through in an entry that the
    // checks above do not name.
    for (const QString& value : result) {
        EXPECT_FALSE(value.contains(QLatin1String("Door"))) << value.toStdString();
    }
}

// The same call behaves differently before, during and after a batch: the limit applies only while
// one is open.
TEST(DiagnosticsPrivacyTest, AnOpenBatchNamesAtMost64Resources) {
    EXPECT_EQ(Diagnostics::resourceAlias(QStringLiteral("/outside")), alias(QStringLiteral("/outside")));
    {
        // The scope matters: its end closes the batch and empties the table before the last check.
        OpenBatch batch;
        for (int i = 0; i < 64; ++i) {
            // Each new path takes one place in the table, so numbers 0 to 63 fill it.
            EXPECT_TRUE(Diagnostics::resourceAlias(QStringLiteral("/file/%1").arg(i)).has_value()) << i;
        }
        // The 65th distinct path gets no alias, whereas the next line asks for one that is already
        // listed and takes no new place.
        EXPECT_FALSE(Diagnostics::resourceAlias(QStringLiteral("/file/64")).has_value());
        EXPECT_EQ(Diagnostics::resourceAlias(QStringLiteral("/file/7")), alias(QStringLiteral("/file/7")));

        // With the table full, only the alias is lost. The path entry still gets its digest, which
        // needs no place in the table.
        const DiagnosticDetails result = sanitizedDetails({{QStringLiteral("path"), QStringLiteral("/file/65")}});
        EXPECT_FALSE(result.contains(QStringLiteral("resource_id")));
        EXPECT_EQ(result.value(QStringLiteral("path")), valueDigest(QStringLiteral("/file/65")));
    }
    // The path refused inside the batch is named again once the batch is gone, so a refusal is not
    // remembered.
    EXPECT_EQ(Diagnostics::resourceAlias(QStringLiteral("/file/64")), alias(QStringLiteral("/file/64")));
}

// Under shortcut_key the command key can hold a shortcut action or a real command, and only the
// action is moved.
TEST(DiagnosticsPrivacyTest, ShortcutKeyMovesAShortcutCommandToItsOwnKey) {
    const DiagnosticDetails moved = Diagnostics::sanitizedEventDetails(
        QStringLiteral("shortcut_key"), {{QStringLiteral("command"), QStringLiteral("spotNewTrack")},
                                         {QStringLiteral("handled"), QStringLiteral("true")},
                                         {QStringLiteral("characters"), QStringLiteral("s")}});
    // Comparing the complete details also proves that the old command entry is gone and that
    // "characters", an unlisted key holding the typed letter, was dropped.
    EXPECT_EQ(moved, (DiagnosticDetails {{QStringLiteral("shortcut_action"), QStringLiteral("spotNewTrack")},
                                         {QStringLiteral("handled"), QStringLiteral("true")}}));

    // A known command stays under its own key even for a shortcut event and only loses its CId_
    // prefix, so "CId_Spot" becomes "Spot".
    const DiagnosticDetails kept = Diagnostics::sanitizedEventDetails(
        QStringLiteral("shortcut_key"), {{QStringLiteral("command"), QStringLiteral("CId_Spot")}});
    EXPECT_EQ(kept, (DiagnosticDetails {{QStringLiteral("command"), QStringLiteral("Spot")}}));

    // For another event the action name is not moved. It is judged as a command, is not a known
    // one, and so ends as a digest.
    const DiagnosticDetails otherEvent = Diagnostics::sanitizedEventDetails(
        QStringLiteral("spot_requested"), {{QStringLiteral("command"), QStringLiteral("spotNewTrack")}});
    EXPECT_EQ(otherEvent.value(QStringLiteral("command")), valueDigest(QStringLiteral("spotNewTrack")));
}

}  // namespace
}  // namespace lumeret
