/*
 * Sends a six-channel file whose speaker mask names eight speakers to the new-track import and
 * requires the refusal to come before any effect. The route is called directly, its exception is
 * turned into text, and then the fake host's command log and the temporary folder show whether
 * anything happened first.
 */
#include "diagnostics/DiagnosticFailure.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/contracts/ExplicitFakeHost.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"

namespace lumeret::SpotContractsSelfCheck {

void invalidMaskStopsBeforeAnyHostOrFileMutation() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("invalid-mask-preflight"));
    const std::filesystem::path t = localPath(root.path());
    const std::filesystem::path audioFiles = t / "Audio Files";
    std::filesystem::create_directories(audioFiles);

    // Six channels under the 7.1 mask: eight speaker bits.
    BWFOptions options = bwf(48000, 480);
    options.channels = 6;
    options.format = {24, false, true};
    // 0x3F sets six bits and 0x600 two more, so the mask claims eight speakers for six channels;
    // the error text has to quote both the mask and that count.
    options.channelMask = 0x63F;
    const std::filesystem::path file = makeBWF(t, QStringLiteral("invalid-6ch.wav"), options);

    const ExplicitFakeHost host(t, ExplicitFakeHost::Mode::success, std::nullopt, 6, false, ExplicitFakeHost::Profile::modern);
    const PTSLSpotContext context = newTrackContext(2026, 4, audioFiles, LegacySpotMethod::appleEvents);

    QString description;
    bool threw = false;
    try {
        PTSLSpotRoutes::importToNewTrack(file, context, 48000.0, 0.01, host.executable(), 6, false, std::nullopt, nullptr,
                                         nullptr, {});
    } catch (...) {
        threw = true;
        description = describeError(std::current_exception());
    }
    check(threw && description.contains(QStringLiteral("0x63F")) && description.contains(QStringLiteral("8 speaker bits")),
          QStringLiteral("the invalid WAVE mask is explained before import"));
    check(host.commands().isEmpty(), QStringLiteral("the invalid WAVE mask sends no command to the fake host"));

    bool handOff = false;
    for (const auto& entry : std::filesystem::directory_iterator(t)) {
        // The scan covers just the top level of the folder, where the fixture also lives. Audio
        // Files is judged separately by being empty, so a file of any name there fails the check.
        handOff = handOff || fromLocalPath(entry.path().filename()).startsWith(QStringLiteral(".lumeret-"));
    }
    check(std::filesystem::is_empty(audioFiles) && !handOff,
          QStringLiteral("the invalid WAVE mask publishes no Audio Files copy or temporary handoff"));
}

}  // namespace lumeret::SpotContractsSelfCheck
