/*
 * Checks which action the import planner chooses for a file, given its format, metadata, rate and
 * place, and which rate it trusts. importPlanMatrix goes through the choices with generated tones
 * and, when the environment names a recording, also conforms and verifies that one. preparedRate
 * sets a wrong catalogue rate against the file header and then tries headers with impossible
 * rates. Facts read by the planner are handed on to the conform, so both work from the same
 * reading of the file.
 */
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotImportPlan.h"

#include <QProcessEnvironment>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// Mono 24-bit PCM at `rate`, with the metadata chunks asked for.
BWFOptions tone(double rate, int frames, bool withBext, bool withIXML) {
    BWFOptions options = bwf(rate, frames);
    options.withBext = withBext;
    options.withIXML = withIXML;
    return options;
}

// A real field recording named by the environment, only read; none when unset or missing.
std::optional<std::filesystem::path> optionalRecording(const char* variable) {
    const QString path = QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(variable));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path file = localPath(path);
    // With the error_code overload a path that cannot be examined counts as missing and does not
    // throw.
    if (!std::filesystem::exists(file, error)) {
        return std::nullopt;
    }
    return file;
}

}  // namespace

void importPlanMatrix() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("plan"));
    const std::filesystem::path t = localPath(root.path());
    const std::filesystem::path audioFiles = t / "Audio Files";
    std::filesystem::create_directories(audioFiles);

    // Each tone lasts a tenth of a second and carries both bext and iXML, so only the rates differ
    // between the rows.
    const std::pair<int, int> matrix[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}};
    for (const auto& [source, session] : matrix) {
        const auto file = makeBWF(t, QStringLiteral("tone-%1.wav").arg(source), tone(source, source / 10, true, true));
        const auto plan = SpotImportPlan::make(file, source, session, audioFiles);
        check(plan.requiresMetadataConform && plan.action == SpotImportAction::conformThenCopy && plan.metadataPreserved,
              QStringLiteral("%1->%2 with metadata conforms").arg(source).arg(session));
    }

    const auto plain = makeBWF(t, QStringLiteral("plain.wav"), tone(44100, 441, false, false));
    check(SpotImportPlan::make(plain, 44100, 48000, audioFiles).action == SpotImportAction::conformThenCopy,
          QStringLiteral("a different rate without metadata still conforms to one WAV"));
    // Passing t as the audio folder puts plain.wav inside it. The same file and rates as above now
    // lead to an add instead of a copy.
    check(SpotImportPlan::make(plain, 44100, 48000, t).action == SpotImportAction::conformThenAdd,
          QStringLiteral("a plain WAV already in Audio Files conforms in place"));

    const auto same = makeBWF(t, QStringLiteral("same.wav"), tone(48000, 480, true, true));
    const auto samePlan = SpotImportPlan::make(same, 48000, 48000, audioFiles);
    check(samePlan.action == SpotImportAction::copy && !samePlan.requiresMetadataConform,
          QStringLiteral("the same rate never conforms and stays a copy"));

    // This file and the next each carry just one of the two chunks, which shows that either one
    // alone is enough to require the metadata conform.
    const auto bext = makeBWF(t, QStringLiteral("bext.wav"), tone(44100, 441, true, false));
    check(SpotImportPlan::make(bext, 44100, 48000, audioFiles).requiresMetadataConform,
          QStringLiteral("BEXT without iXML still conforms"));
    const auto ixml = makeBWF(t, QStringLiteral("ixml.wav"), tone(44100, 441, false, true));
    check(SpotImportPlan::make(ixml, 44100, 48000, audioFiles).requiresMetadataConform,
          QStringLiteral("iXML without BEXT still conforms"));

    // Neither this file nor tone.aif is ever written, so the plan has to follow from the path and
    // the given rates without any audio to read.
    const auto aac = SpotImportPlan::make(t / "unsupported.aac", 44100, 48000, audioFiles);
    check(aac.action == SpotImportAction::convert && !aac.requiresMetadataConform,
          QStringLiteral("an unsupported format takes the ConvertAudio fallback"));
    const auto aif = SpotImportPlan::make(t / "tone.aif", 44100, 48000, audioFiles);
    check(aif.action == SpotImportAction::convert && !aif.requiresMetadataConform,
          QStringLiteral("a non-WAV at another rate still takes ConvertAudio"));

    const auto recording = optionalRecording("LUMERET_POLYWAV_FIXTURE");
    if (!recording) {
        return;
    }
    const SpotMaterialFacts facts = SpotImportPlan::inspect(*recording);
    check(facts.actualRate && *facts.actualRate > 0, QStringLiteral("the polywav fixture has no readable rate"));
    const double rate = *facts.actualRate;
    // Picks a target that is sure to differ from the recording's own rate: 48000 goes to 44100,
    // while 44100 and 96000 both go to 48000.
    const double target = rate == 48000 ? 44100 : 48000;
    check(SpotImportPlan::make(*recording, rate, target, audioFiles, facts).requiresMetadataConform,
          QStringLiteral("the real polywav fixture takes the metadata conform path"));
    const auto conformed = t / "polywav-conformed.wav";
    // Uses the facts from the inspection above, the same ones the plan was made from.
    SpotImportPlan::conform(*recording, conformed, target, facts);
    check(SpotImportPlan::verifyResampledMetadata(*recording, conformed, rate, target, false),
          QStringLiteral("the real polywav fixture keeps bext/iXML/TRACK_LIST after resampling"));
}

void preparedRate() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("rate"));
    // What the file's header says; the caller's 96000 is the catalogue's stale rate.
    constexpr double fileRate = 44100;
    const auto file =
        makeBWF(localPath(root.path()), QStringLiteral("ixml-only.wav"), tone(fileRate, 441, false, true));
    // The caller claims 96000 and the session runs at 44100, which is also the file's real rate.
    // Trusting the caller would make the rates differ; trusting the header makes them equal, so a
    // plain copy is the right plan.
    const auto plan = SpotImportPlan::make(file, 96000, 44100, std::nullopt);
    // The rate the plan goes on with, against the file's own: which of the two it takes is the
    // planner's rule under test, never worked out again here.
    check(plan.sourceRate == fileRate,
          QStringLiteral("preparedRate is the real file rate, not the stale index rate (I-02)"));
    check(!plan.requiresMetadataConform && plan.action == SpotImportAction::copy,
          QStringLiteral("a same-rate iXML-only WAV is not converted"));

    // The header's rate at both ends of its field: no real rate, so nothing may be planned or
    // written from it. 8-bit mono keeps the byte rate inside its field.
    for (const double headerRate : {0.0, 4294967295.0}) {
        // Going through uint32_t gives plain digits for the file names and messages, where a large
        // double could print with an exponent.
        const QString hz = QString::number(uint32_t(headerRate));
        BWFOptions options = tone(headerRate, 441, false, true);
        // At one byte a frame the byte rate equals the sample rate. The three bytes of 24-bit mono
        // would need 12884901885 for the top rate, which does not fit in 32 bits.
        options.format = {8, false, false};
        const auto odd = makeBWF(localPath(root.path()), QStringLiteral("rate-") + hz + QStringLiteral(".wav"), options);
        // The 96000 passed here must not stand in for the unusable header rate: actualRate has to
        // stay empty.
        const auto oddPlan = SpotImportPlan::make(odd, 96000, 44100, std::nullopt);
        check(!oddPlan.facts.actualRate, hz + QStringLiteral(" Hz in the header is never taken as the file's rate"));
        const auto output = localPath(root.path()) / localPath(QStringLiteral("conformed-") + hz + QStringLiteral(".wav"));
        bool refused = false;
        try {
            SpotImportPlan::conform(odd, output, 44100, oddPlan.facts);
        } catch (...) {
            refused = true;
        }
        std::error_code error;
        // Refusing is not enough on its own: a partly written output would also fail the check.
        check(refused && !std::filesystem::exists(output, error),
              hz + QStringLiteral(" Hz in the header fails the conform and leaves no output"));
    }
}

}  // namespace lumeret::SpotContractsSelfCheck
