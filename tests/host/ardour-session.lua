-- Run by check-ardour.sh in ardour7-lua, Ardour's headless Lua session tool.
-- KESTRUNE_PHASE "save": a new session with the LV2 plug-in on a stereo
-- track, non-default values set through Ardour's plug-in controls, saved.
-- KESTRUNE_PHASE "load": the saved session reopened; every control's value
-- printed as "value INDEX VALUE" for the script to compare (the session may
-- also be one saved by an earlier build).
-- KESTRUNE_PHASE "place": the saved session, into which the script has put a
-- file as Ardour's import does (a whole-file region KESTRUNE_REGION_ID of
-- KESTRUNE_FRAMES samples), reopened; a copy of that region goes on the
-- track at the start, with nothing of Ardour's own between the region and
-- the master bus's output that changes a sample: region fades off, the
-- panner bypassed (each track channel straight to its master channel), the
-- gains at 0 dB. Saved.
-- KESTRUNE_PHASE "export": that session reopened and its first
-- KESTRUNE_FRAMES samples exported from the master bus into
-- KESTRUNE_EXPORT_DIR with the preset KESTRUNE_EXPORT_PRESET (32-bit float
-- WAV, no dither, no normalising); the plug-in's latency as Ardour reports
-- it printed as "latency SAMPLES".
local dir, name = os.getenv ("KESTRUNE_SESSION_DIR"), "kestrune-test"
local uri = os.getenv ("KESTRUNE_LV2_URI")
-- Index among the 31 parameters and value.
local wanted = { [6] = 0, [13] = 0.35, [17] = -7.5, [21] = 2.5, [22] = 6.5, [23] = 2, [25] = 120, [28] = 9000,
                 [29] = 0.4, [30] = 0.75 }

-- Ardour numbers a plug-in's control ports, inputs and outputs, from 0 in
-- port order; the parameters follow the meters, latency, free-wheeling and
-- bypass ports there.
local function firstParameter (plugin)
  local p, n = plugin:to_insert ():plugin (0), 0
  for i = 0, p:parameter_count () - 1 do
    if p:parameter_is_control (i) then
      if p:parameter_label (i) == "Slot 1 Enable" then return n end
      n = n + 1
    end
  end
  error ("no control named Slot 1 Enable")
end

if os.getenv ("KESTRUNE_PHASE") == "save" then
  local s = create_session (dir, name, 48000)
  assert (s, "no session")
  local tracks = s:new_audio_track (2, 2, nil, 1, "kestrune", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local track = tracks:front ()
  local plugin = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
  assert (not plugin:isnil (), "Ardour does not find " .. uri)
  assert (track:add_processor_by_index (plugin, 0, nil, true), "the plug-in does not go on the track")
  local first = firstParameter (plugin)
  for index, value in pairs (wanted) do
    assert (ARDOUR.LuaAPI.set_processor_param (plugin, first + index, value), "cannot set control " .. index)
  end
  s:save_state ("", false, false, false, false, false)
  close_session ()
  print ("saved")
elseif os.getenv ("KESTRUNE_PHASE") == "place" then
  local s = load_session (dir, name)
  assert (s, "the session with the imported file does not load")
  local frames = tonumber (os.getenv ("KESTRUNE_FRAMES"))
  local whole = ARDOUR.RegionFactory.region_by_id (PBD.ID (os.getenv ("KESTRUNE_REGION_ID")))
  assert (not whole:isnil (), "Ardour does not have the imported region")
  assert (whole:length ():samples () == frames,
          "the imported region is " .. whole:length ():samples () .. " samples long, not " .. frames)
  local track = s:route_by_name ("kestrune"):to_track ()
  local region = ARDOUR.RegionFactory.clone_region (whole, true, false)
  region:to_audioregion ():set_fade_in_active (false)
  region:to_audioregion ():set_fade_out_active (false)
  track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
  track:panner_shell ():set_bypassed (true)
  s:save_state ("", false, false, false, false, false)
  close_session ()
  print ("placed")
elseif os.getenv ("KESTRUNE_PHASE") == "export" then
  local s = load_session (dir, name)
  assert (s, "the session with the region does not load")
  local track = s:route_by_name ("kestrune"):to_track ()
  assert (track:playlist ():n_regions () == 1, "the track does not hold the region")
  assert (track:panner_shell ():bypassed (), "the track's panner is not bypassed")
  for _, route in ipairs ({ track:to_route (), s:master_out () }) do
    assert (route:gain_control ():get_value () == 1 and route:trim_control ():get_value () == 1,
            route:name () .. "'s gain or trim is not 0 dB")
  end
  -- compare_ardour_export.py renders the input after a second of silence;
  -- the export's pre-roll runs the plug-in on silence at least as long
  -- before the track's first sample, so both come to the same rest.
  assert (ARDOUR.config ():get_export_preroll () >= 1, "Ardour's export pre-roll is under a second")
  print ("latency " .. track:nth_plugin (0):to_insert ():signal_latency ())
  local export = s:simple_export ()
  assert (export:set_preset (os.getenv ("KESTRUNE_EXPORT_PRESET")), "Ardour does not have the export preset")
  export:set_folder (os.getenv ("KESTRUNE_EXPORT_DIR"))
  export:set_range (0, tonumber (os.getenv ("KESTRUNE_FRAMES")))
  assert (export:check_outputs (), "the master bus has no outputs to export")
  assert (export:run_export (), "the export failed")
  close_session ()
  print ("exported")
else
  local s = load_session (dir, name)
  assert (s, "the saved session does not load")
  local track = s:route_by_name ("kestrune")
  assert (not track:isnil (), "no track in the reloaded session")
  local plugin = track:nth_plugin (0)
  assert (not plugin:isnil (), "no plug-in on the reloaded track")
  local insert = plugin:to_insert ()
  print ("name " .. insert:plugin (0):name ())
  local first = firstParameter (plugin)
  for index = 0, 30 do
    print ("value " .. index .. " " .. ARDOUR.LuaAPI.get_processor_param (plugin, first + index))
  end
  close_session ()
end
