-- Run by check-ardour.sh in ardour7-lua, Ardour's headless Lua session tool.
-- KESTRUNE_PHASE "save": a new session with the LV2 plug-in on a stereo
-- track, non-default values set through Ardour's plug-in controls, saved.
-- KESTRUNE_PHASE "load": the saved session reopened; every control's value
-- printed as "value INDEX VALUE" for the script to compare (the session may
-- also be one saved by an earlier build).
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
