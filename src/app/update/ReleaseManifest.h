#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumeret {

// The release manifest the update service publishes as "latest.json".
struct ReleaseManifest {
    int schemaVersion = 0;
    QString app;
    QString latestVersion;
    QUrl releaseURL;
    std::optional<QString> latestBuild;
    std::optional<QUrl> buildReleaseURL;
    std::optional<QString> notes;

    // Decodes the JSON object; unknown keys are ignored. Throws UpdateCheckError::invalidManifest when
    // the text is not JSON, a required key is missing or a value has the wrong type.
    static ReleaseManifest decode(const QByteArray& body);
};

}  // namespace lumeret
