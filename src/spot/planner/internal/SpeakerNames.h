#pragma once

#include <QString>

#include <optional>

namespace lumeret::SpeakerNames {

// Upper-cased, with every character that is neither a letter nor a number dropped, so "Left Surround",
// "left_surround" and "L.S." compare as LEFTSURROUND, LEFTSURROUND and LS.
QString normalized(const QString& name);

// The speaker role of a channel name ("L", "LFE", "LTF" ...), or none.
std::optional<QString> role(const QString& name);

}  // namespace lumeret::SpeakerNames
