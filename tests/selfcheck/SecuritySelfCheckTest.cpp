// The security steps fail with their own texts when the code they check answers wrongly.
#include "FailureText.h"
#include "selfcheck/security/SecuritySelfCheck.h"
#include "selfcheck/security/SecuritySteps.h"
#include "spot/reaper/ReaperService.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

QString assertion(const char* message) { return SelfCheckError::assertion(QString::fromUtf8(message)).textForm(); }

// Builds a Lua string literal with each UTF-8 byte as a three-digit decimal, then the tail
// unescaped. For "A", byte 65, the format "\\%1" gives \065. The format "\\9%1" gives \9065, of
// which Lua reads three digits, 906, more than a byte can hold.
QString escapedBytes(const QString& text, const QString& byteFormat, const QString& tail = {}) {
    QString literal = QStringLiteral("\"");
    for (const char byte : text.toUtf8()) {
        // The cast keeps bytes from 128 up positive where char is signed: the first byte of "é"
        // must be written as 195, not -61.
        literal += byteFormat.arg(static_cast<unsigned char>(byte), 3, 10, QLatin1Char('0'));
    }
    return literal + tail + QLatin1Char('"');
}

TEST(SecuritySelfCheckTest, LuaLiteralsThatLetBytesThroughFail) {
    struct Case {
        const char* name;
        std::function<QString(const QString&)> encoder;
        QString expected;
    };
    const Case cases[] = {
        {"the real encoder", &ReaperService::luaString, QString()},
        {"bytes written as themselves", [](const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); },
         assertion("Lua serialization round-trips UTF-8 and malicious delimiters")},
        {"a raw character after the escapes",
         [](const QString& text) { return escapedBytes(text, QStringLiteral("\\%1"), QStringLiteral("]]")); },
         assertion("Lua literal contains escaped bytes only")},
        {"escapes above 255", [](const QString& text) { return escapedBytes(text, QStringLiteral("\\9%1")); },
         assertion("Lua byte encoding")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The counter is shared by the whole process, so it starts from zero for each case.
        SecuritySelfCheck::assertions = 0;
        EXPECT_EQ(failureText([&] { SecuritySelfCheck::luaAndTransfer(item.encoder); }), item.expected);
    }
    // Speaks only for the last case, because of the reset in the loop: its bad escape ends the
    // step while the counter is still 0.
    EXPECT_EQ(SecuritySelfCheck::assertions, 0);
}

TEST(SecuritySelfCheckTest, ReleaseRulesFailForAServiceWithATrailingSlash) {
    SecuritySelfCheck::assertions = 0;
    EXPECT_EQ(failureText([] { SecuritySelfCheck::releases(QUrl(QStringLiteral("https://updates.lumeret.test"))); }),
              QString());
    // Pins how many assertions a passing run counts. Adding or removing one in releases() means
    // changing this number too.
    EXPECT_EQ(SecuritySelfCheck::assertions, 19);
    EXPECT_EQ(failureText([] { SecuritySelfCheck::releases(QUrl(QStringLiteral("https://updates.lumeret.test/"))); }),
              assertion("update manifest comes from the shared Cloudflare origin"));
}

}  // namespace
}  // namespace lumeret
