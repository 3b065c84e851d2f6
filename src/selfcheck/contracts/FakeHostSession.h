#pragma once

// The session a scripted fake host keeps in its folder, so a contract can see what a route did to it:
// the tracks in order (id, name, format, selected), the clip list, the clips placed on tracks at
// samples and the files imported. The host's script changes it through one jq program; commands that
// name an unknown track, clip or file are refused with the host's error and change nothing.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace lumeret::SpotContractsSelfCheck {

struct FakeHostSession {
    struct Track {
        QString id;
        QString name;
        QString format;
        bool selected = false;
    };
    struct Placement {
        QString clip;
        QString track;
        QString sample;
        // The file the clip was imported from.
        QString file;
    };

    std::vector<Track> tracks;
    std::vector<Placement> placements;
    QStringList files;

    QStringList trackIDs() const;
    // Whether the session holds exactly the tracks `ids`, in that order, and each of `kept` (the tracks
    // it started with) that is listed there is unchanged.
    bool holdsTracks(const QStringList& ids, const std::vector<Track>& kept) const;
    // Whether the session holds exactly `kept`, in that order and unchanged.
    bool holdsOnly(const std::vector<Track>& kept) const;
    // Whether exactly `count` clips are placed, all of them on `trackID` at `sample`.
    bool placedOnlyOn(const QString& trackID, qsizetype count, const QString& sample = QStringLiteral("0")) const;
    // Whether clips are placed and every one comes from `file` (the same file, by whatever path it was
    // named).
    bool placedFrom(const std::filesystem::path& file) const;
};

// Writes the session a host starts with and the program that changes it into the host's folder.
void writeFakeHostSession(const std::filesystem::path& folder, const std::vector<FakeHostSession::Track>& tracks);

// The shell text a host script runs first, after setting `host` to its folder: `command` (the first
// argument without "CId_"), `request` (the text after -json_request), and the functions
//   model [jq arguments]        one step of the session: prints the reply, returns the exit status;
//   change <file> [arguments]  the same, answering <file> on success and the host's error otherwise;
//   firstFile                   `src`, the request's first file_list path decoded, and `present`.
// Replies carry `version` and `minor`; an import makes `clipsPerFile` clips of each file.
QString fakeHostSessionScript(int version, int minor, int clipsPerFile);

// What the host's session holds now. Throws Failure when the host left no readable session.
FakeHostSession readFakeHostSession(const std::filesystem::path& folder);

}  // namespace lumeret::SpotContractsSelfCheck
