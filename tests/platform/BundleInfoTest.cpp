/*
 * Checks how a bundle's values and resource paths are worked out from the folder it is given.
 * Built-in values come first, and a lumeret.bundle.json in that folder may override or add to
 * them, except for the benchmark flag. A file that cannot be used leaves the built-in set
 * untouched. Most tests write their files into a temporary folder before building a BundleInfo on
 * it. Two of them also change process-wide state, the current folder and the main bundle, and put
 * it back at the end.
 */
#include "platform/BundleInfo.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lumeret {
namespace {

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Creates missing parent folders, so callers can name nested paths directly. A failed ASSERT
// leaves only this helper: the calling test carries on without the file.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const char* const builtInKeys[] = {"CFBundleName", "CFBundleShortVersionString", "CFBundleVersion", "LumeretServiceURL"};

TEST(BundleInfoTest, BuiltInKeysWithoutAFile) {
    fixtures::TempDir dir;
    const BundleInfo bundle(qpath(dir.path()));
    // The four keys listed above plus LumeretSpeedTest make five, so a new built-in key means
    // changing this number.
    EXPECT_EQ(bundle.infoDictionary().size(), 5);
    for (const char* key : builtInKeys) {
        const auto value = bundle.object(key);
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(value->metaType().id(), QMetaType::QString) << key;
        // A build has no service unless it names one.
        EXPECT_EQ(value->toString().isEmpty(), std::string(key) == "LumeretServiceURL") << key;
    }
    // Only a benchmark build says it is one.
    const auto speedTest = bundle.object("LumeretSpeedTest");
    ASSERT_TRUE(speedTest);
    EXPECT_EQ(speedTest->metaType().id(), QMetaType::Bool);
    EXPECT_EQ(speedTest->toBool(), BundleInfo::speedTestBuild);
    // A key with no built-in value yields nothing at all, rather than false.
    EXPECT_FALSE(bundle.object("LumeretSecurityTest"));
    EXPECT_EQ(bundle.bundleDirectory(), qpath(dir.path()));
}

TEST(BundleInfoTest, FileOverridesAndExtendsKeepingJsonTypes) {
    fixtures::TempDir dir;
    writeAll(qpath(dir / "lumeret.bundle.json"),
             R"({"CFBundleName": "Lumeret QA", "LumeretSecurityTest": true, "Count": 3, "Ratio": 2.0,
                 "LumeretShortcutQAOutput": "/tmp/out.json", "List": [1, "a"]})");
    const BundleInfo bundle(qpath(dir.path()));
    struct Case {
        const char* key;
        int type;
        QVariant value;
    };
    // Whole numbers are expected as 64-bit integers, while 2.0 stays a double although its value
    // is whole.
    const Case cases[] = {
        {"CFBundleName", QMetaType::QString, QStringLiteral("Lumeret QA")},
        {"LumeretSecurityTest", QMetaType::Bool, true},
        {"Count", QMetaType::LongLong, qint64(3)},
        {"Ratio", QMetaType::Double, 2.0},
        {"LumeretShortcutQAOutput", QMetaType::QString, QStringLiteral("/tmp/out.json")},
        {"List", QMetaType::QVariantList, QVariantList{qint64(1), "a"}},
    };
    for (const auto& c : cases) {
        const auto value = bundle.object(c.key);
        ASSERT_TRUE(value) << c.key;
        // The type is checked separately because QVariant may call numbers of different types
        // equal: an integer 3 matches a double 3.0.
        EXPECT_EQ(value->metaType().id(), c.type) << c.key;
        EXPECT_EQ(*value, c.value) << c.key;
    }
    // Keys the file does not name keep their built-in values.
    EXPECT_EQ(bundle.object("CFBundleVersion"), BundleInfo(qpath(dir / "elsewhere")).object("CFBundleVersion"));
}

// Only the build says whether it is the benchmark variant: a file beside the program cannot.
TEST(BundleInfoTest, TheFileDoesNotDecideTheBenchmarkBuild) {
    // With both true and false tried, one of them contradicts the build whichever variant is
    // compiled. The string shows that a value of another type does not get through either.
    for (const char* json : {R"({"LumeretSpeedTest": true})", R"({"LumeretSpeedTest": false})",
                             R"({"LumeretSpeedTest": "YES"})"}) {
        fixtures::TempDir dir;
        writeAll(qpath(dir / "lumeret.bundle.json"), json);
        EXPECT_EQ(BundleInfo(qpath(dir.path())).object("LumeretSpeedTest"), QVariant(BundleInfo::speedTestBuild)) << json;
    }
}

TEST(BundleInfoTest, MalformedFileIsIgnored) {
    // In turn: JSON cut off after a key, valid JSON whose top level is an array instead of an
    // object, and an empty file.
    for (const QByteArray& bytes : {QByteArray("{\"CFBundleName\": "), QByteArray("[\"CFBundleName\"]"), QByteArray("")}) {
        fixtures::TempDir dir;
        writeAll(qpath(dir / "lumeret.bundle.json"), bytes);
        const BundleInfo bundle(qpath(dir.path()));
        // Nothing creates the "elsewhere" folder, so a bundle there holds just the built-in values
        // and serves as the reference.
        EXPECT_EQ(bundle.infoDictionary(), BundleInfo(qpath(dir / "elsewhere")).infoDictionary()) << bytes.toStdString();
    }
}

TEST(BundleInfoTest, DeeplyNestedFileIsIgnored) {
    fixtures::TempDir dir;
    // The brackets balance, so depth is the only thing wrong with this file. The name "Nested"
    // must be dropped as well, which shows that the file is refused whole and not just its deep
    // part.
    const int depth = 100'000;
    writeAll(qpath(dir / "lumeret.bundle.json"),
             "{\"CFBundleName\": \"Nested\", \"Deep\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}");
    const BundleInfo bundle(qpath(dir.path()));
    EXPECT_EQ(bundle.infoDictionary(), BundleInfo(qpath(dir / "elsewhere")).infoDictionary());
}

// An installation's layout: the program in <prefix>/bin, what it reads in <prefix>/share. Nothing else
// is looked at: not a "resources" folder beside the program, not the current folder.
TEST(BundleInfoTest, ResourcesAndIconsAreFoundInShareBesideTheProgramsFolder) {
    fixtures::TempDir dir;
    const QString prefix = qpath(dir / "prefix");
    writeAll(prefix + "/share/lumeret/legal/EULA.txt", "installed");
    // This and the next file are decoys: both hold a Privacy.txt in places that must not be
    // searched, so the lookup below has to come back empty.
    writeAll(prefix + "/bin/resources/legal/Privacy.txt", "beside the program");
    writeAll(qpath(dir / "legal/Privacy.txt"), "current folder");
    QDir().mkpath(prefix + "/share/lumeret/Fonts");
    const QString previous = QDir::currentPath();
    // The second decoy counts only while the temporary folder is the current one.
    ASSERT_TRUE(QDir::setCurrent(qpath(dir.path())));
    const BundleInfo bundle(prefix + "/bin");
    EXPECT_EQ(bundle.resourceDirectory(), prefix + "/share/lumeret");
    EXPECT_EQ(bundle.resourcePath("legal/EULA.txt"), prefix + "/share/lumeret/legal/EULA.txt");
    EXPECT_EQ(bundle.resourcePath("legal/Privacy.txt"), QString());
    EXPECT_EQ(bundle.resourcePath("Missing.txt"), QString());
    // A folder is not a resource file.
    EXPECT_EQ(bundle.resourcePath("Fonts"), QString());
    // The test never creates this folder, so the path is returned without a check that it exists.
    EXPECT_EQ(bundle.iconThemeDirectory(), prefix + "/share/icons/hicolor");
    // The current folder belongs to the whole process and must be restored before the temporary
    // one goes away. The checks in between are EXPECTs, so a failing one still reaches this line.
    QDir::setCurrent(previous);
}

TEST(BundleInfoTest, MainIsTheExecutablesFolderUnlessReplacedForTests) {
    EXPECT_EQ(BundleInfo::executableDirectory(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(BundleInfo::main().bundleDirectory(), BundleInfo::executableDirectory());

    fixtures::TempDir dir;
    writeAll(qpath(dir / "lumeret.bundle.json"), R"({"CFBundleName": "Replacement"})");
    BundleInfo::setMainForTesting(BundleInfo(qpath(dir.path())));
    EXPECT_EQ(BundleInfo::main().object("CFBundleName"), QVariant("Replacement"));
    // Passing nullopt removes the replacement. Without it, later tests in the same process would
    // still see a bundle on a deleted folder.
    BundleInfo::setMainForTesting(std::nullopt);
    EXPECT_EQ(BundleInfo::main().bundleDirectory(), BundleInfo::executableDirectory());
}

}  // namespace
}  // namespace lumeret
