#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

class TransferRenderer;
class TransferRequest;

namespace SelfCheck {

// One render of the audio pipeline stage: the request into the destination folder, or into the
// renderer's own folder when there is none; returns the delivered file.
using PipelineRender = std::function<std::filesystem::path(
    TransferRenderer& renderer, const TransferRequest& request, const std::optional<std::filesystem::path>& destination)>;

// The "audioPipeline" stage: tone fixtures in a fresh temporary folder, the waveform of the quad
// fixture, and the renderer's names, channel extraction, layouts, trims, channel counts, rates and
// custom destinations, read back from the rendered files. Throws SelfCheckError at the first
// expectation that fails; audio-file, renderer and waveform errors pass through unchanged.
void audioPipeline();
// The same with every render going through `render` (the seam a test uses to break a render).
void audioPipeline(const PipelineRender& render);

}  // namespace SelfCheck
}  // namespace lumeret
