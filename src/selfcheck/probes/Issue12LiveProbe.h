#pragma once

#include "protools/PTSLModel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumeret::Issue12LiveProbe {

// The one check that changes a host session: spots a WAV (whole or chosen channels) onto the selected
// tracks or a new track of the one running Pro Tools, through the real renderer and spot engine, and
// prints one JSON line of what happened and how long each part took. It refuses without a test data
// root, off the main thread, with no or several hosts, a host of another year, or a session not named
// Untitled. Throws SelfCheckError, or the called operation's error unchanged.
void run(const QStringList& arguments);

// One planned send: source channels in delivery order, and the receiving track (none: a new track).
struct SendSpec {
    std::vector<int> sourceChannels;
    std::optional<QString> trackID;
    std::optional<int> trackIndex;
    bool operator==(const SendSpec&) const = default;
};

// "all" (any case) is every channel (the empty list); otherwise distinct zero-based indices in the
// order written.
std::vector<int> parseChannels(const QString& text, int sourceChannelCount);

std::vector<SendSpec> plannedSends(PTSLSpotDestination destination, const PTSLSpotContext& context,
                                   int sourceChannelCount, const QStringList& channelNames,
                                   const QStringList& speakerLayout, std::optional<uint32_t> speakerMask,
                                   const std::vector<int>& selectedChannels);

// The major version of a host version text ("24.10" reads as 2024) and the guard the probe applies to
// the requested year and the session's name.
bool hostAndSessionMatch(int hostYear, const QString& hostVersion, const std::optional<QString>& sessionName);

}  // namespace lumeret::Issue12LiveProbe
