#pragma once

// The text a command run prints: response documents on standard output and failure lines on
// standard error. The helper's results and ptslcmd print exactly this, so the application reads
// both with one decoder.

#include "ptslclient/CppPTSLResponse.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumeret::ptslclient {

// 50 hyphen-minus characters framing every response document.
inline constexpr std::string_view kDivider = "--------------------------------------------------";

// JSON string literal of `text`: \t \n \r \" \\ escaped, other bytes below 0x20 as \u00XX, every
// other byte (0x7F and up included) unchanged, "/" not escaped.
std::string quoted(std::string_view text);

// One document block for one delivered response.
void appendResponseDocument(std::string& out, const CppPTSLResponse& response);

// The status line (failed, bad responses, no response) and one line per error entry.
void appendErrorLines(std::string& text, const CppPTSLResponse& response);

// Standard error text for a command whose name is not known.
std::string invalidCommandText(std::string_view name);

// Appends the text of one command that was answered: documents for every delivered response (the
// final one included) and the failure lines of the final one. Returns whether the command failed.
bool appendCommandText(std::string& out, std::string& err, const std::vector<CppPTSLResponse>& delivered,
                       const CppPTSLResponse& final);

}  // namespace lumeret::ptslclient
