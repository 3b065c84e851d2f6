#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace lumeret {

// The application's information keys (the design's bundle information dictionary). Our "bundle" is
// the folder holding the executable: the built-in keys come from the build ("CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", "LumeretServiceURL", "LumeretSpeedTest"), and an optional
// "lumeret.bundle.json" in that folder overrides and extends them, each value keeping its JSON type;
// all but "LumeretSpeedTest", which only the build decides.
class BundleInfo {
public:
    static inline const QString fileName = QStringLiteral("lumeret.bundle.json");
    static inline const QString speedTestKey = QStringLiteral("LumeretSpeedTest");
    // The built-in "LumeretSpeedTest": true only in benchmark builds. Defined alone in
    // SpeedTestBuild.cpp, so the program lumeret-speedtest links the same libraries with that one
    // unit compiled the other way (the CMake option LUMERET_SPEED_TEST sets it for a whole tree).
    static const bool speedTestBuild;

    // The running program's bundle, read once per process (a replacement installed for tests wins).
    static BundleInfo main();
    // Replaces what main() returns; nullopt goes back to the program's own bundle. Tests only.
    static void setMainForTesting(std::optional<BundleInfo> bundle);
    // The folder holding the executable, also before the Qt application object exists.
    static QString executableDirectory();

    // The bundle in an explicit folder: the built-in keys plus that folder's "lumeret.bundle.json";
    // resources are looked up in its "resources" folder, then in extraResourceFolders.
    explicit BundleInfo(const QString& directory, const QStringList& extraResourceFolders = {});

    const QVariantMap& infoDictionary() const { return info_; }
    std::optional<QVariant> object(const QString& key) const;
    const QString& bundleDirectory() const { return directory_; }
    // The path of a resource file, or an empty string when no resource folder holds it.
    QString resourcePath(const QString& name) const;

private:
    QString directory_;
    QStringList resourceFolders_;
    QVariantMap info_;
};

}  // namespace lumeret
