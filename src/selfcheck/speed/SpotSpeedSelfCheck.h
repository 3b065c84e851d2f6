#pragma once

#include "transfer/render/TransferRequest.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

class CancellationToken;
class TransferRenderer;

// The spot-speed checks, one after another as one self-test stage: preferences, the session folder
// cache, timing constants, the early spot request, the render cache, alias identity, delivery copies
// and batch publication. Each throws at its first broken assertion; the error's text is the message.
namespace SpotSpeedSelfCheck {

void preferences();
void sessionDirectory();
void timingConstants();
void earlySpotRequest();
// `render` is how a request reaches the renderer (the renderer's own synchronous render by default);
// a test hands in a broken one to show the check fails. A render still running when the check gives up
// on it has its token cancelled and is joined: the check returns within its bounds.
using Render = std::function<std::filesystem::path(TransferRenderer&, const TransferRequest&,
                                                   const std::optional<std::filesystem::path>& destination,
                                                   const CancellationToken& cancel)>;
void renderCache(const Render& render = {});
void uniqueSpotIDs();
void deliveryCopies();
void batchPublicationSingleWAV();

// ---- fixture helpers
// A 2-channel 48 kHz 24-bit WAV whose samples rise as (i mod 97) / 200 on both channels; no bext.
void makeTone(const std::filesystem::path& url, uint32_t frames);
// The payload of the first chunk with that id; nothing for a short file or a chunk running past the end.
std::optional<QByteArray> chunk(const char (&id)[5], const std::filesystem::path& url);
// Appends the fixed 602-byte bext block (a SMPTE basic-UMID label, zero material) unless one exists.
void appendBext(const std::filesystem::path& url);
std::optional<QByteArray> bextUMID(const std::filesystem::path& url);
QString sha256(const std::filesystem::path& url);
std::optional<uint64_t> fileNumber(const std::filesystem::path& url);

}  // namespace SpotSpeedSelfCheck
}  // namespace lumeret
