/*
 * Writes one manifest text after another to the same file, reads each through the benchmarks'
 * manifest reader, and compares both the failure text and the returned paths. The table drives
 * everything: a row with an empty failure must be read, and a row with a failure text must be
 * refused with exactly that sentence.
 */
#include "FailureText.h"

#include "fixtures/TempDir.h"
#include "selfcheck/bench/BenchmarkSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Whatever the manifest holds, the benchmarks end through their own error with a sentence that names
// the problem; the JSON library's exceptions never reach the failure line.
TEST(BenchmarkManifestTest, EveryShapeOfManifestIsReadOrRefusedInWords) {
    const QString notJSON = QStringLiteral("assertion(\"the manifest is not valid JSON\")");
    // Valid JSON of the wrong shape gets its own sentence: the text 1 parses, so it is refused
    // here and not as bad JSON.
    const QString notArray = QStringLiteral("assertion(\"the manifest is not a JSON array\")");
    const struct {
        const char* name;
        QByteArray text;
        QString failure;  // empty: read
        // Refused rows leave this empty, since paths below is assigned only when the reader
        // returns.
        QStringList paths = {};
    } cases[] = {
        {"two fixtures", R"([{"path": "/a.wav", "gain": 2}, {"path": "/b.wav"}])", {}, {"/a.wav", "/b.wav"}},
        {"none", "[]", {}},
        {"not JSON", "fixtures: /a.wav", notJSON},
        {"empty file", "", notJSON},
        {"cut short", R"([{"path": "/a.wav"})", notJSON},
        {"number beyond a double", R"([{"path": "/a.wav", "gain": 1e999}])", notJSON},
        {"negative number beyond a double", R"([{"path": "/a.wav"}, -1e400])", notJSON},
        {"invalid UTF-8", "[{\"path\": \"/\xff.wav\"}]", notJSON},
        {"nested beyond reason", QByteArray(100000, '['), notJSON},
        {"object at the top", R"({"path": "/a.wav"})", notArray},
        {"number at the top", "1", notArray},
        {"entry without a path", R"([{"path": "/a.wav"}, {"file": "/b.wav"}])",
         QStringLiteral("assertion(\"manifest entry 1 has no \\\"path\\\" text\")")},
        {"path that is no text", R"([{"path": 3}])", QStringLiteral("assertion(\"manifest entry 0 has no \\\"path\\\" text\")")},
    };
    fixtures::TempDir folder("lumeret-manifest");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QString path = QString::fromStdString((folder / "manifest.json").string());
        QFile file(path);
        // All rows share one path, so each must replace the previous text whole.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(item.text);
        // Closing flushes the buffered text, so the reader finds all of it under the path.
        file.close();
        QStringList paths;
        EXPECT_EQ(failureText([&] { paths = BenchmarkSupport::manifestPaths(path); }).toStdString(),
                  item.failure.toStdString());
        EXPECT_EQ(paths.join(u'|').toStdString(), item.paths.join(u'|').toStdString());
    }
}

}  // namespace
}  // namespace lumeret
