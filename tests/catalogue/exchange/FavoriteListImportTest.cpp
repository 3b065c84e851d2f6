/*
 * Checks reading and writing of favorite list files in JSON, from raw bytes to a list stored in a
 * database. The fixture writes bytes to a file and reads them back through FavoriteListImport, so
 * the tests cover file access and decoding together. Refusals are expected at several points: the
 * kind of file, its size, the JSON and its types, the format version, the name, and each path. The
 * last tests send a list through write and read and expect the same paths in the same order.
 */
#include "ExchangeFixtures.h"

#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/exchange/FavoriteListImport.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// 64 × 1024 × 1024 bytes, that is 64 MiB.
constexpr qint64 applicationLimit = 67108864;

// The fixture object is created anew for each test, and with it the private folder, so files do
// not carry over between tests.
class FavoriteListImportTest : public ::testing::Test {
protected:
    // Repeated calls in one test replace the same file, since writeBytes truncates it.
    QString write(const QByteArray& bytes) {
        const QString path = temp.file("list.lumeretfavorites.json");
        writeBytes(path, bytes);
        return path;
    }
    // The limit can be lowered by a test, which allows the size boundary to be checked with a few
    // bytes.
    FavoriteListArchive read(const QByteArray& bytes, qint64 limit = applicationLimit) {
        return FavoriteListImport::read(write(bytes), limit);
    }

    PrivateTemp temp;
};

// Five paths become three. The third repeats the first, and the fourth,
// "/Elsewhere/explicit-relink.wav/", matches the second once doubled and trailing slashes are
// gone, so duplicates are found after normalizing. The first occurrence keeps its place. The name
// keeps its leading spaces, and the unknown key "extra" is ignored, as is the order of the keys.
TEST_F(FavoriteListImportTest, ReadsNormalizesAndDeduplicatesPaths) {
    const FavoriteListArchive archive = read(
        R"({"paths":["/Volumes/Offline/Baño.wav","/Elsewhere//explicit-relink.wav","/Volumes/Offline/Baño.wav",)"
        R"("/Elsewhere/explicit-relink.wav/","/c.wav"],"name":"  Sound list","formatVersion":1,"extra":{"x":[1]}})");
    EXPECT_EQ(archive.formatVersion, 1);
    EXPECT_EQ(archive.name, QStringLiteral("  Sound list"));
    EXPECT_EQ(archive.paths, (QStringList{QStringLiteral("/Volumes/Offline/Baño.wav"),
                                          QStringLiteral("/Elsewhere/explicit-relink.wav"), QStringLiteral("/c.wav")}));
    // A whole number written as 1.0 is accepted as version 1, and both an empty name and an empty
    // list are valid.
    EXPECT_EQ(read(R"({"formatVersion":1.0,"name":"","paths":[]})").name, QString());
}

// The kinds differ by what is wrong: a key that is absent, a null where a value is needed, a value
// of another type, or data that cannot be used at all. The index counts from zero, so 3 after "/a"
// and "/b" is reported at 2. A version of 1.5 or 1e300 is a number, hence corrupted data and not a
// type mismatch, while true does not pass as 1. Broken text names no field.
TEST_F(FavoriteListImportTest, DecodingErrorsNameTheirKindFieldAndIndex) {
    const struct {
        QByteArray json;
        QMap<QString, QString> fields;
    } cases[] = {
        {"", {{"decoding_kind", "data_corrupted"}}},
        {"{malformed", {{"decoding_kind", "data_corrupted"}}},
        {"[1,2]", {{"decoding_kind", "type_mismatch"}}},
        {R"({"formatVersion":1,"name":"x"})", {{"decoding_kind", "key_not_found"}, {"json_field", "paths"}}},
        {R"({"name":"x","paths":[]})", {{"decoding_kind", "key_not_found"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":1,"name":"x","paths":["/a","/b",3]})",
         {{"decoding_kind", "type_mismatch"}, {"json_field", "paths"}, {"json_index", "2"}}},
        {R"({"formatVersion":1,"name":"x","paths":["/a",null]})",
         {{"decoding_kind", "value_not_found"}, {"json_field", "paths"}, {"json_index", "1"}}},
        {R"({"formatVersion":"1","name":"x","paths":[]})", {{"decoding_kind", "type_mismatch"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":true,"name":"x","paths":[]})", {{"decoding_kind", "type_mismatch"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":null,"name":"x","paths":[]})", {{"decoding_kind", "value_not_found"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":1.5,"name":"x","paths":[]})", {{"decoding_kind", "data_corrupted"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":1e300,"name":"x","paths":[]})", {{"decoding_kind", "data_corrupted"}, {"json_field", "formatVersion"}}},
        {R"({"formatVersion":1,"name":7,"paths":[]})", {{"decoding_kind", "type_mismatch"}, {"json_field", "name"}}},
        {R"({"formatVersion":1,"name":"x","paths":{}})", {{"decoding_kind", "type_mismatch"}, {"json_field", "paths"}}},
        {"{\"formatVersion\":1,\"name\":\"\xff\",\"paths\":[]}", {{"decoding_kind", "data_corrupted"}}},
        {QByteArray(100000, '['), {{"decoding_kind", "data_corrupted"}}},
    };
    for (const auto& item : cases) {
        // Cutting the trace to 60 bytes keeps the case of 100000 brackets readable. That case also
        // checks that deep nesting ends in an ordinary error and not in an exhausted stack.
        SCOPED_TRACE(item.json.left(60).toStdString());
        expectFailure([&] { read(item.json); }, "invalid_json", "lists", item.fields);
    }
}

// These files are well-formed JSON with the right types, so the refusal comes from the meaning of
// the values. An otherwise empty list is enough for the version and the name.
TEST_F(FavoriteListImportTest, RefusesUnsupportedVersionsBadNamesAndBadPaths) {
    expectFailure([&] { read(R"({"formatVersion":2,"name":"Future","paths":[]})"); }, "invalid_schema", "lists",
                  {{"validation_rule", "unsupported_list_version"}});
    expectFailure([&] { read(R"({"formatVersion":1,"name":"a\u0000b","paths":[]})"); }, "invalid_metadata", "lists",
                  {{"validation_rule", "invalid_list_name"}});
    for (const char* path : {"../private.wav", "relative.wav", "/a/./b.wav", "/a/../b.wav", "/a\\u0000b"}) {
        const QByteArray json = QByteArray(R"({"formatVersion":1,"name":"Bad","paths":["/ok.wav",")") + path + "\"]}";
        expectFailure([&] { read(json); }, "invalid_path", "exchange", {});
    }
}

// The limit is inclusive: the 58 bytes of this text pass with a limit of 58 and fail with 57. The
// reported count is one more than the limit, not the size of the file, so a limit of 8 gives 9.
TEST_F(FavoriteListImportTest, ReadingIsBoundedByTheLimit) {
    const QByteArray json = R"({"formatVersion":1,"name":"Sound list","paths":["/a.wav"]})";
    EXPECT_EQ(read(json, json.size()).paths, QStringList{QStringLiteral("/a.wav")});
    expectFailure([&] { read(json, json.size() - 1); }, "payload_too_large", "lists",
                  {{"validation_rule", "json_too_large"}, {"bytes", QString::number(json.size())}});
    expectFailure([&] { read(json, 8); }, "payload_too_large", "lists",
                  {{"validation_rule", "json_too_large"}, {"bytes", "9"}});

    // A sparse file one byte over the application's limit.
    const QString big = temp.file("big.json");
    writeBytes(big, "{");
    // Extending the file fills it with zeros without writing 64 MiB. The error must be about size,
    // although the content is not valid JSON either.
    std::filesystem::resize_file(big.toStdString(), applicationLimit + 1);
    expectFailure([&] { FavoriteListImport::read(big, applicationLimit); }, "payload_too_large", "lists",
                  {{"validation_rule", "json_too_large"}, {"bytes", QString::number(applicationLimit + 1)}});
}

// The three paths exist but are no regular files. A FIFO without a writer would block an ordinary
// open for reading, so a wrong order of checks shows up here as a test that hangs.
TEST_F(FavoriteListImportTest, OnlyRegularFilesAreRead) {
    const std::filesystem::path folder = temp.root() / "folder.json";
    std::filesystem::create_directory(folder);
    const std::filesystem::path fifo = temp.root() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {folder, fifo, std::filesystem::path("/dev/null")}) {
        expectFailure([&] { FavoriteListImport::read(QString::fromStdString(path.string()), applicationLimit); },
                      "invalid_schema", "lists", {{"validation_rule", "not_regular_file"}});
    }
    // An absent file is reported as a NativeError with its own code, which keeps it apart from a
    // file that exists but is refused.
    try {
        FavoriteListImport::read(temp.file("missing.json"), applicationLimit);
        ADD_FAILURE() << "read a missing file";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.code(), NativeError::fileReadNoSuchFile);
    }
}

// The longest of these paths has 37 characters, so all of them together stay near 5.5 million, far
// below the limit. The count is checked first because it gives a shorter message than two
// differing lists.
TEST_F(FavoriteListImportTest, AcceptsVeryLargeValidLists) {
    FavoriteListArchive archive{1, QStringLiteral("Large valid list"), {}};
    for (int n = 0; n < 150000; ++n) {
        archive.paths.append(QStringLiteral("/Volumes/HugeLibrary/sound-%1.wav").arg(n));
    }
    const QString path = temp.file("large.json");
    FavoriteListImport::write(archive, path);
    const FavoriteListArchive result = FavoriteListImport::read(path, applicationLimit);
    EXPECT_EQ(result.paths.size(), 150000);
    EXPECT_EQ(result.paths, archive.paths);
}

// The paths are deliberately out of alphabetical order, so sorting anywhere on the way would be
// noticed. The name contains a slash and one path a letter outside ASCII.
TEST_F(FavoriteListImportTest, ExportedListImportsAsTheSameList) {
    Database source(QStringLiteral(":memory:"));
    const FavoriteList list = FavoriteListStore(source).createFavoriteList(
        QStringLiteral("Doors / Hinges"), {QStringLiteral("/b/door.wav"), QStringLiteral("/a/ü.wav"), QStringLiteral("/c.wav")});
    const FavoriteListArchive archive{1, list.name, FavoriteListStore(source).favoritePaths(list.id)};
    const QString path = temp.file("Doors.lumeretfavorites.json");
    FavoriteListImport::write(archive, path);
    const QByteArray text = readBytes(path);
    // The order of keys, the escaped slashes and the line breaks are checked in the raw text,
    // because reading the file back would give the same list without them.
    EXPECT_LT(text.indexOf("\"formatVersion\""), text.indexOf("\"name\""));
    EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"paths\""));
    EXPECT_TRUE(text.contains(R"(\/b\/door.wav)"));
    EXPECT_TRUE(text.contains('\n'));

    const FavoriteListArchive read = FavoriteListImport::read(path, applicationLimit);
    EXPECT_EQ(read.name, list.name);
    // Each :memory: database is separate, so the destination starts without the list and can get
    // its paths only from the file.
    Database destination(QStringLiteral(":memory:"));
    const FavoriteList imported = FavoriteListStore(destination).createFavoriteList(read.name, read.paths);
    EXPECT_EQ(FavoriteListStore(destination).favoritePaths(imported.id), FavoriteListStore(source).favoritePaths(list.id));
}

}  // namespace
}  // namespace lumeret
