/*
 * Checks when the helper is launched directly and when through /usr/bin/arch with -arm64. Small
 * headers are built byte by byte, written into a temporary folder and handed to
 * PTSLHelperLaunchPlan, whose executable and argument list are compared with the expectation. The
 * detour is expected only for a translated process and a complete universal file that lists arm64;
 * the other cases must return the helper and its arguments unchanged.
 */
#include "protools/PTSLHelperConnection.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

// The x86_64 value is the i386 value with the 0x01000000 bit added, so types must be compared as
// whole words.
constexpr uint32_t x86_64Type = 0x01000007;
constexpr uint32_t arm64Type = 0x0100000C;
constexpr uint32_t i386Type = 0x00000007;

// The word 0xCAFEBABE becomes CA FE BA BE in big order, with shifts 24, 16, 8 and 0, and BE BA FE
// CA in little order.
void appendWord(QByteArray& bytes, uint32_t word, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        bytes.append(char((word >> shift) & 0xFF));
    }
}

// An 8-byte header is followed by one record per type, 4 + 16 = 20 bytes in the 32-bit form and 4
// + 28 = 32 in the 64-bit form. Two records thus give 48 or 72 bytes. What follows the type in a
// record is zero.
QByteArray fat(bool is64, bool little, const std::vector<uint32_t>& types) {
    QByteArray bytes;
    appendWord(bytes, is64 ? 0xCAFEBABF : 0xCAFEBABE, little);
    appendWord(bytes, uint32_t(types.size()), little);
    for (const uint32_t type : types) {
        appendWord(bytes, type, little);
        bytes.append(QByteArray(is64 ? 28 : 16, '\0'));
    }
    return bytes;
}

struct LaunchCase {
    QString name;
    std::optional<QByteArray> content;  // none: no file at all
    bool translated;
    bool expectsArch;
};

std::vector<LaunchCase> launchCases() {
    std::vector<LaunchCase> cases;
    for (const bool is64 : {false, true}) {
        for (const bool little : {false, true}) {
            const QString variant = QStringLiteral("fat%1-%2").arg(is64 ? 64 : 32).arg(little ? QStringLiteral("little") : QStringLiteral("big"));
            // arm64 comes second, so a search that stopped at the first record would miss it.
            const QByteArray rosetta = fat(is64, little, {x86_64Type, arm64Type});
            cases.push_back({variant + QStringLiteral("-rosetta"), rosetta, true, true});
            cases.push_back({variant + QStringLiteral("-native"), rosetta, false, false});
            cases.push_back({variant + QStringLiteral("-without-arm"), fat(is64, little, {x86_64Type, i386Type}), true, false});
            // Here arm64 comes first and its record is whole; the missing byte is the last one of
            // the second record. The file must still be refused as incomplete.
            cases.push_back({variant + QStringLiteral("-truncated"), fat(is64, little, {arm64Type, x86_64Type}).chopped(1),
                             true, false});
        }
    }
    const QByteArray script = QByteArrayLiteral("#!/bin/sh\necho fake helper\n");
    cases.push_back({QStringLiteral("script-rosetta"), script, true, false});
    cases.push_back({QStringLiteral("script-native"), script, false, false});
    // A single-architecture file has no list to choose from, so it is launched directly although
    // its type is arm64.
    QByteArray thin;
    appendWord(thin, 0xFEEDFACF, true);
    appendWord(thin, arm64Type, true);
    thin.append(QByteArray(24, '\0'));
    cases.push_back({QStringLiteral("thin-arm64"), thin, true, false});
    cases.push_back({QStringLiteral("missing-helper"), std::nullopt, true, false});
    const QByteArray header = QByteArray::fromHex("CAFEBABE00000002");
    // The lengths stop before the first byte, inside the magic number and inside the record count.
    for (const int length : {0, 3, 7})
        cases.push_back({QStringLiteral("short-%1").arg(length), header.left(length), true, false});
    cases.push_back({QStringLiteral("zero-records"), fat(false, false, {}), true, false});
    // One arm64 and 63 x86_64 records make 64, the largest count accepted. The next case has 65
    // and is refused although each of them is arm64.
    std::vector<uint32_t> maximum {arm64Type};
    maximum.insert(maximum.end(), 63, x86_64Type);
    cases.push_back({QStringLiteral("max-records"), fat(true, true, maximum), true, true});
    cases.push_back({QStringLiteral("too-many-records"), fat(false, false, std::vector<uint32_t>(65, arm64Type)), true, false});
    // A count of 4294967295 with no records behind it: multiplied by a record size it no longer
    // fits 32 bits, so a wrapped length must not pass as present.
    cases.push_back({QStringLiteral("overflow-count"), QByteArray::fromHex("CAFEBABEFFFFFFFF"), true, false});
    return cases;
}

void writePlainly(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw SelfCheckError::assertion(QStringLiteral("could not write the launch plan fixture ") + file.errorString());
}

}  // namespace

void helperLaunchPlan() {
    // Blanks, both kinds of quotes, a dollar sign and an empty argument would be altered or lost
    // if the list were joined into a command line on the way.
    const QStringList arguments {QStringLiteral("--address"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--label"),
                                 QStringLiteral("value with spaces ' \"$HOME\""), QString()};
    const TemporaryFolder outer(QStringLiteral("mervane-launch-plan-"));
    const QString folder = outer.filePath(QStringLiteral("folder with spaces"));
    if (!QDir().mkpath(folder))
        throw SelfCheckError::assertion(QStringLiteral("could not create the launch plan folder"));
    for (const LaunchCase& entry : launchCases()) {
        const QString path = QDir(folder).filePath(entry.name);
        // The case without content leaves the path unwritten, so the plan has to cope with a
        // helper that does not exist.
        if (entry.content) writePlainly(path, *entry.content);
        const std::filesystem::path helper(QFile::encodeName(path).toStdString());
        const auto [executable, list] = PTSLHelperLaunchPlan::launch(helper, arguments, entry.translated);
        const bool matches =
            entry.expectsArch
                ? executable == std::filesystem::path("/usr/bin/arch") &&
                      list == QStringList{QStringLiteral("-arm64"), path} + arguments
                : executable == helper && list == arguments;
        expect(matches, QStringLiteral("ptslTransport: helper launch selection preserves executable/path/argument "
                                       "boundaries (%1, translated=%2)")
                            .arg(entry.name, entry.translated ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

}  // namespace lumeret::PTSLTransportSelfCheck
