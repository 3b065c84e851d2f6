#pragma once

#include "catalogue/metadata/WAVMetadataIssue.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

namespace lumeret {

// The offline worker checks, without Pro Tools, a network or a window: canonical spellings in search,
// the metadata warnings of the spot and drag flows and their privacy filter, in-session media identity,
// the speaker-mask texts and the fake-host guards of track paging and time-outs. Each throws
// SelfCheckError ("workerB: …") or the services' own errors; `run` is the stage, in its fixed order.
namespace WorkerBSelfCheck {

void run();

void unicodeSearch();
void metadataWarningFormatting();
void metadataDiagnosticSanitization();
void sameRateSpotMetadataCallback();
void dragPassthroughMetadataCallback();
void inSessionPublication();
void maskDiagnostics();
void fakeHostGuards();

// A 74-byte mono WAV whose iXML is an unterminated document, written atomically under a fresh name in
// the temporary folder.
std::filesystem::path malformedMetadataFixture();

using IssuesCompletion = std::function<void(std::vector<WAVMetadataIssue>)>;
// The issues an operation hands to its completion, waiting up to 10 seconds while the main queue is
// served; none after that. A completion that comes later writes into a slot nobody reads any more.
std::vector<WAVMetadataIssue> callbackResult(const std::function<void(IssuesCompletion)>& operation);

// An executable "#!/bin/sh" script of `body`, written atomically.
void script(const std::filesystem::path& file, const QString& body);

}  // namespace WorkerBSelfCheck

}  // namespace lumeret
