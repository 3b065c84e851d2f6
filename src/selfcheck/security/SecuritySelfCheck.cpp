/*
 * Runs the security suite as a fixed chain of labelled steps and contains the two that need no
 * files: Lua literals with transfer names, and the update trust rules. run() zeroes the shared
 * counter, creates one temporary folder and hands its path to the five file-based steps. Each
 * condition goes through verify(), which either adds one to the counter or throws. step() catches
 * whatever escapes and throws it again with the step's label in front, so the first failure ends
 * the run and the total is printed only when every step has passed.
 */
#include "selfcheck/security/SecuritySelfCheck.h"

#include "app/update/ReleaseManifest.h"
#include "app/update/UpdateChecker.h"
#include "platform/AppInfo.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/security/SecuritySteps.h"
#include "spot/reaper/ReaperService.h"
#include "transfer/destination/ProToolsName.h"

#include <QRegularExpression>

#include <functional>

namespace lumeret::SecuritySelfCheck {

// A plain counter without synchronisation, so verify() must stay on one thread. A step called
// outside run() adds to whatever value is already there.
qint64 assertions = 0;

namespace {

// Paths that try to end a Lua long bracket or string, with a UTF-8 letter, quotes, brackets, a line
// feed and a backslash.
const QByteArray luaPaths[] = {
    QByteArrayLiteral("/Volumes/FX/a]], 0); local injected = true; --.wav"),
    QByteArrayLiteral("/FX/Ba\xc3\xb1o 'stereo' [alt].wav"),
    QByteArrayLiteral("/FX/line\nname\\quote\".wav"),
};

// What a transfer file name may be: one plain name in its folder, printable ASCII without the
// reserved characters, not hidden, keeping its ".wav".
bool staysInItsFolder(const QString& name) {
    // The suffix test is case-sensitive, so a name ending in ".WAV" fails here.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')) ||
        !name.endsWith(QStringLiteral(".wav"))) {
        return false;
    }
    for (const QChar c : name) {
        // The loop sees UTF-16 units, so a character outside the basic plane fails on its first
        // surrogate, which is far above 0x7e. Refusing both slash and backslash is what keeps the
        // name to a single path component.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || QStringLiteral("\\/:*?\"<>|").contains(c)) {
            return false;
        }
    }
    return true;
}

// The error leaves as an assertion whatever its type was; only its text form survives, for example
// "releases: " followed by that text.
void step(const QString& label, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        throw SelfCheckError::assertion(label + SelfCheckError::textForm(std::current_exception()));
    }
}

// A fixture URL of the release step; every one must parse.
QUrl releaseURL(const QString& text) {
    // Strict mode refuses malformed text instead of repairing it, so a typo in a fixture shows up
    // here and not as an accidental refusal in the trust check.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        throw SelfCheckError::assertion(QStringLiteral("release fixture URL does not parse"));
    }
    return url;
}

}  // namespace

void verify(bool condition, const QString& message) {
    expect(condition, message);
    // Comes after expect(), which throws on a false condition, so a failed assertion is not
    // counted.
    ++assertions;
}

// Any exception counts as a refusal, so the body should hold just the call under test; an error
// from its own setup would also return true.
bool refuses(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return true;
    }
    return false;
}

IndexedAudioFile file(qint64 libraryID, const QString& path, const std::optional<QString>& filename) {
    // "/FX/a.wav" splits at index 3 into "/FX" and "a.wav". Without a slash the index is -1, and
    // both the folder and the name become the whole text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    IndexedAudioFile row = SelfCheck::catalogueRow(libraryID, path.left(slash), path.mid(slash + 1), 128, 1.0, 2,
                                                   QStringLiteral("rain ambience"));
    // Replaces the name alone, so a row can carry a filename that differs from the last component
    // of its path.
    if (filename) {
        row.filename = *filename;
    }
    row.scene = QStringLiteral("Scene 1");
    row.take = QStringLiteral("Take 2");
    row.channelNames = {QStringLiteral("L"), QStringLiteral("R")};
    return row;
}

// Decodes each literal independently of the encoder: every backslash with three decimal digits
// becomes one byte, so "/" must arrive as \047 and the two UTF-8 bytes of the accented letter as
// \195\177.
void luaAndTransfer(const std::function<QString(const QString&)>& luaString) {
    static const QRegularExpression escape(QStringLiteral("\\\\([0-9]{3})"));
    for (const QByteArray& path : luaPaths) {
        const QString literal = luaString(QString::fromUtf8(path));
        // Text too short to hold both quotes becomes empty and then fails the round trip, since
        // none of the paths is empty.
        const QString inner = literal.size() >= 2 ? literal.mid(1, literal.size() - 2) : QString();
        QByteArray decoded;
        qsizetype matches = 0;
        for (auto it = escape.globalMatch(inner); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            bool parsed = false;
            const uint value = match.captured(1).toUInt(&parsed, 10);
            // Three digits can reach 999. Without this limit, 256 would wrap to byte 0 in the
            // cast.
            if (match.capturedLength(1) == 0 || !parsed || value > 255) {
                throw SelfCheckError::assertion(QStringLiteral("Lua byte encoding"));
            }
            decoded.append(static_cast<char>(value));
            ++matches;
        }
        verify(decoded == path, QStringLiteral("Lua serialization round-trips UTF-8 and malicious delimiters"));
        // The matcher skips text between escapes, so decoding alone would not notice a stray raw
        // character. Each escape takes four characters: the third path has 24 bytes and needs
        // exactly 96 characters between the quotes.
        verify(matches * 4 == inner.toUtf8().size() && !literal.isEmpty() && literal.startsWith(QLatin1Char('"')) &&
                   literal.endsWith(QLatin1Char('"')),
               QStringLiteral("Lua literal contains escaped bytes only"));
    }
    // The same hostile paths as sources of a transfer: the copy's name never leaves its folder.
    verify(staysInItsFolder(ProToolsName::sanitizedFilename(QString::fromUtf8(luaPaths[0]))),
           QStringLiteral("transfer names keep injected Lua text inside the destination folder"));
    // The whole path goes in, so the expected text also shows that the leading folder is dropped.
    verify(ProToolsName::sanitizedFilename(QString::fromUtf8(luaPaths[1])) ==
               QStringLiteral("Bano 'stereo' [alt].wav"),
           QStringLiteral("transfer names reduce Unicode to plain ASCII and keep legal punctuation"));
    verify(staysInItsFolder(ProToolsName::sanitizedFilename(QString::fromUtf8(luaPaths[2]))),
           QStringLiteral("transfer names drop line feeds, backslashes and quotes"));
}

QUrl releaseService() {
    const QUrl configured = AppInfo::serviceURL();
    if (!configured.isEmpty()) {
        // releases() builds its URLs from the host, so an address without one cannot be tested.
        expect(!configured.host().isEmpty(), QStringLiteral("the configured service has no host"));
        return configured;
    }
    // A configured address that did not parse is a fault; a build without a service still has the rules.
    expect(AppInfo::serviceURLError().isEmpty(), QStringLiteral("the configured service address is not usable"));
    // The .test domain is reserved for testing, so this host cannot belong to a real service.
    return QUrl(QStringLiteral("https://service.lumeret.test"));
}

// Starts from a manifest that must be accepted and changes one field per case, so a refusal can be
// traced to that field. Paths are appended to the service's text, which is therefore expected
// without a trailing slash.
void releases(const QUrl& service) {
    const QString base = service.toString(QUrl::FullyEncoded);
    const QString host = service.host(QUrl::FullyEncoded);
    expect(!host.isEmpty(), QStringLiteral("the configured service has no host"));
    const QString installer = base + QStringLiteral("/downloads/lumeret-0.1-universal.dmg");
    const auto manifest = [&](const QString& releaseURLText) {
        ReleaseManifest value;
        value.schemaVersion = 1;
        value.app = QStringLiteral("Lumeret");
        value.latestVersion = QStringLiteral("0.1");
        value.releaseURL = releaseURL(releaseURLText);
        return value;
    };
    const auto trusted = [&](const ReleaseManifest& value) { return UpdateChecker::isTrusted(value, service); };

    verify(UpdateChecker::manifestURL(service).toString(QUrl::FullyEncoded) == base + QStringLiteral("/latest.json"),
           QStringLiteral("update manifest comes from the shared Cloudflare origin"));
    verify(trusted(manifest(installer)), QStringLiteral("official Cloudflare installer is allowed"));
    const QString path = QStringLiteral("/downloads/lumeret-0.1-universal.dmg");
    // Covers another host with and without the right path, plain http, an explicit port even
    // though 443 is the https default, user information, a query, a fragment, another version, an
    // encoded slash, a trailing slash and another file name.
    for (const QString& untrusted : {
             QStringLiteral("https://releases.example.net/lumeret/releases/tag/v0.1"),
             QStringLiteral("https://releases.example.net") + path,
             QStringLiteral("http://") + host + path,
             QStringLiteral("https://") + host + QStringLiteral(":443") + path,
             QStringLiteral("https://user@") + host + path,
             installer + QStringLiteral("?redirect=other"),
             installer + QStringLiteral("#other"),
             base + QStringLiteral("/downloads/lumeret-0.2-universal.dmg"),
             base + QStringLiteral("/downloads%2Flumeret-0.1-universal.dmg"),
             installer + QLatin1Char('/'),
             base + QStringLiteral("/untrusted.dmg"),
         }) {
        verify(!trusted(manifest(untrusted)), QStringLiteral("untrusted release URL rejected"));
    }
    ReleaseManifest otherApp = manifest(installer);
    otherApp.app = QStringLiteral("Other app");
    verify(!trusted(otherApp), QStringLiteral("manifest must identify the current product"));
    ReleaseManifest schema = manifest(installer);
    schema.schemaVersion = 2;
    verify(!trusted(schema), QStringLiteral("unknown update schema is rejected"));
    // The URL still names 0.1, so the two no longer agree; the 0.2 URL above is the same mismatch
    // from the other side.
    ReleaseManifest prefixed = manifest(installer);
    prefixed.latestVersion = QStringLiteral("v0.1");
    verify(!trusted(prefixed), QStringLiteral("manifest version must match its canonical installer path"));
    verify(UpdateChecker::isNewer(QStringLiteral("0.2"), QStringLiteral("0.1")) &&
               !UpdateChecker::isNewer(QStringLiteral("0.1"), QStringLiteral("0.1")),
           QStringLiteral("new product starts its independent version sequence"));
    // Components must compare as numbers: 10 is greater than 9, while as text "0.10" would sort
    // before "0.9".
    verify(UpdateChecker::isNewer(QStringLiteral("0.10"), QStringLiteral("0.9")),
           QStringLiteral("legacy notification version is newer than the previous product"));
    // The first component has far more digits than the 19 a signed 64-bit integer can hold; it
    // must not count as newer.
    verify(!UpdateChecker::isNewer(QStringLiteral("999999999999999999999999999999.9"), QStringLiteral("0.9")),
           QStringLiteral("overflowing version components are rejected"));
}

void run() {
    assertions = 0;
    // The file-based steps share this folder, so whatever an earlier one leaves behind is still
    // there for the later ones.
    const TemporaryFolder root(QStringLiteral("lumeret-security-tests-"));
    const QString path = root.path();
    step(QStringLiteral("luaAndTransfer: "), [] { luaAndTransfer(&ReaperService::luaString); });
    // releaseService() is called inside the lambda so that its own failure also carries the
    // "releases: " label.
    step(QStringLiteral("releases: "), [] { releases(releaseService()); });
    step(QStringLiteral("portabilityAndPaths: "), [&] { portabilityAndPaths(path); });
    step(QStringLiteral("detachedWALArchive: "), [&] { detachedWALArchive(path); });
    step(QStringLiteral("hostileSchemas: "), [&] { hostileSchemas(path); });
    step(QStringLiteral("jsonLists: "), [&] { jsonLists(path); });
    step(QStringLiteral("scans: "), [&] { scans(path); });
    // With the counts given in SecuritySteps.h the total is 9 + 19 + 25 + 3 + 5 + 7 + 9 = 77.
    printLine(QStringLiteral("Security regression assertions passed: ") + QString::number(assertions));
}

}  // namespace lumeret::SecuritySelfCheck
