#pragma once

// How a current-track spot on 2025.6 and newer hands its file to Pro Tools: "AddAudio" only for a
// linkable file at the session rate, a published or staged copy instead of a user's file that would
// otherwise change, and a unique broadcast-wave identity for whatever is added in place.

#include "protools/PTSLModel.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lumeret {

class SpotSessionMediaDirectory;
namespace SpotBenchmarkLog {
class OperationLog;
}

namespace CurrentTrackMediaRules {

struct Input {
    std::filesystem::path preparedFile;
    std::optional<double> preparedRate;
    QString firstDecision;  // before "CopyAudio" became "ConvertAudio"
    QString operation;      // after that rewrite
    bool owned = false;
    std::optional<std::filesystem::path> ownedFile;
    std::optional<std::filesystem::path> audioFilesFolder;
    std::optional<double> sessionRate;
    std::optional<std::filesystem::path> customMediaDirectory;
    bool hasMetadataChunks = false;
    SpotBenchmarkLog::OperationLog* benchmark = nullptr;
    SpotSessionMediaDirectory* sessionDirectory = nullptr;
    std::filesystem::path executable;
    PTSLSpotContext context;
};

struct Outcome {
    QString operation;
    std::filesystem::path fileToImport;
    bool owned = false;
    std::optional<std::filesystem::path> audioFilesFolder;
    // A staging container the caller removes once Pro Tools no longer needs the file.
    std::optional<std::filesystem::path> stagingFolder;
};

// The file operations the rules use; tests replace them to script failures.
struct Collaborators {
    std::function<std::filesystem::path(const std::filesystem::path& file, const std::filesystem::path& folder)> publish;
    std::function<std::filesystem::path(const PTSLSpotContext&, const std::filesystem::path& executable,
                                        SpotSessionMediaDirectory*)>
        resolveFolder;
    // The staged file and its container.
    std::function<std::pair<std::filesystem::path, std::filesystem::path>(const std::filesystem::path& file)> stage;

    static Collaborators standard();
};

// A linkable extension, both rates known and at most 1 Hz apart.
bool isLinkable(const std::filesystem::path& file, std::optional<double> preparedRate, std::optional<double> sessionRate);

// Decides the operation and the file to import; appends every file it creates to publishedMedia
// (they stay listed when it throws).
Outcome decide(const Input& input, std::vector<std::filesystem::path>& publishedMedia,
               const Collaborators& collaborators = Collaborators::standard());

// Gives a file a unique bext identity. A file inside the session is never rewritten in place: the
// identity goes into a hidden copy beside it that then replaces it atomically. True when the file
// ends BWAVE compatible.
bool addIdentity(const std::filesystem::path& file, bool replaceAtomically);

}  // namespace CurrentTrackMediaRules

}  // namespace lumeret
