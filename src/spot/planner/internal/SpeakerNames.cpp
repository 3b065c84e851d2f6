/*
 * Reduces channel names to bare upper-case letters and numbers, then finds their speaker role by
 * exact lookup in a fixed table. Because role normalizes its input first, case, spaces and
 * punctuation make no difference to the result.
 */
#include "spot/planner/internal/SpeakerNames.h"

#include <QHash>

namespace lumeret::SpeakerNames {

QString normalized(const QString& name) {
    QString result;
    // Walks whole code points, not UTF-16 units, so a letter outside the basic plane is tested as
    // one character and not as two surrogate halves.
    for (const char32_t scalar : name.toUpper().toUcs4()) {
        if (QChar::isLetterOrNumber(scalar)) result += QString::fromUcs4(&scalar, 1);
    }
    return result;
}

std::optional<QString> role(const QString& name) {
    // Spellings must be entered in normalized form or they can never match. Each belongs under one
    // role only, as a later insert replaces an earlier one.
    static const QHash<QString, QString> roles = [] {
        const std::pair<const char*, QStringList> table[] = {
            {"L", {"L", "LEFT", "FL", "FRONTLEFT"}},
            {"R", {"R", "RIGHT", "FR", "FRONTRIGHT"}},
            {"C", {"C", "CENTER", "CENTRE", "FC", "FRONTCENTER", "FRONTCENTRE"}},
            {"LFE", {"LFE", "SUB", "SUBWOOFER"}},
            {"LS", {"LS", "SL", "LEFTSURROUND", "SURROUNDLEFT", "BACKLEFT", "BL"}},
            {"RS", {"RS", "SR", "RIGHTSURROUND", "SURROUNDRIGHT", "BACKRIGHT", "BR"}},
            {"LC", {"LC", "LEFTCENTER", "CENTRELEFT"}},
            {"RC", {"RC", "RIGHTCENTER", "CENTRERIGHT"}},
            {"RLS", {"RLS"}},
            {"RRS", {"RRS"}},
            {"LSS", {"LSS", "LEFTSIDESURROUND"}},
            {"RSS", {"RSS", "RIGHTSIDESURROUND"}},
            {"LSR", {"LSR", "LEFTSURROUNDBACK", "LEFTREARSURROUND"}},
            {"RSR", {"RSR", "RIGHTSURROUNDBACK", "RIGHTREARSURROUND"}},
            {"LTF", {"LTF", "TFL", "LEFTTOPFRONT"}},
            {"RTF", {"RTF", "TFR", "RIGHTTOPFRONT"}},
            {"LTR", {"LTR", "TBL", "LEFTTOPREAR"}},
            {"RTR", {"RTR", "TBR", "RIGHTTOPREAR"}},
        };
        QHash<QString, QString> map;
        for (const auto& [roleName, names] : table) {
            for (const QString& spelled : names) map.insert(spelled, QString::fromLatin1(roleName));
        }
        return map;
    }();
    // "front-left" becomes FRONTLEFT and gives "L", while "Left 2" becomes LEFT2 and gives none:
    // there is no partial matching.
    const auto found = roles.constFind(normalized(name));
    if (found == roles.constEnd()) return std::nullopt;
    return *found;
}

}  // namespace lumeret::SpeakerNames
