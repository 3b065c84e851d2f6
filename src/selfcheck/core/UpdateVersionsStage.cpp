/*
 * Pins down when an update may be offered. Versions and builds are compared as text pairs, with
 * the candidate first and the installed one second. Trust is tested on manifests that are written
 * as JSON and decoded again, so isTrusted sees what the decoder really yields. The trust cases
 * start from an accepted manifest and change one thing at a time, which shows which rule refuses
 * them.
 */
#include "selfcheck/core/UpdateVersionsStage.h"

#include "app/UpdateCheckError.h"
#include "app/update/ReleaseManifest.h"
#include "app/update/UpdateChecker.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace lumeret::SelfCheck {

namespace {

// The stage's own release service: the trust rules are checked against it, so the stage depends
// neither on the configured endpoint nor on a network.
const QUrl releaseService(QStringLiteral("https://releases.lumeret.test/"));

// A manifest as the service publishes it, read by the update checker's own decoder.
ReleaseManifest manifest(const QString& latestVersion, const QString& releaseURL,
                         const std::optional<QString>& latestBuild = std::nullopt,
                         const std::optional<QString>& buildReleaseURL = std::nullopt) {
    nlohmann::json json {{"schema_version", 1},
                         {"app", "Lumeret"},
                         {"latest_version", latestVersion.toStdString()},
                         {"release_url", releaseURL.toStdString()}};
    // An absent value leaves its key out instead of writing null. Two arguments thus give a
    // manifest without build data, and three give one with a build but no download for it.
    if (latestBuild) {
        json["latest_build"] = latestBuild->toStdString();
    }
    if (buildReleaseURL) {
        json["build_release_url"] = buildReleaseURL->toStdString();
    }
    return ReleaseManifest::decode(QByteArray::fromStdString(json.dump()));
}

// The path must begin with a slash, as the base here has none. Host and scheme have to match
// releaseService, or the cases that expect trust would fail.
QString onService(const QString& path) { return QStringLiteral("https://releases.lumeret.test") + path; }

bool trusted(const ReleaseManifest& value) { return UpdateChecker::isTrusted(value, releaseService); }

// The text a manifest the decoder refuses is reported with; empty when it is accepted.
QString refusal(const QByteArray& body) {
    // Only UpdateCheckError becomes text. Any other exception leaves this function and ends the
    // stage, so a decoder that throws the wrong type is noticed.
    try {
        ReleaseManifest::decode(body);
    } catch (const UpdateCheckError& error) {
        return error.userMessage();
    }
    return {};
}

}  // namespace

void updateVersions() {
    expect(UpdateChecker::isNewer(QStringLiteral("0.9"), QStringLiteral("0.8")),
           QStringLiteral("a newer minor app version is detected"));
    // The versions differ in length: the missing third part of 1.0 counts as zero, so 1.0.1 is
    // higher, while 0.8.0 and 0.8 below are equal.
    expect(UpdateChecker::isNewer(QStringLiteral("1.0.1"), QStringLiteral("1.0")),
           QStringLiteral("a newer patch app version is detected"));
    expect(!UpdateChecker::isNewer(QStringLiteral("0.8.0"), QStringLiteral("0.8")),
           QStringLiteral("equivalent versions do not prompt"));
    // The second part decides, 7 against 8, before the larger 9 in the third part is looked at.
    expect(!UpdateChecker::isNewer(QStringLiteral("0.7.9"), QStringLiteral("0.8")),
           QStringLiteral("an older version never prompts"));
    // Unreadable text from the service has to give a plain false, not an exception.
    expect(!UpdateChecker::isNewer(QStringLiteral("not-a-version"), QStringLiteral("0.8")),
           QStringLiteral("invalid remote versions never prompt"));
    // Build numbers of twelve digits do not fit into 32 bits, so the comparison must not pass
    // through an int. The newer one below is higher from its eighth digit on, 3 against 1.
    const QString installedBuild = QStringLiteral("202610112332");
    expect(UpdateChecker::isNewerBuild(QStringLiteral("202610130001"), installedBuild),
           QStringLiteral("same visible version detects a higher build"));
    expect(!UpdateChecker::isNewerBuild(installedBuild, installedBuild),
           QStringLiteral("the installed build is not offered again"));
    expect(!UpdateChecker::isNewerBuild(QStringLiteral("not-digits"), installedBuild),
           QStringLiteral("non-decimal build is rejected"));

    const QString version = QStringLiteral("0.1.3");
    const QString release = onService(QStringLiteral("/downloads/lumeret-0.1.3-universal.dmg"));
    const QString build = QStringLiteral("202610130001");
    expect(trusted(manifest(version, release)), QStringLiteral("legacy release manifest stays trusted"));
    // The file name carries both 0.1.3 and 202610130001, the same values as the manifest's own
    // version and build fields.
    expect(trusted(manifest(version, release, build,
                            onService(QStringLiteral("/downloads/lumeret-0.1.3-202610130001-universal.dmg")))),
           QStringLiteral("build download must match visible version and build"));
    // The release URL is still the accepted one, so the refusal must come from checking the build
    // URL separately.
    expect(!trusted(manifest(version, release, build, QStringLiteral("https://downloads.example.net/file.dmg"))),
           QStringLiteral("build download cannot change host"));
    // A build without its download URL makes the whole manifest untrusted, even though the same
    // version and release URL pass without a build.
    expect(!trusted(manifest(version, release, build)), QStringLiteral("build metadata must be complete"));

    // Malformed versions and downloads from the service.
    expect(!UpdateChecker::isNewer(QStringLiteral("1.2.3-beta"), QStringLiteral("0.8")) &&
               !trusted(manifest(QStringLiteral("1.2.3-beta"),
                                 onService(QStringLiteral("/downloads/lumeret-1.2.3-beta-universal.dmg")))),
           QStringLiteral("a pre-release version text is never offered"));
    expect(!UpdateChecker::isNewer(QStringLiteral("01.2"), QStringLiteral("1.2")),
           QStringLiteral("a leading zero does not make a version newer"));
    // Host and file name equal the accepted release URL; the scheme is the single difference.
    expect(!trusted(manifest(version, QStringLiteral("http://releases.lumeret.test/downloads/lumeret-0.1.3-universal.dmg"))),
           QStringLiteral("a download that is not https is never trusted"));
    // The version is the JSON number 12 instead of a string. The decoder must report this as its
    // own error with this exact text, not let a JSON library exception through.
    expect(refusal(R"({"schema_version":1,"app":"Lumeret","latest_version":12,"release_url":"https://x.test/"})") ==
               QStringLiteral("The update information is invalid."),
           QStringLiteral("a manifest with a version that is not text is refused as invalid update information"));
}

}  // namespace lumeret::SelfCheck
