#pragma once

#include <QByteArray>
#include <QString>

namespace lumeret::MetadataWAVSelfCheck {

// How the transfer's metadata judgement reads an iXML track list: complete, announcing more tracks
// than it lists, and not well-formed, each from a tiny WAV of its own. Throws SelfCheckError.
void run();

// A mono 16-bit 48 kHz WAV of one silent sample with the iXML text as its only metadata.
QByteArray makeWave(const QString& xml);

}  // namespace lumeret::MetadataWAVSelfCheck
