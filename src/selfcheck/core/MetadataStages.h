#pragma once

namespace lumeret::SelfCheck {

// bext and iXML values read from small WAV fixtures (iXML wins, a UCS category only with its CatID),
// then indexed, searched and carried through an index export and import. Works in its own temporary
// folder; throws SelfCheckError, or a catalogue or file error unchanged.
void embeddedMetadata();
// Channel names from an iXML track list, a channel mask and a channel layout tag, the display labels
// of a file's channels and the stored form of channel names. Touches no file.
void channelMetadata();

}  // namespace lumeret::SelfCheck
