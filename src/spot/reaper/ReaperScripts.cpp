/*
 * Generates the Lua source that REAPER runs. Each script opens the result path for writing, puts
 * KEY=VALUE lines there and closes it; the keys are the ones ReaperResult looks up. Paths and the
 * cursor position are written into the source as Lua literals, so a script needs no arguments.
 */
#include "spot/reaper/ReaperScripts.h"

#include "platform/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <QStringList>

namespace lumeret::ReaperScripts {

QString luaString(const QByteArray& bytes) {
    QString literal;
    literal.reserve(bytes.size() * 4 + 2);
    literal += QLatin1Char('"');
    for (const char byte : bytes) {
        // Escapes each byte as a backslash and three decimal digits, so "a" becomes \097 and a
        // quote or line feed in a path cannot end the literal. The cast matters where char is
        // signed: byte 0xC3 must give \195, not a negative number.
        literal += QStringLiteral("\\%1").arg(static_cast<unsigned char>(byte), 3, 10, QLatin1Char('0'));
    }
    literal += QLatin1Char('"');
    return literal;
}

QString luaNumber(double value) { return QString::fromStdString(JsonWriter::write(nlohmann::json(value))); }

namespace {
QString openLine(const QByteArray& resultPath) {
    return QStringLiteral("local out = io.open(") + luaString(resultPath) + QStringLiteral(", \"w\")");
}
}  // namespace

// The raw strings keep \n as two characters for Lua to turn into a line feed. parseCapture needs
// both lines, so a file read after only the first was written counts as no answer yet.
QString captureScript(const QByteArray& resultPath) {
    return QStringList {
        openLine(resultPath),
        QStringLiteral(R"(out:write("CURSOR=" .. tostring(reaper.GetCursorPosition()) .. "\n"))"),
        QStringLiteral(R"(out:write("SELECTED_TRACKS=" .. tostring(reaper.CountSelectedTracks(0)) .. "\n"))"),
        QStringLiteral("out:close()"),
    }.join(QLatin1Char('\n'));
}

QString spotScript(const QByteArray& resultPath, const QByteArray& mediaPath, double cursorPositionSeconds,
                   DiagnosticSpotDestination destination) {
    QStringList lines {openLine(resultPath)};
    // The track count is read again after the insertion: with 3 tracks the new one goes in at
    // index 3, the count becomes 4, and 4 - 1 selects it. That selection also satisfies the track
    // check that follows.
    if (destination == DiagnosticSpotDestination::newTrack) {
        lines << QStringLiteral("reaper.InsertTrackAtIndex(reaper.CountTracks(0), true)")
              << QStringLiteral("reaper.SetOnlyTrackSelected(reaper.GetTrack(0, reaper.CountTracks(0) - 1))");
    } else {
        lines << QString();
    }
    // The cursor is set before InsertMedia because REAPER inserts at the edit cursor. RESULT=OK is
    // written only after InsertMedia returned something other than 0; both other paths write
    // RESULT=ERROR with a MESSAGE line.
    lines << QStringLiteral("if reaper.CountSelectedTracks(0) == 0 then")
          << QStringLiteral(R"(  out:write("RESULT=ERROR\n"))")
          << QStringLiteral(R"(  out:write("MESSAGE=No track selected in Reaper.\n"))")
          << QStringLiteral("else")
          << QStringLiteral("  reaper.SetEditCurPos(") + luaNumber(cursorPositionSeconds) + QStringLiteral(", false, false)")
          << QStringLiteral("  local result = reaper.InsertMedia(") + luaString(mediaPath) + QStringLiteral(", 0)")
          << QStringLiteral("  if result == 0 then")
          << QStringLiteral(R"(    out:write("RESULT=ERROR\n"))")
          << QStringLiteral(R"(    out:write("MESSAGE=InsertMedia failed\n"))")
          << QStringLiteral("  else")
          << QStringLiteral(R"(    out:write("RESULT=OK\n"))")
          << QStringLiteral("  end")
          << QStringLiteral("end")
          << QStringLiteral("out:close()");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace lumeret::ReaperScripts
