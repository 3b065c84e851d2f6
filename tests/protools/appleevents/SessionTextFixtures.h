/*
 * Builds session exports for the tests from plain values. Tracks holding rows go into text(),
 * which writes the session heading, the optional file and clip lists, and then each track section,
 * using rowLine and padded for the columns. Nothing is validated, so tests can also write rows
 * that readers must reject.
 */
#pragma once

// Session text as Pro Tools exports it: headings with two spaces between words, fields padded with
// spaces before each tab, one section per track.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace lumeret::sessiontext {

struct Row {
    int channel = 1;
    int event = 1;
    std::string clip;
    long long start = 0;
    // A position, not a length; rowLine derives the duration from it.
    long long end = 0;
};

struct Track {
    std::string header;  // what follows "TRACK NAME:" and the tab
    std::vector<Row> rows;
};

struct FileLine {
    std::string name;
    // Folder path in colon form with a closing colon, such as Media:Film:Audio Files:
    std::string location;
};

// Never shortens a field. The size test comes first because width minus a larger size would wrap
// around, both being unsigned.
inline std::string padded(const std::string& field, std::size_t width) {
    return field.size() >= width ? field : field + std::string(width - field.size(), ' ');
}

// A row from 1000 to 1500 gets duration 500, and one from 20 to 20 gets 0.
inline std::string rowLine(const Row& row) {
    const long long duration = row.end - row.start;
    return padded(std::to_string(row.channel), 8) + "\t" + padded(std::to_string(row.event), 8) + "\t" +
           padded(row.clip, 30) + "\t" + padded(std::to_string(row.start), 14) + "\t" +
           padded(std::to_string(row.end), 14) + "\t" + padded(std::to_string(duration), 14) + "\tUnmuted\n";
}

inline QString text(const std::vector<Track>& tracks, const std::vector<FileLine>& online = {},
                    const std::vector<FileLine>& offline = {}, const std::vector<std::string>& clips = {}) {
    std::string out =
        "SESSION NAME:\tFake Session\nSAMPLE RATE:\t48000.000000\nBIT DEPTH:\t24-bit\n"
        "SESSION START TIMECODE:\t00:00:00:00\nTIMECODE FORMAT:\t25 Frame\n# OF AUDIO TRACKS:\t" +
        std::to_string(tracks.size()) + "\n# OF AUDIO CLIPS:\t" + std::to_string(clips.size()) + "\n\n";
    // One filled list is enough to write both headings, so an offline file still appears below an
    // empty online list.
    if (!online.empty() || !offline.empty()) {
        out += "O N L I N E  F I L E S  I N  S E S S I O N\nFilename                \tLocation\n";
        for (const auto& file : online) out += padded(file.name, 24) + "\t" + file.location + "\n";
        out += "\nO F F L I N E  F I L E S  I N  S E S S I O N\nFilename                \tLocation\n";
        for (const auto& file : offline) out += padded(file.name, 24) + "\t" + file.location + "\n";
        out += "\n";
    }
    if (!clips.empty()) {
        out += "O N L I N E  C L I P S  I N  S E S S I O N\nCLIP NAME                    \tSource File\n";
        for (const auto& clip : clips) out += padded(clip, 29) + "\t" + clip + ".wav\n";
        out += "\n";
    }
    // Without tracks the listing heading is left out too.
    if (!tracks.empty()) out += "T R A C K  L I S T I N G\n";
    for (const auto& track : tracks) {
        out += "TRACK NAME:\t" + track.header + "\nCOMMENTS:\t\nUSER DELAY:\t0 Samples\nSTATE: \nPLUG-INS: \n";
        out += "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n";
        for (const auto& row : track.rows) out += rowLine(row);
        out += "\n\n";
    }
    return QString::fromStdString(out);
}

}  // namespace lumeret::sessiontext
