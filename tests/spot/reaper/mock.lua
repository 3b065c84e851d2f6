-- A stand-in for REAPER's scripting table. It answers from a state file, records every call, then
-- runs the script it was handed as REAPER would, so the script's own text is what gets tested.
--   lua5.4 mock.lua run <state.lua> <script.lua>
--   lua5.4 mock.lua result-path <script.lua>   prints the file the script writes its answer to
local mode = arg[1]

if mode == "result-path" then
  io.open = function(path)
    io.stdout:write(path)
    os.exit(0)
  end
  reaper = setmetatable({}, { __index = function() return function() return 0 end end })
  dofile(arg[2])
  os.exit(1)
end

-- The state file returns a table: cursor, tracks, selected, insert_result, log.
local state = dofile(arg[2])
local log = assert(io.open(state.log, "a"))

-- Strings are written in hexadecimal so that any byte of a path survives the log's lines.
local function show(value)
  if type(value) == "string" then
    return "x" .. (value:gsub(".", function(c) return string.format("%02x", c:byte()) end))
  elseif type(value) == "table" then
    return "track" .. value.index
  end
  return tostring(value)
end

local function record(name, ...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = show((select(i, ...))) end
  log:write(name .. "(" .. table.concat(parts, ",") .. ")\n")
end

local tracks = state.tracks or 0
local selected = state.selected or 0
local cursor = state.cursor or 0.0

reaper = {
  GetCursorPosition = function() record("GetCursorPosition"); return cursor end,
  CountSelectedTracks = function(project) record("CountSelectedTracks", project); return selected end,
  CountTracks = function(project) record("CountTracks", project); return tracks end,
  InsertTrackAtIndex = function(index, defaults) record("InsertTrackAtIndex", index, defaults); tracks = tracks + 1 end,
  GetTrack = function(project, index) record("GetTrack", project, index); return { index = index } end,
  SetOnlyTrackSelected = function(track) record("SetOnlyTrackSelected", track); selected = 1 end,
  SetEditCurPos = function(time, moveView, seekPlay) record("SetEditCurPos", time, moveView, seekPlay); cursor = time end,
  InsertMedia = function(path, how) record("InsertMedia", path, how); return state.insert_result or 1 end,
}

dofile(arg[3])
log:close()
