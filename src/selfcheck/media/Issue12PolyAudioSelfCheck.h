#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace lumeret {

class TransferRenderer;
class TransferRequest;

// Renders channel subsets and groups of recorded five- and six-channel 24-bit WAVs (the folder named
// by LUMERET_ISSUE12_FIXTURES) and compares every output with its source within one 24-bit step; the
// sources must stay byte for byte as they were. Without the folder it prints its SKIP line and passes.
// Throws SelfCheckError.
namespace Issue12PolyAudioSelfCheck {

void run();

// One render into a destination folder; the check's own is the renderer's synchronous render.
using Render = std::function<std::filesystem::path(TransferRenderer&, const TransferRequest&,
                                                   const std::filesystem::path& destination)>;
// The check on an existing fixture folder with a given render step (tests feed it a broken one).
void check(const QString& fixtures, const Render& render);

}  // namespace Issue12PolyAudioSelfCheck

}  // namespace lumeret
