/*
 * Keeps a fake host's state in one file, session.json, that C++ and a jq program take turns with.
 * writeFakeHostSession stores the starting tracks and, beside them, the program; the shell text
 * from fakeHostSessionScript runs one program step per model call and replaces session.json with
 * the first line that step prints. readFakeHostSession turns the result back into a struct, whose
 * predicates compare it with what a contract expects. Writer, program and reader share the JSON
 * key names, so a key renamed in one has to be renamed in all three. Write the folder first: model
 * opens both files there.
 */
#include "selfcheck/contracts/FakeHostSession.h"

#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// One step of the session in session.json. Prints the session afterwards, the exit status and the
// reply, one line each; a refused step keeps the session as it was, and a step with nothing to answer
// prints no reply. Named values: version, minor, host_width (clips per imported file), and per step
// width, clip_ids, present (the first file exists), made (the tracks a Create adds; a null name is the
// requested one followed by the entry's suffix, if any), selects, outcome ("Completed" or "Failed") and
// format (of a track an Import makes).
const char* const sessionProgram = R"JQ(
def arg($name; $default): if $ARGS.named | has($name) then $ARGS.named[$name] else $default end;
def header($status): {command: $command, status: $status, version: arg("version"; 2026), version_minor: arg("minor"; 4)};
def completed($body): {header: header("Completed"), responseBodyJson: $body};
def refused($type; $message):
  {header: header("Failed"), responseBodyJson: {},
   responseErrorJson: {errors: [{command_error_type: $type, is_warning: false, command_error_message: $message}]}};
def keep(reply): $state[0], 1, reply;
def changed($session; reply): $session, 0, reply;

def texts: if type == "array" then map(select(type == "string")) else [] end;
def listed($tracks; $limit):
  if ($tracks | length) == 0 then {}
  else {track_list: [$tracks[] | {id, name, format}],
        pagination_response: {limit: $limit, offset: 0, total: ($tracks | length), count: ($tracks | length)}}
  end;
def known($session; $id): any($session.tracks[]; .id == $id);
def fresh($session; $base):
  first(range(1; 100000) | (if . == 1 then $base else "\($base)-\(.)" end) | select(known($session; .) | not));
# A start position in samples, from the clip-ID form or the older spot form; null when unreadable.
def samples:
  (if type != "object" then null
   elif .location_type == "SLType_Start" and (.location | type) == "object" and .location.time_type == "TLType_Samples"
     then .location.location
   elif .location_type == "Start" and .location_options == "Samples" then .location_value
   else null end)
  | if type == "string" and test("^[0-9]+$") then . else null end;
# Each file joins the clip list as its clips; one list of clip ids per file.
def admit($files):
  reduce $files[] as $file ({session: ., lists: []};
    .session.next_clip as $next
    | (arg("clip_ids"; null) // [range($next; $next + arg("width"; arg("host_width"; 1))) | "clip-\(.)"]) as $ids
    | .session.clips += [$ids[] | {id: ., file: $file}]
    | .session.next_clip = $next + ($ids | length)
    | .session.files += [$file]
    | .lists += [$ids]);
def stem: split("/") | last | sub("\\.[^.]*$"; "");
def unnamed($session): [.[] | select(. as $name | any($session.tracks[]; .name == $name) | not)];

$state[0] as $s
| ((try ($req | fromjson) catch null) // {}) as $r
| if ($r | type) != "object" then keep(refused(126; "The request is not a JSON object."))

  elif $command == "GetTrackList" then
    if any($r | .. | objects; .filter == "Selected") then
      [$s.tracks[] | select(.selected)] as $chosen
      | if ($chosen | length) == 0 then keep(empty) else changed($s; completed(listed($chosen; 8))) end
    else changed($s; completed(listed($s.tracks; 1000))) end

  elif $command == "CreateNewTracks" then
    (($r.track_name // "") | tostring) as $name
    | ($r.insertion_point_position // "TIPoint_Last") as $point
    | ($r.insertion_point_track_name // "") as $anchor
    | (if $point == "TIPoint_After" or $point == "TIPoint_Before" then
         (first(range(0; $s.tracks | length) | select($s.tracks[.].name == $anchor)) // null)
         | if . == null then null elif $point == "TIPoint_After" then . + 1 else . end
       elif $point == "TIPoint_First" then 0
       else $s.tracks | length end) as $at
    | if $at == null then keep(refused(107; "No track named \($anchor | tojson) to insert at."))
      else
        (reduce (arg("made"; []) | .[]) as $t ({session: $s, made: []};
           .session as $now
           | ({id: $t.id, name: ($t.name // ($name + ($t.suffix // ""))), format: $t.format, selected: false}
              | .id = (if .id != null and (known($now; .id) | not) then .id else fresh($now; .id // "new") end)) as $track
           | .session.tracks += [$track] | .made += [$track])) as $step
        | ($s.tracks[:$at] + $step.made + $s.tracks[$at:]) as $tracks
        | ($s | .tracks = (if arg("selects"; false)
                           then $tracks | map(.id as $id | .selected = any($step.made[]; .id == $id))
                           else $tracks end)) as $after
        | if arg("outcome"; "Completed") == "Completed" then changed($after; completed({}))
          else $after, 1, {header: header("Failed"), responseBodyJson: {}} end
      end

  elif $command == "DeleteTracks" then
    $r.track_ids as $ids
    | if ($ids | type) != "array" or ($ids | length) == 0 then keep(refused(126; "track_ids must name at least one track."))
      else [$ids[] | select(. as $id | known($s; $id) | not)] as $unknown
      | if ($unknown | length) > 0 then keep(refused(107; "No track with ID \($unknown[0] | tojson)."))
        else changed($s | .tracks |= map(select(.id as $id | any($ids[]; . == $id) | not))
                        | .placed |= map(select(.track as $id | any($ids[]; . == $id) | not));
                     completed({}))
        end
      end

  elif $command == "SelectTracksByName" then
    $r.track_names as $names | ($r.selection_mode // "SM_Replace") as $mode
    | if ($names | type) != "array" then keep(refused(126; "track_names must be a list."))
      elif ($names | unnamed($s) | length) > 0 then
        keep(refused(107; "No track named \($names | unnamed($s) | .[0] | tojson)."))
      elif $mode != "SM_Replace" and $mode != "SM_Add" and $mode != "SM_Subtract" then
        keep(refused(126; "Unknown selection_mode \($mode | tojson)."))
      else changed($s | .tracks |= map((.name as $n | any($names[]; . == $n)) as $named
                          | .selected = (if $mode == "SM_Subtract" then .selected and ($named | not)
                                         elif $named then true
                                         elif $mode == "SM_Replace" then false
                                         else .selected end));
                   completed({}))
      end

  elif $command == "ImportAudioToClipList" then
    ($r.file_list | texts) as $files
    | if ($files | length) == 0 then keep(refused(126; "file_list must name a file."))
      elif arg("present"; false) | not then keep(refused(123; "File not found: \($files[0])"))
      else ($s | admit($files)) as $step
        | changed($step.session; completed({file_list: [$step.lists[] | {destination_file_list: [{clip_id_list: .}]}]}))
      end

  elif $command == "Import" then
    ($r.audio_data // {}) as $data
    | ($data.file_list | texts) as $files
    | (if $data.audio_location == "ML_Spot" then $data.location_data | samples else "0" end) as $at
    | if ($files | length) == 0 then keep(refused(126; "file_list must name a file."))
      elif arg("present"; false) | not then keep(refused(123; "File not found: \($files[0])"))
      elif $data.audio_destination == "MD_ClipList" then
        ($s | admit($files)) as $step | changed($step.session | .last_import = ($step.lists | add); completed({}))
      elif $data.audio_destination != "MD_NewTrack" then
        keep(refused(126; "Unknown audio_destination \($data.audio_destination | tojson)."))
      elif $at == null then keep(refused(126; "Unreadable location_data."))
      else ($s | admit($files)) as $step
        | {id: fresh($s; "imported"), name: ($files[0] | stem), format: arg("format"; "TFormat_Mono"), selected: true} as $track
        | changed($step.session
                  | .tracks = ((.tracks | map(.selected = false)) + [$track])
                  | .placed += [($step.lists | add)[] | {clip: ., track: $track.id, sample: $at}];
                  completed({}))
      end

  elif $command == "SpotClipsByID" then
    $r.dst_track_id as $track | ($r.src_clips | texts) as $clips | ($r.dst_location_data | samples) as $at
    | [$clips[] | select(. as $c | any($s.clips[]; .id == $c) | not)] as $unknown
    | if known($s; $track) | not then keep(refused(107; "No track with ID \($track | tojson)."))
      elif ($clips | length) == 0 then keep(refused(108; "No clips to place."))
      elif ($unknown | length) > 0 then keep(refused(108; "No clip with ID \($unknown[0] | tojson)."))
      elif $at == null then keep(refused(126; "Unreadable dst_location_data."))
      else changed($s | .placed += [$clips[] | {clip: ., track: $track, sample: $at}]; completed({})) end

  elif $command == "Spot" then
    ($r.location_data | samples) as $at
    | [$s.tracks[] | select(.selected) | .id] as $targets
    | ($s.last_import // []) as $clips
    | if ($clips | length) == 0 then keep(refused(108; "No clip is selected in the Clip List."))
      elif ($targets | length) == 0 then keep(refused(109; "No track is selected."))
      elif $at == null then keep(refused(126; "Unreadable location_data."))
      else changed($s | .placed += [$targets[] as $t | $clips[] | {clip: ., track: $t, sample: $at}]; completed({})) end

  else changed($s; completed({}))
  end
)JQ";

// Every value reaches jq as an argument and every path the script opens is "$host/...": nothing of a
// request ever becomes shell text.
const char* const sessionFunctions = R"SH(command=${1#CId_}
request=
take=
for arg in "$@"; do
  if [ -n "$take" ]; then request=$arg; take=; fi
  if [ "$arg" = -json_request ]; then take=yes; fi
done
model() {
  jq -c -n --slurpfile state "$host/session.json" --arg command "$command" --arg req "$request" \
    --argjson version @V@ --argjson minor @M@ --argjson host_width @W@ "$@" -f "$host/session.jq" > "$host/step" || exit 1
  { IFS= read -r session; IFS= read -r status; } < "$host/step"
  printf '%s\n' "$session" > "$host/session.next" && mv -f -- "$host/session.next" "$host/session.json" || exit 1
  sed 1,2d "$host/step"
  return "$status"
}
change() {
  fixed=$1
  shift
  if model "$@" > "$host/reply"; then cat "$fixed"; else cat "$host/reply"; exit 1; fi
}
firstFile() {
  # The "/" keeps a name's trailing line feeds from the command substitution.
  src=$(jq -rn --arg req "$request" \
    '(try (($req | fromjson) | (.file_list // .audio_data.file_list)[0]) catch null) | (if type == "string" then . else "" end) + "/"') || src=/
  src=${src%/}
  present=false
  if [ -n "$src" ] && [ -f "$src" ]; then present=true; fi
}
)SH";

// Reads anything but a JSON string as an empty QString, because get<std::string>() throws on other
// types. The jq program can store such values: a Create whose `made` entry has no format leaves
// that track's format null, and it arrives here as empty text.
QString text(const nlohmann::json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

}  // namespace

// Keeps session order and any duplicates, since holdsTracks compares the list position by
// position.
QStringList FakeHostSession::trackIDs() const {
    QStringList ids;
    for (const Track& track : tracks) {
        ids << track.id;
    }
    return ids;
}

// Checks the ids first and the contents second. The selected flag is not compared, so a step that
// only moves the selection, as SelectTracksByName does, still passes.
bool FakeHostSession::holdsTracks(const QStringList& ids, const std::vector<Track>& kept) const {
    // List equality covers length and order, so an added, missing or moved track fails here before
    // names and formats are looked at.
    if (trackIDs() != ids) {
        return false;
    }
    // Looks each starting track up by id among the present ones. A starting track that is gone
    // matches nothing and passes: with a and b at the start and ids {b} after deleting a, only b
    // is compared. Whether a was allowed to go is decided by `ids` alone.
    return std::all_of(kept.begin(), kept.end(), [&](const Track& before) {
        return std::all_of(tracks.begin(), tracks.end(), [&](const Track& now) {
            // Reads as "if the ids match, name and format must match too"; tracks with other ids
            // pass untouched.
            return now.id != before.id || (now.name == before.name && now.format == before.format);
        });
    });
}

// Takes the expected ids from `kept` itself, so here a starting track that has vanished fails the
// id comparison instead of being passed over. An empty `kept` demands a session with no tracks.
bool FakeHostSession::holdsOnly(const std::vector<Track>& kept) const {
    QStringList ids;
    for (const Track& track : kept) {
        ids << track.id;
    }
    return holdsTracks(ids, kept);
}

// Samples are compared as text, not as numbers: the jq program stores the digits just as the
// request sent them, so "0" and "00" differ. With a count of 0 and nothing placed the result is
// true whatever track and sample are given.
bool FakeHostSession::placedOnlyOn(const QString& trackID, qsizetype count, const QString& sample) const {
    // One placement stands for one clip on one track. Two clips spotted while two tracks are
    // selected make 2 x 2 = 4 placements, which fails for a count of 2, and for a count of 4 as
    // well because two of them lie on the other track.
    return qsizetype(placements.size()) == count &&
           std::all_of(placements.begin(), placements.end(),
                       [&](const Placement& placed) { return placed.track == trackID && placed.sample == sample; });
}

bool FakeHostSession::placedFrom(const std::filesystem::path& file) const {
    // The emptiness test is needed because all_of is true for an empty range, which would report
    // success when nothing was placed.
    return !placements.empty() && std::all_of(placements.begin(), placements.end(), [&](const Placement& placed) {
        std::error_code error;
        // Asks the file system whether both paths lead to the same file, so a link or another
        // spelling of the path still matches. Both files must still exist at this point; the
        // error_code overload answers false on failure instead of throwing.
        return std::filesystem::equivalent(localPath(placed.file), file, error);
    });
}

void writeFakeHostSession(const std::filesystem::path& folder, const std::vector<FakeHostSession::Track>& tracks) {
    nlohmann::json list = nlohmann::json::array();
    // Array position is the track order: the jq program inserts new tracks by index and trackIDs
    // reads them back in the same sequence.
    for (const auto& track : tracks) {
        // Each inner pair starts with a string, which makes nlohmann::json build an object from
        // the braces rather than an array of arrays.
        list.push_back({{"id", track.id.toStdString()},
                        {"name", track.name.toStdString()},
                        {"format", track.format.toStdString()},
                        {"selected", track.selected}});
    }
    // The empty arrays and the counter have to be present, because the program iterates over
    // `clips` and `placed` and counts up from `next_clip` without defaults, and jq stops with an
    // error on null there. Starting at 1 with two clips per file, the first import makes clip-1
    // and clip-2 and leaves next_clip at 3. An empty last_import makes Spot refuse until an Import
    // into the clip list has filled it.
    const nlohmann::json session = {{"tracks", list},      {"clips", nlohmann::json::array()},
                                    {"placed", nlohmann::json::array()}, {"files", nlohmann::json::array()},
                                    {"last_import", nlohmann::json::array()}, {"next_clip", 1}};
    // dump() without an indent gives a single line, the same shape model writes back after each
    // step. There the session, the exit status and the reply are told apart by line, so the
    // session must never span two.
    writeBytes(fromLocalPath(folder / "session.json"), QByteArray::fromStdString(session.dump() + "\n"));
    // Goes out unchanged: version, minor and clip width reach the program as jq arguments, not by
    // editing its text.
    writeBytes(fromLocalPath(folder / "session.jq"), QByteArray(sessionProgram));
}

// Fills the three numbers into the model function. For 2025, 6 and 2 its jq call carries
// `--argjson version 2025 --argjson minor 6 --argjson host_width 2`. The last is only a default: a
// step that passes its own `width` or `clip_ids` overrides it.
QString fakeHostSessionScript(int version, int minor, int clipsPerFile) {
    QString script = QString::fromUtf8(sessionFunctions);
    // The markers stand where --argjson expects JSON. One left in place would not parse, so jq
    // would fail and model would end the host script with status 1.
    script.replace(QStringLiteral("@V@"), QString::number(version));
    script.replace(QStringLiteral("@M@"), QString::number(minor));
    script.replace(QStringLiteral("@W@"), QString::number(clipsPerFile));
    return script;
}

// Rebuilds the struct from the file as the last finished step left it; model writes to
// session.next and renames it, so a step whose jq call fails leaves the earlier session in place.
FakeHostSession readFakeHostSession(const std::filesystem::path& folder) {
    const QByteArray bytes = readBytes(fromLocalPath(folder / "session.json"));
    // The last argument turns exceptions off: empty or broken text yields a discarded value, which
    // is not an object and so ends in the same Failure as a session without tracks.
    const nlohmann::json session = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
    // The object test has to come first, because value() throws when called on anything else. A
    // missing `tracks` falls back to null, which is no array either.
    if (!session.is_object() || !session.value("tracks", nlohmann::json()).is_array()) {
        throw Failure(QStringLiteral("the fake host left no readable session"));
    }
    FakeHostSession read;
    // Indexing a const json needs the key to exist, which the check above has made certain.
    for (const auto& track : session["tracks"]) {
        read.tracks.push_back({text(track.value("id", nlohmann::json())), text(track.value("name", nlohmann::json())),
                               text(track.value("format", nlohmann::json())), track.value("selected", false)});
    }
    // A placement in the file names its clip but not the clip's source, so this table of clip id
    // to file has to be complete before the placements are read.
    std::map<QString, QString> clipFiles;
    for (const auto& clip : session.value("clips", nlohmann::json::array())) {
        // If steps reuse a clip id through `clip_ids`, the later import wins.
        clipFiles[text(clip.value("id", nlohmann::json()))] = text(clip.value("file", nlohmann::json()));
    }
    for (const auto& placed : session.value("placed", nlohmann::json::array())) {
        const QString clip = text(placed.value("clip", nlohmann::json()));
        // Looking up an id that is not in the table adds an empty entry, so a placement of an
        // unlisted clip gets an empty file name.
        read.placements.push_back({clip, text(placed.value("track", nlohmann::json())),
                                   text(placed.value("sample", nlohmann::json())), clipFiles[clip]});
    }
    // Holds one entry per import, in order; importing the same file twice lists it twice.
    for (const auto& file : session.value("files", nlohmann::json::array())) {
        read.files << text(file);
    }
    return read;
}

}  // namespace lumeret::SpotContractsSelfCheck
