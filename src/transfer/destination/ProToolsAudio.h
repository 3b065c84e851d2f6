#pragma once

#include <QSet>
#include <QString>

namespace lumeret {

// What Pro Tools imports as it is.
namespace ProToolsAudio {

// Lower-case file extensions.
inline const QSet<QString>& importable() {
    static const QSet<QString> set{
        QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf"), QStringLiteral("aif"),
        QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("mp3"), QStringLiteral("m4a"),
        QStringLiteral("aac"), QStringLiteral("mov"), QStringLiteral("mxf"), QStringLiteral("sd2"),
    };
    return set;
}

}  // namespace ProToolsAudio
}  // namespace lumeret
