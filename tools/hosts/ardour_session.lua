-- Runs in ardour7-lua (headless, no audio server). LATHE_STEP=create builds a
-- session on the dummy backend, whose inputs carry a -18 dBFS sine, with two
-- tracks monitoring their input and the plug-in on one of them; checks the
-- parameters, the reported latency and the levels, changes the settings and
-- saves. LATHE_STEP=load opens the saved session and finds the settings and
-- latency again. ardour7-lua exits 0 unless the script raises, so every step
-- asserts and the last line printed is the marker the test looks for.

local dir = assert(os.getenv("LATHE_SESSION_DIR"), "LATHE_SESSION_DIR not set")
local step = assert(os.getenv("LATHE_STEP"), "LATHE_STEP not set")
local name = "declick"

local labels = { "Bypass", "Sensitivity", "Monitor", "Percussion protection" }
local bypass, sensitivity, monitor, protection = 0, 1, 2, 3
local latency_extended, latency_off = 100448, 1536

local function start_engine()
	ARDOUR.config():set_hide_dummy_backend(false)
	assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
	assert(AudioEngine:set_device_name("Sine Wave") == 0, "no sine device")
end

local function track(route_name)
	local route = Session:route_by_name(route_name)
	assert(not route:isnil(), "no track " .. route_name)
	return route:to_track()
end

local function declicker(route)
	local proc = route:nth_plugin(0)
	assert(not proc:isnil(), "no plug-in on " .. route:name())
	return proc
end

-- Highest peak of each channel over `seconds`, in dBFS.
local function peaks(route, seconds)
	local meter = route:peak_meter()
	meter:reset_max()
	sleep(seconds)
	return meter:meter_level(0, ARDOUR.MeterType.MeterMaxPeak), meter:meter_level(1, ARDOUR.MeterType.MeterMaxPeak)
end

local function expect_param(proc, index, value)
	local got = ARDOUR.LuaAPI.get_processor_param(proc, index)
	assert(got == value, string.format("%s is %s, expected %s", labels[index + 1], tostring(got), tostring(value)))
end

local function latency(proc)
	return proc:to_insert():signal_latency()
end

if step == "create" then
	start_engine()
	assert(create_session(dir, name, 48000), "cannot create the session")
	for _, route_name in ipairs({ "Plain", "Declicked" }) do
		local list = Session:new_audio_track(2, 2, nil, 1, route_name, -1, ARDOUR.TrackMode.Normal, true)
		assert(list:size() == 1, "no track " .. route_name)
		list:front():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
			PBD.GroupControlDisposition.NoGroup)
	end
	local plain, fx = track("Plain"), track("Declicked")
	local proc = ARDOUR.LuaAPI.new_plugin(Session, "Lathewell Declicker", ARDOUR.PluginType.VST3, "")
	assert(not proc:isnil(), "Ardour does not find the plug-in")
	assert(fx:add_processor_by_index(proc, 0, nil, true) == 0, "cannot add the plug-in")

	local plugin = proc:to_insert():plugin(0)
	assert(plugin:parameter_count() == #labels, "parameter count " .. plugin:parameter_count())
	for i, label in ipairs(labels) do
		assert(plugin:parameter_label(i - 1) == label, "parameter " .. i .. " is " .. plugin:parameter_label(i - 1))
	end
	expect_param(proc, protection, 2)
	assert(latency(proc) == latency_extended, "latency " .. latency(proc))
	print("parameters and latency ok")

	-- Past the latency the sine comes through as it went in.
	sleep(3)
	local plain_l, plain_r = peaks(plain, 1)
	local fx_l, fx_r = peaks(fx, 1)
	print(string.format("peaks: plain %.3f %.3f, declicked %.3f %.3f dBFS", plain_l, plain_r, fx_l, fx_r))
	assert(plain_l > -19 and plain_l < -17, "the sine is not at -18 dBFS")
	assert(math.abs(fx_l - plain_l) < 0.5 and math.abs(fx_r - plain_r) < 0.5, "the declicked track differs")

	-- A clean sine has no clicks to remove.
	ARDOUR.LuaAPI.set_processor_param(proc, monitor, 1)
	sleep(0.5)
	local clicks_l, clicks_r = peaks(fx, 1)
	print(string.format("clicks only: %.1f %.1f dBFS", clicks_l, clicks_r))
	assert(clicks_l < -60 and clicks_r < -60, "clicks only lets the music through")

	ARDOUR.LuaAPI.set_processor_param(proc, sensitivity, 75)
	ARDOUR.LuaAPI.set_processor_param(proc, protection, 0)
	expect_param(proc, protection, 0)
	assert(latency(proc) == latency_off, "latency after protection off " .. latency(proc))
	expect_param(proc, sensitivity, 75)
	assert(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
	print("LATHEWELL-LUA-PASSED create")
elseif step == "load" then
	start_engine()
	assert(load_session(dir, name), "cannot load the session")
	local proc = declicker(track("Declicked"))
	sleep(0.5)
	expect_param(proc, bypass, 0)
	expect_param(proc, sensitivity, 75)
	expect_param(proc, monitor, 1)
	expect_param(proc, protection, 0)
	assert(latency(proc) == latency_off, "latency after loading " .. latency(proc))
	print("LATHEWELL-LUA-PASSED load")
else
	error("unknown LATHE_STEP " .. step)
end
