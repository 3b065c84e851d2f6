#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace lumeret::SelfCheck {

// A path of the checks' own folders as the production code takes it.
std::filesystem::path fsPath(const QString& path);

// Runs a stage body that touches files. A SelfCheckError passes unchanged; any other error is thrown
// again with its text through the spot log's failure redaction, so no path or file name of the
// machine (a fixture in a home folder, the temporary folder) reaches the printed failure.
void withRedactedErrors(const std::function<void()>& body);

// A folder inside a check folder, made with its parents; throws SelfCheckError naming only `name`.
QString makeSubfolder(const QString& parent, const QString& name);

}  // namespace lumeret::SelfCheck
