/*
 * Checks Preferences, a typed key-value store kept as a JSON object in a file. A read looks at the
 * volatile values first, then the stored ones, then the registered defaults, and the stored layer
 * is what reaches the file. Writing happens behind the caller, so a test looks at the file after
 * flush() has returned true or after the instance has been destroyed, often through a second
 * instance on the same path. Files that cannot be used are moved aside under a new name. The last
 * group of tests watches the folder itself to count writes and to catch changes made during one.
 */
#include "platform/Preferences.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace lumeret {
namespace {

// The name may hold a subfolder, as in "config/preferences.json"; nothing is created here.
QString pathIn(const fixtures::TempDir& dir, const QString& name) {
    return QDir(QString::fromStdString(dir.path().string())).filePath(name);
}

// A file that cannot be opened gives the same empty result as an empty file, so an empty answer
// alone does not tell the two apart.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The file is closed when the function returns, so the bytes are in place before a Preferences
// opens the path. A failed ASSERT leaves this helper but not the test that called it.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing value counts as UnknownType, so that one comparison covers both the presence and the
// type.
int typeOf(const std::optional<QVariant>& value) {
    return value ? value->metaType().id() : QMetaType::UnknownType;
}

TEST(PreferencesTest, TypedValuesRoundTripThroughTheFile) {
    fixtures::TempDir dir;
    // The config folder does not exist yet, so the first write also has to create it.
    const QString path = pathIn(dir, "config/preferences.json");
    const QDateTime date(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC);
    // The length is given because a C string would end at the leading zero byte: two raw bytes and
    // the ten characters of {"$bytes"} make 12. The 0xff is not valid UTF-8, so these bytes could
    // not be stored as a plain JSON string.
    const QByteArray bytes("\x00\xff{\"$bytes\"}", 12);
    // Uses the tag name "$bytes" as an ordinary key beside another one; the map must come back as
    // a map with its string untouched.
    const QVariantMap nested{
        {"list", QVariantList{qint64(1), 2.0, "two", QVariantList{}, QVariantMap{}}},
        {"$bytes", "not really bytes"},
    };
    {
        Preferences preferences(path);
        preferences.set("Lumeret.Bool", true);
        // This is -(2^53 + 1), which a double cannot hold: a detour through one would give back
        // -9007199254740992.
        preferences.set("Lumeret.Int", qint64(-9007199254740993));
        preferences.set("Lumeret.SmallInt", 7);  // int becomes qint64
        preferences.set("Lumeret.Double", 3.0);
        preferences.set("Lumeret.Tiny", 5e-05);
        preferences.set("Lumeret.String", QStringLiteral("caf\u00e9 / \"x\""));
        preferences.set("Lumeret.Bytes", bytes);
        preferences.set("Lumeret.Date", date);
        preferences.set("Lumeret.Nested", nested);
        preferences.set("Lumeret.Strings", QStringList{"a", "b"});
        // Looks just like the stored form of a date, so the writer has to mark it in some way for
        // the reader to return a map and not a QDateTime.
        preferences.set("Lumeret.TaggedLookalike", QVariantMap{{"$date", "2024-01-01T00:00:00.000Z"}});
    }
    // The first instance was destroyed at the brace above without a flush, so its destructor must
    // have finished the write by now.
    Preferences reread(path);
    struct Case {
        const char* key;
        int type;
        QVariant expected;
    };
    // The type is checked apart from the value because some types change on the way: an int comes
    // back as qint64 and a QStringList as a QVariantList. Comparing the variants alone could hide
    // that, since QVariant converts between numeric types when it compares.
    const Case cases[] = {
        {"Lumeret.Bool", QMetaType::Bool, true},
        {"Lumeret.Int", QMetaType::LongLong, qint64(-9007199254740993)},
        {"Lumeret.SmallInt", QMetaType::LongLong, qint64(7)},
        {"Lumeret.Double", QMetaType::Double, 3.0},
        {"Lumeret.Tiny", QMetaType::Double, 5e-05},
        {"Lumeret.String", QMetaType::QString, QStringLiteral("caf\u00e9 / \"x\"")},
        {"Lumeret.Bytes", QMetaType::QByteArray, bytes},
        {"Lumeret.Date", QMetaType::QDateTime, date},
        {"Lumeret.Strings", QMetaType::QVariantList, QVariantList{"a", "b"}},
        {"Lumeret.TaggedLookalike", QMetaType::QVariantMap, QVariantMap{{"$date", "2024-01-01T00:00:00.000Z"}}},
    };
    for (const auto& c : cases) {
        const auto value = reread.object(c.key);
        ASSERT_TRUE(value) << c.key;
        EXPECT_EQ(value->metaType().id(), c.type) << c.key;
        EXPECT_EQ(*value, c.expected) << c.key;
    }
    const QVariantMap readNested = reread.object("Lumeret.Nested")->toMap();
    EXPECT_EQ(readNested.value("$bytes").metaType().id(), QMetaType::QString);
    const QVariantList list = readNested.value("list").toList();
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].metaType().id(), QMetaType::LongLong);
    // The 2.0 must not come back as the integer 2, although both are the same number in JSON.
    EXPECT_EQ(list[1].metaType().id(), QMetaType::Double);
    EXPECT_EQ(list[3].metaType().id(), QMetaType::QVariantList);
    EXPECT_EQ(list[4].metaType().id(), QMetaType::QVariantMap);
    EXPECT_EQ(reread.object("Lumeret.Date")->toDateTime().timeSpec(), Qt::UTC);

    // The file is a JSON object a person can read; 3.0 stays a double in the text.
    const auto document = nlohmann::json::parse(readAll(path).toStdString());
    EXPECT_TRUE(document.at("Lumeret.Double").is_number_float());
    EXPECT_TRUE(document.at("Lumeret.Int").is_number_integer());
    EXPECT_EQ(document.at("Lumeret.Date"), nlohmann::json({{"$date", "2024-02-29T23:59:58.123Z"}}));
}

// A check's override sends what production code writes through standard() to its own suite, and
// the process's own preferences answer again once it ends.
TEST(PreferencesTest, AStandardOverrideTakesTheWritesWhileItLives) {
    Preferences& own = Preferences::standard();
    // Declared before the override, so it outlives it and can still be read once the override has
    // ended.
    Preferences isolated {QString()};
    {
        const Preferences::StandardOverride override(isolated);
        EXPECT_EQ(&Preferences::standard(), &isolated);
        Preferences::standard().set(QStringLiteral("Lumeret.Test.OverrideWrite"), qint64(7));
    }
    EXPECT_EQ(&Preferences::standard(), &own);
    EXPECT_EQ(isolated.integer(QStringLiteral("Lumeret.Test.OverrideWrite")), 7);
    EXPECT_FALSE(own.object(QStringLiteral("Lumeret.Test.OverrideWrite")).has_value());
}

TEST(PreferencesTest, TypedReadsFollowThePlatformRules) {
    Preferences preferences(QString{});
    preferences.set("string", "YES");
    preferences.set("int", 3);
    preferences.set("double", -2.75);
    preferences.set("bool", true);
    struct Case {
        const char* key;
        bool boolValue;
        qint64 integer;
        double doubleValue;
        std::optional<QString> string;
    };
    // Reads do not convert between kinds: "YES" is not true, 3 is not true, true is not 1, and a
    // number gives no string. Numbers do convert among themselves, and a double read as an integer
    // is cut towards zero, so -2.75 gives -2.
    const Case cases[] = {
        {"missing", false, 0, 0.0, std::nullopt},
        {"string", false, 0, 0.0, QStringLiteral("YES")},
        {"int", false, 3, 3.0, std::nullopt},
        {"double", false, -2, -2.75, std::nullopt},
        {"bool", true, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferences.boolValue(c.key), c.boolValue) << c.key;
        EXPECT_EQ(preferences.integer(c.key), c.integer) << c.key;
        EXPECT_EQ(preferences.doubleValue(c.key), c.doubleValue) << c.key;
        EXPECT_EQ(preferences.string(c.key), c.string) << c.key;
    }
    // "Not a Bool means the default": the caller sees the stored type through object().
    EXPECT_EQ(typeOf(preferences.object("string")), QMetaType::QString);
    EXPECT_EQ(typeOf(preferences.object("missing")), QMetaType::UnknownType);
}

TEST(PreferencesTest, LayersAndWhatIsWritten) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    Preferences preferences(path);
    // Defaults live in memory and are no reason to write, so no file appears.
    preferences.registerDefaults({{"a", 1}, {"b", "default"}});
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(preferences.integer("a"), 1);

    preferences.set("a", 2);
    EXPECT_EQ(preferences.integer("a"), 2);
    // The stored 2 must not show here: volatileValue() looks at its own layer and does not fall
    // through to the others.
    EXPECT_FALSE(preferences.volatileValue("a"));
    preferences.setVolatileValue("a", 3);
    preferences.setVolatileValue("c", true);
    EXPECT_EQ(preferences.integer("a"), 3);
    EXPECT_TRUE(preferences.boolValue("c"));
    // The volatile layer alone: the stored 2 is not its.
    EXPECT_EQ(preferences.volatileValue("a"), QVariant(qint64(3)));
    EXPECT_FALSE(preferences.volatileValue("b"));

    ASSERT_TRUE(preferences.flush());
    const auto stored = nlohmann::json::parse(readAll(path).toStdString());
    // The volatile 3 hides the stored 2 from readers but does not replace it on disk. The default
    // for "b" and the volatile "c" are left out as well.
    EXPECT_EQ(stored, nlohmann::json({{"a", 2}}));

    // Uncovers the layers below: "a" falls back to the stored 2, while "c" had no other layer and
    // is gone. Removing the stored "a" next brings out its default, 1.
    preferences.clearVolatileValues();
    EXPECT_EQ(preferences.integer("a"), 2);
    EXPECT_FALSE(preferences.object("c"));
    preferences.remove("a");
    EXPECT_EQ(preferences.integer("a"), 1);
    ASSERT_TRUE(preferences.flush());
    // Removing the last stored key leaves an empty object in the file, not an empty or missing
    // file, which would be a different state for the next reader.
    EXPECT_EQ(nlohmann::json::parse(readAll(path).toStdString()), nlohmann::json::object());

    // Setting an invalid value removes the key.
    preferences.set("b", "stored");
    preferences.set("b", QVariant());
    EXPECT_EQ(preferences.string("b"), QStringLiteral("default"));
}

TEST(PreferencesTest, UnstorableValuesAreRefusedAndChangeNothing) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    Preferences preferences(path);
    preferences.set("k", 1);
    // NaN and infinity have no JSON number, 2^63 is one more than the largest qint64, an invalid
    // QDateTime has no text form and QPoint is no storable type. The list shows that the check
    // goes down into containers, where one bad element refuses the whole value.
    const QVariant refused[] = {
        std::nan(""),
        INFINITY,
        QVariant::fromValue(quint64(1) << 63),
        QDateTime(),
        QVariant::fromValue(QPoint(1, 2)),
        QVariantList{1, std::nan("")},
    };
    for (const auto& value : refused) {
        EXPECT_THROW(preferences.set("k", value), std::invalid_argument) << value.typeName();
    }
    // The value has to be checked before the old one is replaced, so the 1 survives the six
    // refused sets both in memory and in the file.
    EXPECT_EQ(preferences.integer("k"), 1);
    ASSERT_TRUE(preferences.flush());
    EXPECT_EQ(nlohmann::json::parse(readAll(path).toStdString()), nlohmann::json({{"k", 1}}));
}

TEST(PreferencesTest, ObserversHearChangesOfTheirKeyOnly) {
    Preferences preferences(QString{});
    std::vector<QString> heard;
    const int token = preferences.addObserver("watched", [&](const QString& key) {
        heard.push_back(key);
        // Observers run outside the lock, so reading here must not deadlock.
        (void)preferences.object(key);
    });
    preferences.set("other", 1);
    preferences.set("watched", 1);
    preferences.set("watched", 1);      // unchanged
    preferences.set("watched", 1.0);    // same number, other type: a change
    preferences.registerDefaults({{"watched", 5}});  // hidden by the stored value
    preferences.setVolatileValue("watched", "over");
    preferences.clearVolatileValues();
    preferences.remove("watched");      // the default shows now
    preferences.remove("watched");      // nothing stored any more
    // The five calls are the first 1, the 1.0, the volatile "over", the clearing that shows 1.0
    // again, and the removal that uncovers the default 5. What counts is whether the visible value
    // changes, not which method was called.
    EXPECT_EQ(heard.size(), 5u);
    for (const auto& key : heard) {
        EXPECT_EQ(key, "watched");
    }

    preferences.removeObserver(token);
    preferences.set("watched", 2);
    EXPECT_EQ(heard.size(), 5u);
}

TEST(PreferencesTest, ObserverMaySetAnotherKey) {
    Preferences preferences(QString{});
    // Calls set() from inside a notification raised by another set(), which would deadlock if the
    // lock were still held while observers run.
    preferences.addObserver("first", [&](const QString&) { preferences.set("second", true); });
    preferences.set("first", 1);
    EXPECT_TRUE(preferences.boolValue("second"));
}

TEST(PreferencesTest, ConcurrentWritersLoseNothing) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    {
        Preferences preferences(path);
        std::atomic<int> notifications{0};
        // Every thread writes one key of its own and reads its neighbour's, so reads and writes of
        // different threads overlap while the result stays predictable.
        for (int t = 0; t < 4; ++t) {
            preferences.addObserver(QStringLiteral("key%1").arg(t), [&](const QString&) { ++notifications; });
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&preferences, t] {
                for (int i = 1; i <= 10; ++i) {
                    preferences.set(QStringLiteral("key%1").arg(t), i);
                    (void)preferences.integer(QStringLiteral("key%1").arg((t + 1) % 4));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Four threads with ten different values make 40 changes. The count is read right after
        // the joins with no event loop pumped, so set() has to call its observers before it
        // returns.
        EXPECT_EQ(notifications.load(), 40);
    }
    Preferences reread(path);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(reread.integer(QStringLiteral("key%1").arg(t)), 10);
    }
}

TEST(PreferencesTest, CorruptFileIsMovedAsideAndDefaultsUsed) {
    // Valid JSON is not enough: an array or a bare string at the top counts as corrupt too, and so
    // do an empty file and a trailing comma.
    const QByteArray corrupt[] = {"not json {", "[1, 2]", "\"text\"", "", "{\"a\": 1,}"};
    for (const auto& bytes : corrupt) {
        SCOPED_TRACE(bytes.toStdString());
        fixtures::TempDir dir;
        const QString path = pathIn(dir, "preferences.json");
        writeAll(path, bytes);
        Preferences preferences(path);
        preferences.registerDefaults({{"Lumeret.Flag", true}});
        EXPECT_TRUE(preferences.boolValue("Lumeret.Flag"));

        const QStringList moved = QDir(QString::fromStdString(dir.path().string()))
                                      .entryList({"preferences.json.corrupt-*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(moved.size(), 1);
        // The name ends in eight digits, a dash and six digits, with no further suffix when the
        // name is free.
        EXPECT_TRUE(QRegularExpression("^preferences\\.json\\.corrupt-\\d{8}-\\d{6}$").match(moved[0]).hasMatch())
            << moved[0].toStdString();
        EXPECT_EQ(readAll(pathIn(dir, moved[0])), bytes);

        preferences.set("Lumeret.New", 1);
        ASSERT_TRUE(preferences.flush());
        EXPECT_EQ(nlohmann::json::parse(readAll(path).toStdString()), nlohmann::json({{"Lumeret.New", 1}}));
        // Checked once more because the later write must not touch the copy, which holds what the
        // user had.
        EXPECT_EQ(readAll(pathIn(dir, moved[0])), bytes);
    }
}

TEST(PreferencesTest, SecondCorruptionInTheSameSecondKeepsBothCopies) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    writeAll(path, "first broken");
    { Preferences preferences(path); }
    // The first broken file was moved away by the constructor alone, so the path is free to be
    // broken again.
    writeAll(path, "second broken");
    { Preferences preferences(path); }
    const QStringList moved = QDir(QString::fromStdString(dir.path().string()))
                                  .entryList({"preferences.json.corrupt-*"}, QDir::Files, QDir::Name);
    // Usually both land in the same second; the second copy then gets a suffix.
    ASSERT_EQ(moved.size(), 2);
    QList<QByteArray> contents{readAll(pathIn(dir, moved[0])), readAll(pathIn(dir, moved[1]))};
    // Sorted by content because the test does not care which name holds which copy, just that
    // neither replaced the other.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QList<QByteArray>{"first broken", "second broken"}));
}

TEST(PreferencesTest, UnreadableFileIsNeverOverwritten) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    // A folder in the file's place cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(path));
    Preferences preferences(path);
    // The instance still works in memory, while flush() reports that the value is not on disk. The
    // folder at the path is neither replaced nor moved aside.
    preferences.set("a", 1);
    EXPECT_EQ(preferences.integer("a"), 1);
    EXPECT_FALSE(preferences.flush());
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(PreferencesTest, DecodeDictionaryAcceptsOnlyObjects) {
    EXPECT_FALSE(Preferences::decodeDictionary("[1]"));
    EXPECT_FALSE(Preferences::decodeDictionary("nonsense"));
    // 0xff cannot occur in UTF-8, so the whole document is refused and not just this string.
    EXPECT_FALSE(Preferences::decodeDictionary("{\"a\": \"\xff\"}"));
    // Three members, three outcomes: null is dropped, "AAE=" is Base64 for the bytes 00 01 and
    // becomes a QByteArray, and "!" is not Base64.
    const auto map = Preferences::decodeDictionary(R"({"n": null, "d": {"$bytes": "AAE="}, "bad": {"$bytes": "!"}})");
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->contains("n"));
    EXPECT_EQ(map->value("d"), QByteArray("\x00\x01", 2));
    // A tag whose payload does not decode stays an ordinary dictionary.
    EXPECT_EQ(map->value("bad").metaType().id(), QMetaType::QVariantMap);
}

// {"Lumeret.Deep": [[[...]]]} or {"Lumeret.Deep": {"a": {"a": ...}}} with `depth` levels below the top.
QByteArray nestedDocument(int depth, bool objects) {
    // Opens and closes the same number of levels around a single 1: a depth of 2 with arrays gives
    // {"Lumeret.Deep": [[1]]}.
    QByteArray text = "{\"Lumeret.Deep\": ";
    for (int i = 0; i < depth; ++i) text += objects ? "{\"a\": " : "[";
    text += "1";
    for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text + "}";
}

TEST(PreferencesTest, DeeplyNestedFilesAreCorruptNotFatal) {
    struct Case {
        int depth;
        bool objects;
    };
    // The largest depths would exhaust the stack of a reader that recurses once per level. The
    // last case sits at the edge: 512 objects and the top one make 513 levels, one above the limit
    // of 512.
    for (const Case c : {Case{100'000, false}, Case{100'000, true}, Case{5'000, false}, Case{512, true}}) {
        SCOPED_TRACE(testing::Message() << c.depth << (c.objects ? " objects" : " arrays"));
        fixtures::TempDir dir;
        const QString path = pathIn(dir, "preferences.json");
        const QByteArray bytes = nestedDocument(c.depth, c.objects);
        writeAll(path, bytes);
        Preferences preferences(path);
        preferences.registerDefaults({{"Lumeret.Flag", true}});
        EXPECT_TRUE(preferences.boolValue("Lumeret.Flag"));
        // The document is refused as a whole; no shortened form of the deep value is kept.
        EXPECT_FALSE(preferences.object("Lumeret.Deep"));
        const QStringList moved = QDir(QString::fromStdString(dir.path().string()))
                                      .entryList({"preferences.json.corrupt-*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(moved.size(), 1);
        EXPECT_EQ(readAll(pathIn(dir, moved[0])), bytes);
        // What is written afterwards holds only the new value (pretty-printing the deep value grew with
        // the square of its depth).
        preferences.set("Lumeret.New", 1);
        ASSERT_TRUE(preferences.flush());
        EXPECT_EQ(nlohmann::json::parse(readAll(path).toStdString()), nlohmann::json({{"Lumeret.New", 1}}));
    }
    // The same refusal holds for a direct call, where there is no file to move aside.
    EXPECT_FALSE(Preferences::decodeDictionary(nestedDocument(100'000, false)));
}

TEST(PreferencesTest, DeepValuesAreRewrittenAtTheirOwnSize) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    QByteArray text = "{";
    for (int member = 0; member < 100; ++member) {
        if (member > 0) text += ",";
        // 511 arrays inside the top object make 512 levels, the deepest that is accepted, so the
        // file loads and is then rewritten with a hundred such values in it.
        text += "\"Lumeret.Deep" + QByteArray::number(member) + "\":" + QByteArray(511, '[') + "1" + QByteArray(511, ']');
    }
    text += "}";
    writeAll(path, text);
    Preferences preferences(path);
    ASSERT_TRUE(preferences.object("Lumeret.Deep99"));
    preferences.set("Lumeret.New", 1);
    ASSERT_TRUE(preferences.flush());
    const QByteArray written = readAll(path);
    // The 100 bytes leave room for the new member and some spacing. Indenting by even one space
    // per level would add about 260,000 bytes for each deep value, since its 511 opening and 511
    // closing brackets would each get a line.
    EXPECT_LT(written.size(), text.size() + 100);
    EXPECT_EQ(nlohmann::json::parse(written.toStdString()).size(), 101u);
}

TEST(PreferencesTest, FilesOverTheSizeLimitAreMovedAside) {
    struct Case {
        qint64 size;
        bool kept;
    };
    // The limit itself is still accepted; one byte more is not.
    for (const Case c : {Case{Preferences::maximumFileBytes, true}, Case{Preferences::maximumFileBytes + 1, false}}) {
        SCOPED_TRACE(c.size);
        fixtures::TempDir dir;
        const QString path = pathIn(dir, "preferences.json");
        const QByteArray prefix = "{\"Lumeret.Big\":\"";
        // The prefix is 16 bytes and the closing quote and brace are 2, so the filler is the
        // wanted size less 18. The file is therefore well-formed JSON, and its size is the one
        // thing that can get it refused.
        const QByteArray bytes = prefix + QByteArray(c.size - prefix.size() - 2, 'x') + "\"}";
        ASSERT_EQ(bytes.size(), c.size);
        writeAll(path, bytes);
        Preferences preferences(path);
        EXPECT_EQ(preferences.object("Lumeret.Big").has_value(), c.kept);
        const QStringList moved = QDir(QString::fromStdString(dir.path().string()))
                                      .entryList({"preferences.json.corrupt-*"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(moved.size(), c.kept ? 0 : 1);
        // The copy has the full size, so the file was moved and not cut down to the limit.
        if (!c.kept) EXPECT_EQ(QFileInfo(pathIn(dir, moved.value(0))).size(), c.size);
    }
}

TEST(PreferencesTest, NestingUpToTheLimitRoundTripsUnchanged) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    // The top object is one level, so 511 more reach the limit of 512.
    writeAll(path, nestedDocument(511, false));
    {
        Preferences preferences(path);
        ASSERT_TRUE(preferences.object("Lumeret.Deep"));
        preferences.set("Lumeret.Scale", 2.5);
        preferences.set("Lumeret.Names", QStringList{"a", "b/c"});
        // The key "$tag" begins like a type tag but is none, and it must survive a load and a
        // rewrite unchanged.
        preferences.set("Lumeret.Window", QVariantMap{{"x", 10}, {"y", QVariantList{1, 2.0}}, {"$tag", "kept"}});
    }
    const QByteArray written = readAll(path);
    ASSERT_FALSE(written.isEmpty());
    {
        Preferences preferences(path);
        // Sets and removes a key so that the contents end as they began. Whether or not this leads
        // to a write, the bytes must match, which needs the same order, spacing and number format
        // from one run to the next.
        preferences.set("Lumeret.Touch", 1);
        preferences.remove("Lumeret.Touch");
    }
    EXPECT_EQ(readAll(path), written);
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path().string())).entryList({"preferences.json.corrupt-*"}).isEmpty());
}

// What the file system tells of a folder: a write of the preferences starts with a temporary file
// made beside them and ends with that file renamed into place.
class FolderWatch {
public:
    // Non-blocking, so that seen() ends when no more events are waiting instead of hanging in
    // read(). EXPECT is used because GoogleTest's ASSERT macros contain a return and do not
    // compile in a constructor.
    explicit FolderWatch(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    struct Seen {
        int started = 0;  // temporary files made
        int renamed = 0;  // files renamed to "preferences.json"
    };
    // Everything seen since the watch began.
    Seen seen() {
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[65536];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel pads the name with zero bytes and len includes them. Building the
                // array from a C string stops at the first zero, so the comparisons below see the
                // bare name.
                const QByteArray name(event->len > 0 ? event->name : "");
                if ((event->mask & IN_CREATE) && name.startsWith(".lumeret-")) ++seen_.started;
                if ((event->mask & IN_MOVED_TO) && name == "preferences.json") ++seen_.renamed;
                // Events vary in length: the next one starts after the fixed header and the padded
                // name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

private:
    int fd_;
    // Adds up over the life of the watch, since events read once are gone from the descriptor.
    // Tests compare totals or the difference between two calls.
    Seen seen_;
};

// Parses without exceptions: a missing or broken file gives a discarded value, so the comparison
// in the test fails instead of the test being thrown out of.
nlohmann::json storedJson(const QString& path) { return nlohmann::json::parse(readAll(path).toStdString(), nullptr, false); }

// The caller is not held up by the disk: set and remove return before the file is written, and a flush
// leaves the file holding exactly what memory holds, in one write; a flush with nothing new writes
// nothing.
TEST(PreferencesWritingTest, AFlushLeavesTheFileAsMemoryHoldsIt) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    Preferences preferences(path);
    FolderWatch watch(QString::fromStdString(dir.path().string()));
    preferences.set("a", 1);
    preferences.set("b", "two");
    preferences.remove("a");
    preferences.set("c", QVariantList{1, 2.5});
    EXPECT_FALSE(preferences.object("a"));
    EXPECT_EQ(preferences.string("b"), QStringLiteral("two"));
    // Four changes have been made and memory already shows them, yet no file has been renamed into
    // place.
    EXPECT_EQ(watch.seen().renamed, 0);
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(preferences.flush());
    EXPECT_EQ(storedJson(path), nlohmann::json({{"b", "two"}, {"c", {1, 2.5}}}));
    EXPECT_EQ(watch.seen().renamed, 1);
    ASSERT_TRUE(preferences.flush());
    // Still the total of 1: the second flush had nothing new and did not write.
    EXPECT_EQ(watch.seen().renamed, 1);
    // The temporary name starts with a dot, so the listing has to ask for hidden files to notice a
    // leftover.
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path().string())).entryList({".lumeret-*"}, QDir::Hidden | QDir::Files).isEmpty());
}

// A drag sets a width at every mouse move: the file is rewritten a few times, never torn, the values
// it holds only move forward, and it ends with the last width.
TEST(PreferencesWritingTest, ABurstOfSetsIsWrittenWholeInAFewWrites) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    Preferences preferences(path);
    // Written before the reader starts, so it serves as a mark: a read that does not find it has
    // met a missing, partial or wrong file.
    preferences.set("Lumeret.Kept", "before");
    ASSERT_TRUE(preferences.flush());
    FolderWatch watch(QString::fromStdString(dir.path().string()));

    std::atomic<bool> done {false};
    std::atomic<int> torn {0};
    std::atomic<int> backwards {0};
    std::thread reader([&] {
        qint64 last = 0;
        while (!done) {
            const auto stored = Preferences::decodeDictionary(readAll(path));
            // An empty or half-written file does not decode and counts as torn, just like one that
            // lacks the mark. The loop then leaves last alone, so a torn read does not also count
            // as a step back.
            if (!stored || stored->value("Lumeret.Kept") != QStringLiteral("before")) {
                ++torn;
                continue;
            }
            // Gives 0 until the first width reaches the file, which fits the starting value of
            // last.
            const qint64 width = stored->value("Lumeret.Width").toLongLong();
            if (width < last) ++backwards;
            last = width;
        }
    });
    constexpr int sets = 100;
    for (int width = 1; width <= sets; ++width) {
        preferences.set("Lumeret.Width", width);
        EXPECT_EQ(preferences.integer("Lumeret.Width"), width);
        // Spreads the sets over at least 200 ms, long enough for writes to happen between them
        // while the reader looks on.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(preferences.flush());
    // Set after the flush, so the reader keeps watching through the last write; the join then ends
    // it before the locals it refers to go away.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(storedJson(path), nlohmann::json({{"Lumeret.Kept", "before"}, {"Lumeret.Width", sets}}));
    const int writes = watch.seen().renamed;
    EXPECT_GE(writes, 1);
    // At most 10 writes for 100 sets. The flush before the watch was made is not counted.
    EXPECT_LE(writes, sets / 10) << "a write for each set, or nearly";
}

// Values set while the file is being written go into the write after it: none is taken as written
// by a write that began before it was set.
TEST(PreferencesWritingTest, ChangesMadeWhileAWriteIsUnderWayAreWrittenAfterIt) {
    fixtures::TempDir dir;
    const QString path = pathIn(dir, "preferences.json");
    Preferences preferences(path);
    // A large value, so that each write takes a while.
    preferences.set("Lumeret.Large", QString(3'000'000, QLatin1Char('x')));
    ASSERT_TRUE(preferences.flush());
    FolderWatch watch(QString::fromStdString(dir.path().string()));
    int overlapped = 0;
    // Whether a set falls into a write is a matter of timing, so up to 20 attempts are made,
    // stopping early after three hits.
    for (int attempt = 0; attempt < 20 && overlapped < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const FolderWatch::Seen before = watch.seen();
        // Each attempt uses an even value for the first write and the next odd one for the change
        // during it: attempt 3 sets 6, then 7. Finding 6 in the file afterwards would mean the
        // later change was lost.
        preferences.set("Lumeret.Step", 2 * attempt);
        QElapsedTimer waited;
        waited.start();
        // The temporary file appearing is the sign that a write has begun; the wait gives up after
        // ten seconds.
        while (watch.seen().started == before.started && waited.elapsed() < 10000) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_GT(watch.seen().started, before.started) << "no write began";
        preferences.set("Lumeret.Step", 2 * attempt + 1);
        preferences.set("Lumeret.Other", attempt);
        // Not renamed into place yet: the sets came while the write was under way.
        if (watch.seen().renamed == before.renamed) ++overlapped;
        EXPECT_EQ(preferences.integer("Lumeret.Step"), 2 * attempt + 1);
        // Waiting for the write already under way is not enough here: flush() must also see to a
        // write that includes the two new values.
        ASSERT_TRUE(preferences.flush());
        const nlohmann::json stored = storedJson(path);
        // The default -1 is no value the test stores, so a missing key cannot pass for a stored
        // one.
        EXPECT_EQ(stored.value("Lumeret.Step", -1), 2 * attempt + 1);
        EXPECT_EQ(stored.value("Lumeret.Other", -1), attempt);
        EXPECT_EQ(stored.value("Lumeret.Large", std::string()).size(), 3'000'000u);
    }
    // Without one overlap the checks above would have passed without testing what this is about.
    EXPECT_GE(overlapped, 1) << "no set ever came while a write was under way";
}

// A write that fails (a file stands where the folder should be) loses nothing: the values stay for the
// run, the flush says the file does not hold them, and once the way is clear the next flush writes
// them all.
TEST(PreferencesWritingTest, AWriteThatFailsKeepsTheValuesAndIsTriedAgain) {
    fixtures::TempDir dir;
    // The folder part of the path is a regular file, so neither the folder nor a temporary file in
    // it can be made.
    const QString blocker = pathIn(dir, "Preferences");
    writeAll(blocker, "a file where the folder should be");
    const QString path = blocker + QStringLiteral("/preferences.json");
    Preferences preferences(path);
    preferences.set("Lumeret.Width", 300);
    preferences.set("Lumeret.Name", "kept");
    EXPECT_FALSE(preferences.flush());
    EXPECT_EQ(preferences.integer("Lumeret.Width"), 300);
    EXPECT_EQ(preferences.string("Lumeret.Name"), QStringLiteral("kept"));
    EXPECT_EQ(readAll(blocker), "a file where the folder should be");

    ASSERT_TRUE(QFile::remove(blocker));
    // Nothing was set since the failed flush, so success here shows that the changes were still
    // marked as unwritten. The missing folder is created on the way.
    EXPECT_TRUE(preferences.flush());
    EXPECT_EQ(storedJson(path), nlohmann::json({{"Lumeret.Name", "kept"}, {"Lumeret.Width", 300}}));
    Preferences reread(path);
    EXPECT_EQ(reread.integer("Lumeret.Width"), 300);
}

}  // namespace
}  // namespace lumeret
