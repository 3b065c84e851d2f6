/*
 * Saves support reports as ZIP archives through DiagnosticPackage and checks the result by reading
 * the archive back with libzip. The tests build a fixed report, mostly with a history snapshot or
 * its text alone, and pass save() both the reviewed and the original text; a difference between
 * the two marks the report as edited. They cover what goes into the four members, what is left out
 * after an edit or without a snapshot, and which input is refused. Refusals must leave the
 * destination as it was. The last test covers the readable listing of a saved archive.
 */
#include "SupportTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "support/DiagnosticPackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using testing::fixedReport;
using testing::makeSnapshot;

// Every member of a ZIP, in archive order, read back with libzip.
std::vector<std::pair<std::string, QByteArray>> readZip(const fs::path& path) {
    std::vector<std::pair<std::string, QByteArray>> members;
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks. An archive that fails to open gives
    // an empty list, which the tests' size checks then report.
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) return members;
    for (zip_int64_t index = 0; index < zip_get_num_entries(zip, 0); ++index) {
        zip_stat_t stat;
        zip_stat_index(zip, index, 0, &stat);
        // The buffer starts uninitialized and has the uncompressed size, so the read below has to
        // fill it whole; an empty member skips that read.
        QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
        zip_file_t* file = zip_fopen_index(zip, index, 0);
        if (stat.size > 0) zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        // The name is copied into a string here because stat.name points into memory of the
        // archive, which is gone after zip_close.
        members.emplace_back(stat.name, bytes);
    }
    zip_close(zip);
    return members;
}

nlohmann::json parse(const QByteArray& bytes) { return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd()); }

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class DiagnosticPackageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path destination() const { return fs::path(dir.path().toStdString()) / "out.zip"; }
    // Finds staging files by the ".lumeret-" in their names. QDir::Hidden is needed because names
    // that start with a dot are otherwise not listed.
    QStringList leftovers() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".lumeret-")); }
};

TEST_F(DiagnosticPackageTest, UneditedWithHistoryCarriesEverything) {
    const SupportReport report = fixedReport();
    auto snapshot = makeSnapshot("{\"event\":\"app_launch\"}\n");
    const QString text = report.text(snapshot.get(), true);
    // The same text is passed as reviewed and as original, which makes this an unedited report.
    DiagnosticPackage::save(report, snapshot.get(), text, text, true, {}, destination());

    const auto members = readZip(destination());
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "support-report.txt");
    EXPECT_EQ(members[1].first, "diagnostic.json");
    EXPECT_EQ(members[2].first, "events.jsonl");
    EXPECT_EQ(members[3].first, "manifest.json");
    EXPECT_EQ(members[0].second, text.toUtf8());
    EXPECT_EQ(members[2].second, QByteArray("{\"event\":\"app_launch\"}\n"));

    const auto diagnostic = parse(members[1].second);
    EXPECT_EQ(diagnostic["schema_version"], 3);
    EXPECT_EQ(diagnostic["edited_by_user"], false);
    EXPECT_EQ(diagnostic["history_included"], true);
    EXPECT_EQ(diagnostic["report"]["incidentID"], "6F1C2A4E-8B3D-4E5F-9A1B-2C3D4E5F6A7B");
    EXPECT_EQ(diagnostic["environment"]["pro_tools_version"], "2025.6.0");
    EXPECT_EQ(diagnostic["coverage"]["complete"], true);
    EXPECT_EQ(diagnostic["crash_summary"], nlohmann::json::object());

    const auto manifest = parse(members[3].second);
    // The manifest describes the three members before it but not itself, so the loop stops at
    // index 2, and the total is the sum of their uncompressed sizes.
    int64_t total = 0;
    for (int index = 0; index < 3; ++index) {
        const auto& entry = manifest["files"][members[index].first];
        EXPECT_EQ(entry["bytes"], members[index].second.size());
        EXPECT_EQ(QString::fromStdString(entry["sha256"]), sha(members[index].second));
        total += members[index].second.size();
    }
    EXPECT_EQ(manifest["files"].size(), 3u);
    EXPECT_EQ(manifest["uncompressed_bytes"], total);
    EXPECT_EQ(manifest["history_included"], true);
    EXPECT_EQ(manifest["coverage_complete"], true);
    EXPECT_TRUE(leftovers().isEmpty());
    // The checksum covers the bytes of the finished ZIP file, not its members, so the file is read
    // back raw for comparison.
    EXPECT_EQ(DiagnosticPackage::checksum(destination()),
              sha([&] { QFile f(QString::fromStdString(destination().string())); f.open(QIODevice::ReadOnly); return f.readAll(); }()));
}

TEST_F(DiagnosticPackageTest, EditedTextDropsHistoryAndReport) {
    const SupportReport report = fixedReport();
    auto snapshot = makeSnapshot();
    const QString text = report.text(snapshot.get(), true);
    QStringList lines = text.split(u'\n');
    // Taking out a line is an edit that save() accepts, unlike the added line in
    // RefusedTextsWriteNothingAndKeepTheDestination.
    lines.removeAt(3);
    DiagnosticPackage::save(report, snapshot.get(), lines.join(u'\n'), text, true, {}, destination());
    const auto members = readZip(destination());
    // The archive keeps its four members after an edit; events.jsonl stays in place with no
    // content.
    ASSERT_EQ(members.size(), 4u);
    // Comparing the whole object also proves that report, environment, coverage and crash summary
    // are gone, since an extra key would fail it.
    EXPECT_EQ(parse(members[1].second),
              (nlohmann::json{{"schema_version", 3}, {"edited_by_user", true}, {"history_included", false}}));
    EXPECT_TRUE(members[2].second.isEmpty());
    const auto manifest = parse(members[3].second);
    EXPECT_EQ(manifest["files"]["events.jsonl"]["bytes"], 0);
    // An empty member still gets a checksum, that of zero bytes.
    EXPECT_EQ(QString::fromStdString(manifest["files"]["events.jsonl"]["sha256"]), sha({}));
    EXPECT_EQ(manifest["coverage_complete"], false);
    EXPECT_EQ(manifest["history_included"], false);
}

TEST_F(DiagnosticPackageTest, HistoryRequestedWithoutSnapshot) {
    const SupportReport report = fixedReport();
    const QString text = report.text(nullptr, true);
    DiagnosticPackage::save(report, nullptr, text, text, true, {}, destination());
    const auto members = readZip(destination());
    const auto diagnostic = parse(members[1].second);
    // Nothing of the history is inside, so the archive does not claim it.
    EXPECT_EQ(diagnostic["history_included"], false);
    EXPECT_EQ(parse(members[3].second)["history_included"], false);
    // The two gaps look different without a snapshot: environment is there as an empty object,
    // while coverage is missing altogether.
    EXPECT_EQ(diagnostic["environment"], nlohmann::json::object());
    EXPECT_FALSE(diagnostic.contains("coverage"));
    EXPECT_TRUE(members[2].second.isEmpty());
    EXPECT_EQ(parse(members[3].second)["coverage_complete"], false);
}

TEST_F(DiagnosticPackageTest, RefusedTextsWriteNothingAndKeepTheDestination) {
    const SupportReport report = fixedReport();
    const QString text = report.text(nullptr, false);
    // The temporary stream closes at the end of the statement, so "old" is on disk before save()
    // runs.
    std::ofstream(destination()) << "old";
    // 131073 is 131072 + 1. This text is used for both sides below, so its refusal cannot come
    // from an edit.
    const QString tooLong = QString(131073, u'x');
    // The three pairs are a reviewed text with a line added, an empty one, and one that is too
    // long.
    for (const auto& [reviewed, original] : std::vector<std::pair<QString, QString>>{
             {text + QStringLiteral("\nadded"), text}, {QString(), text}, {tooLong, tooLong}}) {
        try {
            DiagnosticPackage::save(report, nullptr, reviewed, original, false, {}, destination());
            // ADD_FAILURE records the failure without leaving the loop, so the remaining pairs
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const NativeError& error) {
            EXPECT_EQ(error.code(), DiagnosticPackage::validationMissingMandatoryProperty);
        }
    }
    std::ifstream in(destination());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "old");
}

TEST_F(DiagnosticPackageTest, ReplacesAnExistingFileAndLeavesNoStagingFile) {
    const SupportReport report = fixedReport();
    const QString text = report.text(nullptr, false);
    std::ofstream(destination()) << "old";
    DiagnosticPackage::save(report, nullptr, text, text, false, {}, destination());
    // Had the old content survived, readZip could not open the file and would give no members.
    EXPECT_EQ(readZip(destination()).size(), 4u);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(DiagnosticPackageTest, ContentOverTheLimitIsRefused) {
    const SupportReport report = fixedReport();
    const QString text = report.text(nullptr, true);
    auto snapshot = makeSnapshot();
    {
        std::ofstream events(snapshot->eventsURL, std::ios::binary | std::ios::trunc);
        // Seeking past the end and writing one byte makes a file of contentLimit + 1 bytes, just
        // over the limit, without writing out all that content.
        events.seekp(DiagnosticPackage::contentLimit);
        events.put('\n');
    }
    try {
        DiagnosticPackage::save(report, snapshot.get(), text, text, true, {}, destination());
        ADD_FAILURE() << "accepted";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.code(), NativeError::fileReadTooLarge);
    }
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(DiagnosticPackageTest, CompressionOutOfTimeIsAProcessTimeout) {
    const SupportReport report = fixedReport();
    const QString text = report.text(nullptr, false);
    try {
        // A time limit of zero is used up at once, so the result does not depend on how fast the
        // machine compresses. The failure comes as a DiagnosticFailure, not the NativeError of the
        // other refusals.
        DiagnosticPackage::save(report, nullptr, text, text, false, {}, destination(), std::chrono::milliseconds(0));
        ADD_FAILURE() << "accepted";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::processTimeout);
        EXPECT_EQ(failure.area(), DiagnosticArea::support);
        EXPECT_EQ(failure.stage(), DiagnosticStage::exportStage);
    }
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(DiagnosticPackageTest, ReviewListingShowsSizesAndCutsLongMembers) {
    const SupportReport report = fixedReport();
    // A member of 131,073 bytes whose 131,072nd byte ends inside a two-byte character.
    QByteArray events(131071, 'a');
    events += "\xc3\xa9";
    auto snapshot = makeSnapshot(events);
    const QString text = report.text(snapshot.get(), true);
    DiagnosticPackage::save(report, snapshot.get(), text, text, true, {}, destination());
    const QString listing = DiagnosticPackage::reviewListing(destination());
    // The size in the heading counts UTF-8 bytes, not characters, and a blank line separates a
    // member from the next heading.
    EXPECT_TRUE(listing.startsWith(QStringLiteral("===== support-report.txt (%1 bytes) =====\n").arg(text.toUtf8().size()) + text + QStringLiteral("\n\n===== diagnostic.json (")));
    const QString eventsHeader = QStringLiteral("===== events.jsonl (131073 bytes) =====\n");
    const qsizetype at = listing.indexOf(eventsHeader);
    ASSERT_GE(at, 0);
    const QString note = QStringLiteral("\n[Preview shows the first 131072 bytes of this ZIP member; save the ZIP to inspect the rest.]");
    // The expected preview stops at 131068 bytes, 131072 - 4, so the split character and the last
    // three letters before it are left out. Taking the note's length into the slice proves that
    // the note follows directly.
    EXPECT_EQ(listing.mid(at + eventsHeader.size(), 131068 + note.size()), QString(131068, u'a') + note);
    EXPECT_TRUE(listing.contains(QStringLiteral("\n\n===== manifest.json (")));

    // The file begins with the signature of a ZIP entry but holds no archive, so a check of the
    // first bytes alone would let it through.
    std::ofstream(destination(), std::ios::trunc) << "PK\x03\x04 not a zip";
    EXPECT_THROW(DiagnosticPackage::reviewListing(destination()), NativeError);
}

}  // namespace
}  // namespace lumeret
