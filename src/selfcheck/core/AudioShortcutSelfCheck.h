#pragma once

namespace lumeret::AudioShortcutSelfCheck {

// The "audioShortcutPolicy" stage: the rules that decide what one single-key audio shortcut does
// (router decisions by focus, the routed commands, the Spot New fan-out, the Spot to New Track
// recovery offer, the default bindings around Fill Selection and the legacy shortcut event's privacy).
// No window, file or host; throws SelfCheckError at the first rule that does not hold.
void run();

}  // namespace lumeret::AudioShortcutSelfCheck
