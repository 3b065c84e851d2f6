#pragma once

#include <QByteArray>
#include <QString>

namespace lumeret::SelfCheck {

// The plain RIFF fixture: a classic RIFF/WAVE file of exactly 28,844 bytes, integer PCM, 2 channels,
// 48 kHz, 24 bits, 4,800 frames of silence and no chunk besides "fmt " and "data" (no bext, LIST or
// iXML), so it starts out not BWAVE compatible.
QByteArray plainRIFFBytes();

// Writes the fixture to `path` in one plain write that replaces an existing file, and returns `path`.
// A write error is thrown unchanged (NativeError).
QString writePlainRIFF(const QString& path);

}  // namespace lumeret::SelfCheck
