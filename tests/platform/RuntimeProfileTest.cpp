/*
 * Checks how a process picks its data root and what follows from that choice: storage folders, the
 * preference file, the startup trace, and the names and service address read from a bundle's
 * information file. The decisions come from two inputs, environment variables and the main bundle,
 * and several of them are kept once made. The fixture therefore clears the variables, installs a
 * bundle with no information file and drops the kept values around each test. A test that swaps
 * the main bundle midway must reset before the new one is seen. Trace tests run on a replaceable
 * clock, so their expected text is exact.
 */
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/StartupTrace.h"
#include "platform/Storage.h"

#include "fixtures/EnvironmentGuard.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace lumeret {
namespace {

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Creates the parent folders first, because opening a file for writing does not, then replaces
// whatever the file held. A failed ASSERT returns from the function it stands in, which must
// therefore return void; it ends only this helper, so the calling test is marked as failed but
// carries on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty. Comparing with non-empty text therefore fails for a
// missing file too, but an expected empty result could not tell a missing file from an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bundle folder "<dir>/<name>/app" with the given information file (none when empty).
BundleInfo makeBundle(const fixtures::TempDir& dir, const QByteArray& info, const QString& name = "bundle") {
    const QString folder = qpath(dir.path()) + "/" + name + "/app";
    QDir().mkpath(folder);
    // With no information nothing is written, and a file left in the same folder by an earlier
    // call stays. Tests that build several bundles give each its own name, so that one case cannot
    // inherit the information of another.
    if (!info.isEmpty()) {
        writeAll(folder + "/lumeret.bundle.json", info);
    }
    return BundleInfo(folder);
}

// Gives each test a known start: no data root or trace variable, a main bundle that decides
// nothing, and no kept decisions. Tests then set the variables they need before the first call
// that reads them, since that call fixes the answer.
class RuntimeProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.unset("LUMERET_TEST_DATA_ROOT");
        environment.unset("LUMERET_STARTUP_TRACE");
        // A bundle without an information file stands in for the main one, so results do not
        // depend on where the test executable lies.
        BundleInfo::setMainForTesting(makeBundle(dir, {}, "plain"));
        RuntimeProfile::resetForTesting();
    }
    void TearDown() override {
        // Puts the clock and the main bundle back before the reset, so nothing set by this test is
        // left for a later one in the same process.
        StartupTrace::setClockForTesting({});
        BundleInfo::setMainForTesting(std::nullopt);
        RuntimeProfile::resetForTesting();
    }

    // Marks with a stand-in clock reading the given milliseconds after an arbitrary origin.
    void markAt(double milliseconds, const QString& label) {
        // The large origin shows that trace times are counted from the first mark and not from the
        // clock's zero. A mark at 1500 reads 989,154,321,000 ns, yet prints as 1500.000 after a
        // first mark at 0.
        const auto nanoseconds = static_cast<uint64_t>(milliseconds * 1e6) + 987'654'321'000ULL;
        // The reading is captured by value, because the clock function stays installed after this
        // method has returned.
        StartupTrace::setClockForTesting([nanoseconds] { return nanoseconds; });
        StartupTrace::mark(label);
    }

    fixtures::TempDir dir;
    fixtures::EnvironmentGuard environment;
};

// Passes the environment and the bundle in as arguments, so the process's own variables and kept
// root play no part. A variable that is set wins over the bundle; otherwise only a JSON true
// selects the TestProfile folder, and neither the text "true" nor the number 1 counts.
TEST_F(RuntimeProfileTest, DataRootDecision) {
    struct Case {
        std::optional<QString> environmentValue;
        QByteArray bundleInfo;
        // No value means an ordinary run without a test data root.
        std::optional<QString> expected;
    };
    // The row with the variable absent and the key true is the fifth, so its bundle is named
    // case4. The expected folder lies next to that bundle's "app" folder, not inside it.
    const Case cases[] = {
        {QStringLiteral("/data/qa root"), {}, QStringLiteral("/data/qa root")},
        {QStringLiteral("/data/qa"), R"({"LumeretSecurityTest": true})", QStringLiteral("/data/qa")},
        {QStringLiteral(""), {}, QDir::currentPath()},
        {QStringLiteral("relative/root"), {}, QDir::currentPath() + "/relative/root"},
        {std::nullopt, R"({"LumeretSecurityTest": true})", qpath(dir.path()) + "/case4/TestProfile"},
        {std::nullopt, R"({"LumeretSecurityTest": false})", std::nullopt},
        {std::nullopt, R"({"LumeretSecurityTest": "true"})", std::nullopt},
        {std::nullopt, R"({"LumeretSecurityTest": 1})", std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        QProcessEnvironment environmentValues;
        environmentValues.insert("PATH", "/usr/bin");
        if (c.environmentValue) {
            environmentValues.insert("LUMERET_TEST_DATA_ROOT", *c.environmentValue);
        }
        // The numbered name matters for the last row, which writes no information file: in a
        // shared folder it would read the one from the row before.
        const BundleInfo bundle = makeBundle(dir, c.bundleInfo, QStringLiteral("case%1").arg(index++));
        EXPECT_EQ(RuntimeProfile::resolveDataRoot(environmentValues, bundle), c.expected)
            << c.environmentValue.value_or("(absent)").toStdString() << " " << c.bundleInfo.toStdString();
    }
}

// The first call fixes the root, so changing the variable afterwards has no effect until the
// reset. This keeps all parts of one run in the same place.
TEST_F(RuntimeProfileTest, DataRootIsDecidedOncePerProcess) {
    // The path goes into the environment in the encoding Qt uses for file names.
    environment.set("LUMERET_TEST_DATA_ROOT", QFile::encodeName(qpath(dir / "first")).toStdString());
    EXPECT_EQ(RuntimeProfile::dataRoot(), qpath(dir / "first"));
    environment.set("LUMERET_TEST_DATA_ROOT", QFile::encodeName(qpath(dir / "second")).toStdString());
    EXPECT_EQ(RuntimeProfile::dataRoot(), qpath(dir / "first"));
    RuntimeProfile::resetForTesting();
    EXPECT_EQ(RuntimeProfile::dataRoot(), qpath(dir / "second"));
}

// With no root passed, the storage folders follow the process's data root. Each call also creates
// its folder, including the root above it, which this test never makes itself.
TEST_F(RuntimeProfileTest, StorageUsesTheTestDataRoot) {
    const QString root = qpath(dir / "profile root");
    environment.set("LUMERET_TEST_DATA_ROOT", QFile::encodeName(root).toStdString());
    const QString support = Storage::directory(Storage::Directory::applicationSupport);
    const QString caches = Storage::directory(Storage::Directory::caches);
    EXPECT_EQ(support, root + "/Application Support");
    EXPECT_EQ(caches, root + "/Caches");
    EXPECT_TRUE(QFileInfo(support).isDir());
    EXPECT_TRUE(QFileInfo(caches).isDir());
    // An existing folder is not an error.
    EXPECT_EQ(Storage::directory(Storage::Directory::caches), caches);
    // Tracing stays off without its variable or bundle key.
    markAt(0, "main");
    // In the trace tests "windowShown" is a mark that writes the log, so a missing file here means
    // tracing is off and not merely that the lines are still held back.
    markAt(10, "windowShown");
    EXPECT_FALSE(QFile::exists(root + "/startup-trace.log"));
}

// An explicit nullopt asks for the per-user folders. The XDG variables point these into the
// temporary directory, which keeps the test out of the real user's data.
TEST_F(RuntimeProfileTest, StorageUsesPerUserFoldersWithoutARoot) {
    environment.set("XDG_DATA_HOME", QFile::encodeName(qpath(dir / "data")).toStdString());
    environment.set("XDG_CACHE_HOME", QFile::encodeName(qpath(dir / "cache")).toStdString());
    EXPECT_EQ(Storage::directory(Storage::Directory::applicationSupport, std::nullopt), qpath(dir / "data") + "/Lumeret");
    EXPECT_EQ(Storage::directory(Storage::Directory::caches, std::nullopt), qpath(dir / "cache") + "/Lumeret");
    EXPECT_TRUE(QFileInfo(qpath(dir / "cache") + "/Lumeret").isDir());
}

// The windowed application and every check mode (whose application is named after the executable)
// share one preference file; a test profile has its own inside it.
TEST_F(RuntimeProfileTest, PreferencesLiveInTheUsersConfigurationOrInsideTheTestProfile) {
    environment.set("XDG_CONFIG_HOME", QFile::encodeName(qpath(dir / "config")).toStdString());
    // Compares as standard strings, so a failure prints readable paths.
    EXPECT_EQ(Preferences::standardFilePath(std::nullopt).toStdString(), (dir / "config/Lumeret/preferences.json").string());
    EXPECT_EQ(Preferences::standardFilePath(qpath(dir / "profile root")).toStdString(),
              (dir / "profile root/Preferences/preferences.json").string());
}

// A plain file where a folder belongs must surface as an error and must not be replaced. The outer
// error carries the file domain, and the system's EEXIST is found in the underlying one.
TEST_F(RuntimeProfileTest, StorageReportsAFileInTheWay) {
    const QString root = qpath(dir / "root");
    writeAll(root + "/Caches", "not a folder");
    try {
        Storage::directory(Storage::Directory::caches, root);
        FAIL() << "a file in the folder's place was accepted";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.domain(), NativeError::fileDomain);
        // Stops here if there is no underlying error, because the next line dereferences it.
        ASSERT_TRUE(error.underlying());
        EXPECT_EQ(error.underlying()->code(), EEXIST);
    }
    EXPECT_EQ(readAll(root + "/Caches"), "not a folder");
    // A file in place of the root itself stops every folder below it.
    writeAll(qpath(dir / "fileRoot"), "x");
    EXPECT_THROW(Storage::directory(Storage::Directory::applicationSupport, qpath(dir / "fileRoot")), NativeError);
}

// The time is right-aligned to eight characters with three decimals: 12.3456 becomes "12.346" with
// two spaces of padding, while 123456789.5 needs thirteen characters and is widened rather than
// cut. The label is copied as it is, including a percent sign and non-ASCII text.
TEST_F(RuntimeProfileTest, TraceLineFormat) {
    struct Case {
        double milliseconds;
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        {1500.0, "databaseReady", "startup 1500.000 databaseReady"},
        {0.0, "main", "startup    0.000 main"},
        {0.0004, "x", "startup    0.000 x"},
        {12.3456, "windowShown", "startup   12.346 windowShown"},
        {123456789.5, "terminateBegin", "startup 123456789.500 terminateBegin"},
        {1.0, "caf\u00e9 100%", "startup    1.000 caf\u00e9 100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartupTrace::formatLine(c.milliseconds, QString::fromUtf8(c.label)), QString::fromUtf8(c.expected));
    }
}

// Lines are held in memory and reach the log only at certain marks. The first two leave no file,
// "windowShown" writes all three, "menuReady" is held back again, and by "terminateRequested" the
// rest is in the log.
TEST_F(RuntimeProfileTest, TraceIsWrittenToTheLogAtEachMilestone) {
    // Neither folder exists yet, so writing the log has to create both.
    const QString root = qpath(dir / "trace root" / "nested");
    const QString log = root + "/startup-trace.log";
    environment.set("LUMERET_TEST_DATA_ROOT", QFile::encodeName(root).toStdString());
    environment.set("LUMERET_STARTUP_TRACE", "1");

    markAt(0, "main");
    markAt(1500, "databaseReady");
    EXPECT_FALSE(QFile::exists(log));
    markAt(2000.25, "windowShown");
    const QByteArray launch = "startup    0.000 main\n"
                              "startup 1500.000 databaseReady\n"
                              "startup 2000.250 windowShown\n";
    EXPECT_EQ(readAll(log), launch);

    markAt(2100, "menuReady");
    // The log is unchanged, which shows that a mark after the launch is not written at once.
    EXPECT_EQ(readAll(log), launch);
    markAt(3000, "audioGraphReady");
    markAt(9000, "terminateRequested");
    EXPECT_EQ(readAll(log), launch + "startup 2100.000 menuReady\n"
                                     "startup 3000.000 audioGraphReady\n"
                                     "startup 9000.000 terminateRequested\n");
    // Hidden files are listed as well, so a leftover helper file beside the log would fail the
    // test.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"startup-trace.log"});
}

// With no data root there is no log file, and each write prints the whole trace so far instead of
// just the new lines. Hence "windowShown" gives two lines, and "terminateBegin" repeats them and
// adds its own, five in all.
TEST_F(RuntimeProfileTest, TraceGoesToStandardErrorWithoutARoot) {
    environment.set("LUMERET_STARTUP_TRACE", "1");
    ::testing::internal::CaptureStderr();
    markAt(0, "main");
    markAt(250, "windowShown");
    markAt(900, "terminateBegin");
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured,
              "startup    0.000 main\n"
              "startup  250.000 windowShown\n"
              "startup    0.000 main\n"
              "startup  250.000 windowShown\n"
              "startup  900.000 terminateBegin\n");
}

// The variable has to be exactly "1"; "yes" or "1 " with a trailing space does not count. A true
// bundle key turns tracing on whatever the variable holds, as the row with "yes" and the key
// shows.
TEST_F(RuntimeProfileTest, TraceSwitch) {
    struct Case {
        std::optional<QByteArray> variable;
        QByteArray bundleInfo;
        bool enabled;
    };
    const Case cases[] = {
        {QByteArray("1"), {}, true},
        {QByteArray("yes"), {}, false},
        {QByteArray("1 "), {}, false},
        {QByteArray(""), {}, false},
        {QByteArray("yes"), R"({"LumeretSecurityTest": true})", true},
        {std::nullopt, R"({"LumeretSecurityTest": true})", true},
        {std::nullopt, R"({"LumeretSecurityTest": "yes"})", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each round has its own root, so a log from an earlier round cannot satisfy or break the
        // check. The number is read here before the next line advances it.
        const QString root = qpath(dir.path()) + QStringLiteral("/root%1").arg(index);
        BundleInfo::setMainForTesting(makeBundle(dir, c.bundleInfo, QStringLiteral("switch%1").arg(index++)));
        // Without this the trace would keep the decision made at the first mark of the previous
        // round.
        RuntimeProfile::resetForTesting();
        environment.set("LUMERET_TEST_DATA_ROOT", QFile::encodeName(root).toStdString());
        if (c.variable) {
            environment.set("LUMERET_STARTUP_TRACE", c.variable->toStdString());
        } else {
            environment.unset("LUMERET_STARTUP_TRACE");
        }
        markAt(0, "main");
        // The decision is made at the first mark and never changes.
        environment.set("LUMERET_STARTUP_TRACE", c.enabled ? "0" : "1");
        // This mark writes the log when tracing is on, so the file's existence shows which way the
        // decision went, although the variable now says the opposite.
        markAt(5, "terminateBegin");
        EXPECT_EQ(QFile::exists(root + "/startup-trace.log"), c.enabled)
            << c.variable.value_or("(absent)").toStdString() << " " << c.bundleInfo.toStdString();
    }
}

// The bundle key alone, with both variables unset, turns on the test profile and tracing together,
// and the data root, the log and the storage folders agree on one place.
TEST_F(RuntimeProfileTest, SecurityTestBundleTracesIntoTestProfileBesideTheBundle) {
    const BundleInfo bundle = makeBundle(dir, R"({"LumeretSecurityTest": true})", "qa");
    BundleInfo::setMainForTesting(bundle);
    RuntimeProfile::resetForTesting();
    const QString root = qpath(dir.path()) + "/qa/TestProfile";
    EXPECT_EQ(RuntimeProfile::dataRoot(), root);
    markAt(0, "main");
    markAt(42, "windowShown");
    EXPECT_EQ(readAll(root + "/startup-trace.log"), "startup    0.000 main\nstartup   42.000 windowShown\n");
    EXPECT_EQ(Storage::directory(Storage::Directory::applicationSupport), root + "/Application Support");
}

// The resource file is used only when a data root is given and the file holds a JSON object; an
// array, broken JSON or no file leaves the preferences as they were and raises nothing.
TEST_F(RuntimeProfileTest, TestPreferencesAreRegisteredAsDefaultsOnlyUnderATestProfile) {
    struct Case {
        std::optional<QByteArray> resource;
        bool testProfile;
        bool registered;
    };
    const Case cases[] = {
        {QByteArray(R"({"Lumeret.Speed.SearchAsYouType": false, "Lumeret.Count": 4})"), true, true},
        {QByteArray(R"({"Lumeret.Speed.SearchAsYouType": false, "Lumeret.Count": 4})"), false, false},
        {QByteArray(R"([{"Lumeret.Speed.SearchAsYouType": false}])"), true, false},
        {QByteArray("{ broken"), true, false},
        {std::nullopt, true, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const BundleInfo bundle = makeBundle(dir, {}, QStringLiteral("prefs%1").arg(index++));
        if (c.resource) {
            writeAll(bundle.resourceDirectory() + "/TestPreferences.json", *c.resource);
        }
        const QString preferencesFile = bundle.bundleDirectory() + "/preferences.json";
        Preferences preferences(preferencesFile);
        // Stored before the defaults are registered, and in conflict with the 4 in the resource,
        // so the later check for 9 shows which of the two wins.
        preferences.set("Lumeret.Count", 9);
        RuntimeProfile::configurePreferences(preferences, c.testProfile ? std::optional(qpath(dir.path())) : std::nullopt,
                                             bundle);
        // The index has already been advanced, so a failure message counts the rows from one while
        // the folder names count from zero.
        EXPECT_EQ(preferences.object("Lumeret.Speed.SearchAsYouType").has_value(), c.registered) << index;
        if (c.registered) {
            EXPECT_FALSE(preferences.boolValue("Lumeret.Speed.SearchAsYouType"));
            // A missing value could also read as false, so the stored type is checked to show that
            // a real JSON boolean arrived.
            EXPECT_EQ(preferences.object("Lumeret.Speed.SearchAsYouType")->metaType().id(), QMetaType::Bool);
        }
        // The user's own value wins, and defaults are never written.
        EXPECT_EQ(preferences.integer("Lumeret.Count"), 9);
        // A second object on the same file does not see the default, so it exists only in the
        // first object's memory.
        EXPECT_EQ(Preferences(preferencesFile).object("Lumeret.Speed.SearchAsYouType").has_value(), false);
    }
}

TEST_F(RuntimeProfileTest, AppInfoFromTheBundle) {
    struct Case {
        QByteArray info;
        QString name;
        // Empty means that the version is not checked for this row.
        QString version;
        QString compactName;
    };
    // Values of the wrong type fall back to "Lumeret" and "0.1". In the last row the name keeps
    // its tab, no-break space, thin space and newline, and only the compact name drops them.
    const Case cases[] = {
        {R"({"CFBundleName": "Lumeret Pro", "CFBundleShortVersionString": "2.4"})", "Lumeret Pro", "2.4", "LumeretPro"},
        {R"({"CFBundleName": 5, "CFBundleShortVersionString": true})", "Lumeret", "0.1", "Lumeret"},
        {"{\"CFBundleName\": \"\\tSound\\u00a0Finder\\u2009Q A\\n\"}", "\tSound\u00a0Finder\u2009Q A\n", "", "SoundFinderQA"},
    };
    int index = 0;
    for (const auto& c : cases) {
        BundleInfo::setMainForTesting(makeBundle(dir, c.info, QStringLiteral("app%1").arg(index++)));
        RuntimeProfile::resetForTesting();
        EXPECT_EQ(AppInfo::name(), c.name);
        if (!c.version.isEmpty()) {
            EXPECT_EQ(AppInfo::version(), c.version);
        }
        EXPECT_EQ(AppInfo::compactName(), c.compactName);
    }
    // Read once: a new bundle is not seen until the values are reset.
    BundleInfo::setMainForTesting(makeBundle(dir, R"({"CFBundleName": "Other"})", "other"));
    // The main bundle already says "Other", but the name from the last row is still returned
    // because no reset came in between.
    EXPECT_EQ(AppInfo::name(), "\tSound\u00a0Finder\u2009Q A\n");
}

// Removes whitespace anywhere in the text, including the no-break, ideographic and narrow no-break
// spaces and the line separator. Accented letters, underscores and the middle dot stay.
TEST_F(RuntimeProfileTest, CompactNameRemovesEveryWhitespace) {
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"Lumeret", "Lumeret"},
        {" Lu\tme\u00a0ret\u3000 \u202f\u2028\r\n", "Lumeret"},
        {"caf\u00e9_2\u00b7x", "caf\u00e9_2\u00b7x"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(AppInfo::compactName(input), expected) << input.toStdString();
    }
}

// Only http and https addresses with a host are accepted. Otherwise the address is empty and an
// error text quotes the configured value, so a caller can tell a bad address from none at all.
TEST_F(RuntimeProfileTest, ServiceURLMustBeAnAbsoluteWebAddress) {
    struct Case {
        QByteArray info;
        QString url;       // empty: not usable
        // The rejected text as configured, expected word for word inside the message.
        QString shownValue;
    };
    const Case cases[] = {
        {R"({"LumeretServiceURL": "https://support.example.test/api/"})", "https://support.example.test/api/", {}},
        {R"({"LumeretServiceURL": "http://127.0.0.1:8080"})", "http://127.0.0.1:8080", {}},
        {R"({"LumeretServiceURL": "not a url"})", {}, "not a url"},
        {R"({"LumeretServiceURL": "/relative/path"})", {}, "/relative/path"},
        {R"({"LumeretServiceURL": "ftp://files.example.test/"})", {}, "ftp://files.example.test/"},
        {R"({"LumeretServiceURL": "https://"})", {}, "https://"},
        {R"({"LumeretServiceURL": "https://exa mple.test/"})", {}, "https://exa mple.test/"},
    };
    int index = 0;
    for (const auto& c : cases) {
        BundleInfo::setMainForTesting(makeBundle(dir, c.info, QStringLiteral("url%1").arg(index++)));
        RuntimeProfile::resetForTesting();
        if (c.url.isEmpty()) {
            EXPECT_TRUE(AppInfo::serviceURL().isEmpty()) << c.info.toStdString();
            EXPECT_EQ(AppInfo::serviceURLError(),
                      "The service address \"" + c.shownValue +
                          "\" is not a valid web address. Support uploads and update checks are turned off.");
        } else {
            EXPECT_EQ(AppInfo::serviceURL(), QUrl(c.url));
            EXPECT_TRUE(AppInfo::serviceURLError().isEmpty());
        }
    }
    // No address, and a value that is not text (it falls back to the built-in one, none): no service,
    // which is nothing wrong.
    for (const QByteArray& info : {QByteArray(R"({"LumeretServiceURL": ""})"), QByteArray(R"({"LumeretServiceURL": "  "})"),
                                  QByteArray(R"({"LumeretServiceURL": 7})"), QByteArray("{}")}) {
        // The numbering goes on from the loop above, so these bundles start at url7 and do not
        // reuse a folder.
        BundleInfo::setMainForTesting(makeBundle(dir, info, QStringLiteral("url%1").arg(index++)));
        RuntimeProfile::resetForTesting();
        EXPECT_TRUE(AppInfo::serviceURL().isEmpty()) << info.toStdString();
        EXPECT_TRUE(AppInfo::serviceURLError().isEmpty()) << info.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
