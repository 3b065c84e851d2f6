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
// What the program reads at run time lies where Linux installs it, found from the executable's folder
// alone: <prefix>/bin/lumeret reads <prefix>/share/lumeret/… and its icon from the desktop's hicolor
// theme in <prefix>/share/icons. The build tree has the same shape around its program folder.
class BundleInfo {
public:
    static inline const QString fileName = QStringLiteral("lumeret.bundle.json");
    static inline const QString speedTestKey = QStringLiteral("LumeretSpeedTest");
    // The name of the desktop entry and of the icon in the icon theme.
    static const QString applicationId;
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

    // The bundle in an explicit folder: the built-in keys plus that folder's "lumeret.bundle.json".
    explicit BundleInfo(const QString& directory);

    const QVariantMap& infoDictionary() const { return info_; }
    std::optional<QVariant> object(const QString& key) const;
    const QString& bundleDirectory() const { return directory_; }
    // "../share/lumeret" from the bundle folder: legal texts, fonts, test preferences.
    QString resourceDirectory() const;
    // The path of a file in the resource folder ("legal/EULA.txt"), or an empty string when there is none.
    QString resourcePath(const QString& name) const;
    // "../share/icons/hicolor" from the bundle folder, where each "<N>x<N>/apps/<applicationId>.png" is
    // the icon drawn for N pixels.
    QString iconThemeDirectory() const;

private:
    QString directory_;
    QVariantMap info_;
};

}  // namespace lumeret
