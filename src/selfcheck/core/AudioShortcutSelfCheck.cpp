/*
 * Feeds fixed inputs to the rules behind the audio shortcuts and hands each answer to expect().
 * run() calls six groups in turn; they share a few helpers but no state, so their order carries no
 * meaning, yet a failed expect() throws and keeps the later groups from running. The helpers build
 * a typed Pro Tools failure and a fully specified transfer request, and shorten two policy calls,
 * so that a case shows just the input it varies.
 */
#include "selfcheck/core/AudioShortcutSelfCheck.h"

#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/AudioShortcutTable.h"
#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "mainwindow/spot/SpotFlow.h"
#include "mainwindow/spot/SpotMessages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <algorithm>
#include <vector>

namespace lumeret::AudioShortcutSelfCheck {

namespace {

using C = LumeretCommand;

// Compared for equality with a binding's raw modifiers, so a binding that carries a further
// modifier bit does not count as Command-Option.
constexpr quint64 commandOption = KeyBinding::commandFlag | KeyBinding::optionFlag;  // 0x180000
// Enough rows for every fan-out that several rows allow.
constexpr int severalRows = 3;

// No track was selected when Pro Tools' destination was read; each variant changes one member.
std::exception_ptr missingTrack(DiagnosticReason reason = DiagnosticReason::noSelectedTracks,
                                DiagnosticArea area = DiagnosticArea::proTools,
                                DiagnosticStage stage = DiagnosticStage::readDestination, DiagnosticDetails fields = {}) {
    // The offer rule takes a captured error, so the failure is wrapped directly and no case needs
    // a try block.
    return std::make_exception_ptr(DiagnosticFailure(reason, area, stage, std::move(fields)));
}

// The policy takes a flag instead of the mode: fullClip reaches it as true, and Fill Selection as
// false.
bool offersNewTrack(const std::exception_ptr& error, PTSLSpotDestination destination, SpotPlacementMode mode) {
    return SpotMessages::shouldOfferSpotToNewTrackAfterMissingSelection(error, destination,
                                                                        mode == SpotPlacementMode::fullClip);
}

// recoveryOffer() calls this twice, for the failed request and for the expected one, so the values
// must stay fixed for the two to compare equal.
TransferRequest recoveryRequest() {
    return TransferRequest(std::filesystem::path("/tmp/recovery-source.wav"), TransferRequest::Range {1.25, 8.5}, {0, 2},
                           24, 2.5f, false, TransferRequest::ChannelLabel {QStringLiteral("L")},
                           {QStringLiteral("L"), QStringLiteral("R")}, 4, QStringLiteral("R4"), 48000.0, true);
}

bool fansOut(C command, const QString& focus, int selectedRows) {
    return AudioShortcutTable::spotNewTrackFansOut(command, focus, selectedRows);
}

void routerDecisions() {
    // The two flags tell whether the key is a managed shortcut and whether it is the repeat of a
    // held key. With text focus both repeat values give text_input, so holding a letter goes on
    // typing it.
    for (const char* focus : {"search", "text"}) {
        const QString name = QString::fromLatin1(focus);
        expect(AudioShortcutRouter::decision(name, true, false) == QStringLiteral("text_input"),
               QStringLiteral("editing must keep shortcut candidates as text"));
        expect(AudioShortcutRouter::decision(name, true, true) == QStringLiteral("text_input"),
               QStringLiteral("held text keys must not be swallowed by audio repeat suppression"));
    }
    // With these focuses the repeat flag decides: the first press is dispatched and its repeats
    // are dropped. Otherwise one press and one repeat of play/pause would toggle twice and leave
    // playback as it was.
    for (const char* focus : {"results", "pinned", "waveform"}) {
        const QString name = QString::fromLatin1(focus);
        expect(AudioShortcutRouter::decision(name, true, false) == QStringLiteral("dispatched"),
               QStringLiteral("audio shortcuts must dispatch from ") + name);
        expect(AudioShortcutRouter::decision(name, true, true) == QStringLiteral("repeat_ignored"),
               QStringLiteral("held audio keys must not resend or alternate state"));
    }
    // The flags are those that dispatch from the waveform, so the focus alone blocks here. A modal
    // has its own answer, distinct from the not_handled that other controls get.
    expect(AudioShortcutRouter::decision(QStringLiteral("modal"), true, false) == QStringLiteral("modal_blocked"),
           QStringLiteral("a modal must never route audio commands to the main window"));
    expect(AudioShortcutRouter::decision(QStringLiteral("other"), true, false) == QStringLiteral("not_handled"),
           QStringLiteral("unrelated controls must retain their own keyboard behavior"));
    // The waveform dispatches managed keys, so this refusal comes from the first flag: the right
    // focus is not enough for an unmanaged key.
    expect(AudioShortcutRouter::decision(QStringLiteral("waveform"), false, false) == QStringLiteral("not_handled"),
           QStringLiteral("unmanaged keys must remain in AppKit"));
}

void routedCommands() {
    const std::vector<C>& managed = AudioShortcutRouter::managedCommands();
    // Tests membership alone: the managed list may hold more commands, in any order.
    for (C command : {C::spot, C::spotAllSelected, C::spotNewTrack, C::spotAllSelectedNewTrack, C::spotFillSelection,
                      C::playPause}) {
        expect(std::find(managed.begin(), managed.end(), command) != managed.end(),
               QStringLiteral("all Spot and playback variants need a single route"));
    }
}

void spotNewFanOut() {
    const QString results = QStringLiteral("results");
    // The threshold lies between one and two rows: 1 stays a single spot, 2 fans out, and 3 shows
    // that two is not a special case. The other two commands are asked with three rows, so their
    // refusal comes from the command and not from the count.
    expect(!fansOut(C::spot, results, severalRows) && !fansOut(C::spotFillSelection, results, severalRows) &&
               !fansOut(C::spotNewTrack, results, 1) && fansOut(C::spotNewTrack, results, 2) &&
               fansOut(C::spotNewTrack, results, severalRows),
           QStringLiteral("Spot New fans out only when multiple result rows are selected"));
    for (const char* focus : {"waveform", "player", "pinned", "search", "sidebar", "other"}) {
        const QString name = QString::fromLatin1(focus);
        // Three rows do fan out from the results, so a refusal here can come only from the focus
        // name. A selection left in the list must not multiply a spot started elsewhere.
        expect(!fansOut(C::spotNewTrack, name, severalRows),
               QStringLiteral("Spot New does not fan out from ") + name + QStringLiteral(" focus"));
    }
}

void recoveryOffer() {
    const auto current = PTSLSpotDestination::currentTrack;
    const auto fullClip = SpotPlacementMode::fullClip;
    // The one accepted combination. The refusals below each change a single input of it, which
    // shows that this input is really examined.
    expect(offersNewTrack(missingTrack(), current, fullClip),
           QStringLiteral("Full Clip Current can offer Spot to New after a typed Pro Tools missing-track capture"));
    expect(!offersNewTrack(missingTrack(), PTSLSpotDestination::newTrack, fullClip) &&
               !offersNewTrack(missingTrack(), current, SpotPlacementMode::fillSelection),
           QStringLiteral("the recovery offer excludes New and Fill Selection"));
    // In order, these change the host, the stage, the reason and the details. The last one keeps
    // the other three intact and adds an unknown host outcome: the host may already have acted, so
    // a retry could place the sound twice.
    const std::exception_ptr variants[] = {
        missingTrack(DiagnosticReason::noSelectedTracks, DiagnosticArea::reaper),
        missingTrack(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools, DiagnosticStage::place),
        missingTrack(DiagnosticReason::invalidTrackResponse),
        missingTrack(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools, DiagnosticStage::readDestination,
                     {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}}),
    };
    expect(std::none_of(std::begin(variants), std::end(variants),
                        [&](const std::exception_ptr& error) { return offersNewTrack(error, current, fullClip); }),
           QStringLiteral("the recovery offer excludes other hosts, stages, invalid responses, and unconfirmed host "
                          "outcomes"));

    SpotFlow::SpotArguments failed;
    failed.request = recoveryRequest();
    failed.destination = current;
    failed.placementMode = fullClip;
    std::vector<TransferRequest> recorded;
    // The callback takes the dispatcher's place and records the request. It has to run before this
    // call returns, because the list is read on the next line.
    SpotFlow::acceptSpotToNewTrackRecovery(failed,
                                           [&](SpotFlow::SpotArguments retry) { recorded.push_back(retry.request); });
    // Equality with a one-element list covers both halves of the rule: a second dispatch changes
    // the length, and an altered request changes the element.
    expect(recorded.size() == 1 && recorded == std::vector<TransferRequest> {recoveryRequest()},
           QStringLiteral("accepting recovery dispatches once with the original range, channels, pitch, and transfer "
                          "options"));
}

void defaultBindings() {
    const KeyBinding fill = defaultBinding(C::spotFillSelection);
    expect(fill.key.compare(QStringLiteral("s"), Qt::CaseInsensitive) == 0 && fill.modifierRawValue == commandOption,
           QStringLiteral("Command-Option-S fills the selected waveform range"));
    for (char16_t arrow : {KeyBinding::upArrow, KeyBinding::downArrow}) {
        // The test takes a key as a string, as bindings store it, so the arrow's code unit becomes
        // a one-character string first.
        expect(KeyBinding::isReservedNavigationKey(QString(QChar(arrow))),
               QStringLiteral("arrow keys stay reserved for list navigation"));
    }
    for (C command : allCommands()) {
        // The chord's owner is skipped. The loop runs over allCommands(), so a command added there
        // is checked without a change here.
        if (rawValue(command) == QStringLiteral("spotFillSelection")) {
            continue;
        }
        const KeyBinding binding = defaultBinding(command);
        expect(!(binding.key == QStringLiteral("s") && binding.modifierRawValue == commandOption),
               QStringLiteral("Command-Option-S is free for Spot to Fill Selection"));
    }
}

void legacyShortcutEvent() {
    const DiagnosticDetails details = Diagnostics::sanitizedEventDetails(
        QStringLiteral("shortcut_key"), {{QStringLiteral("command"), QStringLiteral("spot")},
                                         {QStringLiteral("handled"), QStringLiteral("true")},
                                         {QStringLiteral("characters"), QStringLiteral("private text")}});
    // Of the three details that go in, command=spot comes out as shortcut_action=spot,
    // handled=true stays, and characters is dropped with its text. The old command key must be
    // gone as well, not merely copied.
    expect(!details.isEmpty() && details.value(QStringLiteral("shortcut_action")) == QStringLiteral("spot") &&
               details.value(QStringLiteral("handled")) == QStringLiteral("true") &&
               !details.contains(QStringLiteral("command")) && !details.contains(QStringLiteral("characters")),
           QStringLiteral("legacy UI shortcut events must preserve closed actions without typed text"));
}

}  // namespace

void run() {
    routerDecisions();
    routedCommands();
    spotNewFanOut();
    recoveryOffer();
    defaultBindings();
    legacyShortcutEvent();
}

}  // namespace lumeret::AudioShortcutSelfCheck
