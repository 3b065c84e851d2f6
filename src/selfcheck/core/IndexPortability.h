#pragma once

namespace lumeret::SelfCheck {

// Exports a one-row catalogue to a portable index file, imports it into an empty catalogue twice and
// checks the summary, search, channel names and that the second import merges. Works in its own
// temporary folder and throws SelfCheckError, or a catalogue or file error unchanged.
void indexPortability();

}  // namespace lumeret::SelfCheck
