#pragma once

#include <QByteArray>
#include <QString>

namespace lumeret::SelfCheck {

// The Pro Tools stages of the suite. Each throws SelfCheckError at its first failed expectation; an
// error of the code under check ends the stage as it came, its text redacted where it may name a path.

// How a prepared sound enters the session: import operation, BWAVE test, permission refusals, session
// rate, render folder and extension sets.
void importOperationChoice();

// The pure decisions of the Pro Tools spot route, group after group (see the functions below).
void ptslSpotSchemas();
// Its groups that read the scripting client's output: track lists, then per-command bodies and the
// host version.
void ptslTrackListParsing();
void ptslResponseParsing();
// Its Fill Selection cuts, placement verdicts, clip counts, track formats, clip ids and baseline.
void ptslFillAndEDLChecks();
// Its new-track request, created-track parsing and cleanup, clip selection and unique track names.
void ptslTrackCreationChecks();

// Whole, channel and range copies of a six-channel recorder WAV through the transfer renderer.
void polywavTransfers();
// The same on given fixture bytes (the seam that shows a broken fixture fails the stage).
void polywavTransfers(const QByteArray& fixture);
// The bytes of the six-channel recorder fixture "131DT01.WAV".
QByteArray polywavFixture();

// A WAV the metadata reader refuses still renders as plain PCM.
void metadataFallback();

// Finding the track a new-track spot created, on a canned track-list answer.
void newTrackIdentification();
// The same on a given answer (the seam that shows a broken answer fails the stage).
void newTrackIdentification(const QString& trackListAnswer);
// The canned answer: one completed page of two rows claiming 13 tracks.
QString newTrackIdentificationAnswer();

// The session folder decision before a spot to a new track.
void newTrackSessionDirectory();

}  // namespace lumeret::SelfCheck
