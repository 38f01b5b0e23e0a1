// The window's frame with a scripted audio side and a hand-moved clock: how a
// restart completes the choices, repairs routes, picks the rate and reports
// what is missing; the level meter; what is saved and when; AppControls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "window_fixture.h"

namespace lathe::app {
namespace {

using namespace std::chrono_literals;
using test::device;

// The state a first frame must leave: a run and what it was started with, or
// the reason there is none.
void expect_invariants(const App& app) {
    // A run and a start error exclude each other. Without a run, last_config is left unchecked,
    // because it is set after a start that failed but empty when a device was missing and no start
    // was tried.
    if (app.run) {
        EXPECT_TRUE(app.last_config);
        EXPECT_FALSE(app.start_error);
    } else {
        EXPECT_TRUE(app.start_error);
    }
}

// The reference binds to a member of window, so window has to be declared before audio.
struct FrameTest : ::testing::Test {
    test::Window window;
    test::FakeAudio& audio = window.audio;

    // Gives nullopt while no file exists, so a test that expects a write can read the result
    // directly, and the others check for the file itself.
    std::optional<Settings> file_settings() const {
        if (!std::filesystem::exists(window.settings_file())) return std::nullopt;
        return settings::parse(test::read_file(window.settings_file()));
    }
};

// The lists and the defaults both name the input side first and the output side second. Built-in
// stands second in both lists, so choosing it shows that the system default wins over the first
// listed device.
TEST_F(FrameTest, FirstStartTakesTheSystemDefaultsAndWritesThemAtTheEndOfTheFirstFrame) {
    audio.lists = {{device("USB Codec"), device("Built-in")}, {device("Speakers"), device("Built-in")}};
    audio.defaults = {"Built-in", "Built-in"};
    App& app = window.open();
    // Opening the window writes nothing; the choices are completed and saved by the frame that
    // follows.
    EXPECT_FALSE(std::filesystem::exists(window.settings_file()));
    window.frame();

    ASSERT_EQ(audio.starts.size(), 1u);
    EXPECT_EQ(audio.starts[0], (SessionConfig{"Built-in", "Built-in", {0, 1}, {0, 1}, 48000}));
    EXPECT_TRUE(app.run);
    Settings expected;
    expected.input = "Built-in";
    expected.output = "Built-in";
    EXPECT_EQ(app.settings, expected);
    // The raw text is compared, not the parsed settings, so the layout of the file is checked too.
    EXPECT_EQ(test::read_file(window.settings_file()), settings::written_form(expected));
    expect_invariants(app);
}

// Each row sets up devices, defaults and a settings file, runs one frame, and states the error,
// the attempted start and the input name that must remain.
TEST_F(FrameTest, RestartOutcomes) {
    struct Case {
        const char* what;
        audio::DeviceLists lists;
        audio::DefaultNames defaults;
        const char* file;  // settings file, or none
        // The error the fake audio side returns for the start; nullopt lets the start succeed.
        std::optional<std::string> failure;
        std::optional<std::string> start_error;
        // The configuration handed to the audio side, also when that start then fails; nullopt
        // when a missing device prevents the attempt.
        std::optional<SessionConfig> started;
        // The input name expected in the settings afterwards. It is completed and saved even when
        // the output turns out to be missing, as in the row that keeps A with no output device.
        std::optional<std::string> kept_input;
    };
    const std::vector<Case> cases{
        {"no default: the first listed", {{device("A"), device("B")}, {device("C")}}, {}, nullptr, std::nullopt,
         std::nullopt, SessionConfig{"A", "C", {0, 1}, {0, 1}, 48000}, "A"},
        {"no input device", {{}, {device("C")}}, {}, nullptr, std::nullopt, "NO INPUT DEVICE FOUND", std::nullopt,
         std::nullopt},
        {"no output device", {{device("A")}, {}}, {}, nullptr, std::nullopt, "NO OUTPUT DEVICE FOUND", std::nullopt,
         "A"},
        {"stored input not plugged in: kept, not replaced by the default",
         {{device("A")}, {device("C")}}, {"A", "C"}, R"({"input": "Turntable Preamp"})", std::nullopt,
         "Turntable Preamp IS NOT CONNECTED", std::nullopt, "Turntable Preamp"},
        {"stored output not plugged in", {{device("A")}, {device("C")}}, {}, R"({"output": "Monitors"})",
         std::nullopt, "Monitors IS NOT CONNECTED", std::nullopt, "A"},
        {"names compare byte for byte", {{device("a")}, {device("C")}}, {}, R"({"input": "A"})", std::nullopt,
         "A IS NOT CONNECTED", std::nullopt, "A"},
        {"a start that fails", {{device("A")}, {device("C")}}, {}, nullptr, "A: no usable format at 48000 Hz",
         "A: no usable format at 48000 Hz", SessionConfig{"A", "C", {0, 1}, {0, 1}, 48000}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Window w;
        w.audio.lists = c.lists;
        w.audio.defaults = c.defaults;
        if (c.file) w.write_settings(c.file);
        // A failure is queued before the window opens, so that the start in the first frame meets
        // it.
        if (c.failure) w.audio.failures.push_back(c.failure);
        App& app = w.open();
        w.frame();
        EXPECT_EQ(app.start_error, c.start_error);
        // last_config records the attempt, not the success: the failing row has both a start error
        // and a configuration.
        EXPECT_EQ(app.last_config, c.started);
        EXPECT_EQ(w.audio.starts.size(), c.started ? 1u : 0u);
        EXPECT_EQ(app.settings.input, c.kept_input);
        expect_invariants(app);
        // Without an input name there is nothing to compare in the file, so the row with no input
        // device skips this.
        if (c.kept_input) {
            EXPECT_EQ(settings::parse(test::read_file(w.settings_file()))->input, c.kept_input);
        }
    }
}

// A route holds zero-based channel numbers for left and right, and fits when both are below the
// device's channel count. Unlike a rate that is not offered, a repaired route replaces the stored
// one in the settings and in the file.
TEST_F(FrameTest, RoutesThatDoNotFitAreRepairedAndSaved) {
    struct Case {
        audio::Route stored;
        std::uint16_t channels;
        audio::Route repaired;
    };
    // On two channels 2,3 becomes 0,1, and on one channel both sides read channel 0. A single bad
    // side is enough for a repair, as 0,2 on two channels shows. Doubled or swapped channels such
    // as 1,1 or 3,2 are valid choices and stay.
    const Case cases[] = {
        {{2, 3}, 2, {0, 1}}, {{2, 3}, 1, {0, 0}}, {{0, 1}, 1, {0, 0}},
        {{1, 1}, 2, {1, 1}}, {{3, 2}, 4, {3, 2}}, {{0, 2}, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.left << "," << c.stored.right << " on " << c.channels);
        test::Window w;
        w.audio.lists = {{device("In", c.channels)}, {device("Out", c.channels)}};
        const std::string pair = "[" + std::to_string(c.stored.left) + ", " + std::to_string(c.stored.right) + "]";
        // Input and output get the same pair and the same channel count, so one expected route
        // serves both directions.
        w.write_settings(R"({"in_route": )" + pair + R"(, "out_route": )" + pair + "}");
        App& app = w.open();
        w.frame();
        ASSERT_EQ(w.audio.starts.size(), 1u);
        EXPECT_EQ(w.audio.starts[0].in_route, c.repaired);
        EXPECT_EQ(w.audio.starts[0].out_route, c.repaired);
        const auto saved = settings::parse(test::read_file(w.settings_file()));
        EXPECT_EQ(saved->in_route, c.repaired);
        EXPECT_EQ(saved->out_route, c.repaired);
        EXPECT_EQ(app.settings.in_route, c.repaired);
    }
}

TEST_F(FrameTest, TheStoredRateIsUsedOnlyWhenTheInputOffersIt) {
    struct Case {
        const char* file;
        std::uint32_t started;
        // The rate that stays in the settings. A stored 96000 survives although the run starts at
        // 48000, so the choice is still there for a device that offers it.
        std::optional<std::uint32_t> kept;
    };
    const Case cases[] = {
        {R"({"rate": 96000})", 48000, 96000},
        {R"({"rate": 44100})", 44100, 44100},
        {R"({"rate": null})", 48000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::Window w;
        // The input offers 44100 and 48000, so 96000 cannot be met and the start falls back to
        // 48000.
        w.audio.lists = {{device("In", 2, {44100, 48000}, 48000)}, {device("Out")}};
        w.write_settings(c.file);
        App& app = w.open();
        w.frame();
        ASSERT_EQ(w.audio.starts.size(), 1u);
        EXPECT_EQ(w.audio.starts[0].rate, c.started);
        EXPECT_EQ(app.settings.rate, c.kept);
    }
}

// The log keeps starts and stops in one sequence, which the list of starts alone could not show.
TEST_F(FrameTest, ARestartStopsTheRunningRunBeforeTheNextStarts) {
    audio.lists = {{device("A"), device("B")}, {device("C")}};
    App& app = window.open();
    window.frame();
    app.settings.input = "B";
    // Changing the settings does not restart anything here by itself; the flag asks the next frame
    // to do it.
    app.restart = true;
    window.frame();
    EXPECT_EQ(audio.log, (std::vector<std::string>{"start A -> C", "stop A", "start B -> C"}));
    app.restart = true;
    audio.failures.push_back("B: busy");
    window.frame();
    // The old run is already stopped when the new start fails, so no run is left, while
    // last_config still names what was tried.
    EXPECT_FALSE(app.run);
    EXPECT_EQ(app.start_error, "B: busy");
    EXPECT_EQ(app.last_config->input, "B");
    expect_invariants(app);
}

// The audio side leaves its highest sample in in_peak_bits as the bits of a float. Each frame
// takes that peak, sets it back to 0 and converts it to decibels: 1.0 gives 0 dB, 0.1 gives -20
// and 0.01 gives -40.
TEST_F(FrameTest, TheLevelMeterJumpsUpAndFallsByOneAndAHalfDecibelsPerFrame) {
    audio.lists = {{device("A")}, {device("C")}};
    App& app = window.open();
    window.frame();
    EXPECT_EQ(app.meter_db, -120.0f);

    // Moving the clock first makes the time of this signal differ from the time the window opened.
    window.clock.now += 5s;
    raise_float_bits(app.shared->in_peak_bits, 1.0f);
    window.frame();
    EXPECT_EQ(app.meter_db, 0.0f);
    EXPECT_EQ(app.last_signal, window.clock.now);
    EXPECT_EQ(app.shared->in_peak(), 0.0f) << "the peak is taken, leaving 0";

    // A whole second passes, yet the meter falls by a single step of 1.5: the fall counts frames,
    // not time.
    window.clock.now += 1s;
    window.frame();
    EXPECT_EQ(app.meter_db, -1.5f);
    EXPECT_EQ(app.last_signal, window.clock.now - 1s) << "silence is no signal";
    // One silent frame has already passed, so these 79 make 80 in all, and 80 times 1.5 is the 120
    // dB down to the floor.
    window.frames(79);
    EXPECT_EQ(app.meter_db, -120.0f);
    // A further silent frame must not go below the floor of -120.
    window.frame();
    EXPECT_EQ(app.meter_db, -120.0f);

    raise_float_bits(app.shared->in_peak_bits, 0.1f);
    window.frame();
    EXPECT_FLOAT_EQ(app.meter_db, -20.0f);
    // The new peak is -40 dB, below the meter's -20, so the meter takes one ordinary step down to
    // -21.5.
    raise_float_bits(app.shared->in_peak_bits, 0.01f);
    window.frame();
    EXPECT_FLOAT_EQ(app.meter_db, -21.5f) << "a lower peak does not pull the meter down faster";
}

// The file is removed after each expected write, so its mere existence afterwards proves that a
// later frame wrote it again.
TEST_F(FrameTest, TheFileIsWrittenOnlyInFramesThatChangeARememberedChoice) {
    audio.lists = {{device("A")}, {device("C")}};
    App& app = window.open();
    window.frame();
    const auto file = window.settings_file();
    std::filesystem::remove(file);

    window.frames(3);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a steady window writes nothing";

    // The controls change only the shared record; it is the next frame that notices a difference
    // and saves it.
    const AppControls controls(*app.shared);
    controls.set_bypass(true);
    window.frame();
    EXPECT_FALSE(std::filesystem::exists(file)) << "bypass is never saved";

    controls.set_sensitivity(72.5f);
    window.frame();
    EXPECT_EQ(file_settings()->sensitivity, 72.5f);
    std::filesystem::remove(file);
    window.frame();
    EXPECT_FALSE(std::filesystem::exists(file));

    // Two changes between frames must both be in the file after a single frame.
    controls.set_protection(0);
    controls.set_monitor(true);
    window.frame();
    EXPECT_EQ(file_settings()->protection, 0);
    EXPECT_EQ(file_settings()->monitor, 1);
}

// The file names both devices, so completing the choices gives no reason to write. The corrected
// values are already in the shared record before any frame, and the first frame brings the file
// into line with them.
TEST_F(FrameTest, OutOfRangeProtectionAndMonitorAreRewrittenAtTheFirstFrame) {
    audio.lists = {{device("A")}, {device("C")}};
    window.write_settings(R"({"input": "A", "output": "C", "protection": 7, "monitor": 5, "sensitivity": 150})");
    App& app = window.open();
    EXPECT_EQ(app.shared->protection.load(), 2);
    EXPECT_EQ(app.shared->monitor.load(), 0);
    EXPECT_EQ(app.shared->sensitivity.load(), 150.0f) << "taken as read, not clamped";
    window.frame();
    const auto saved = file_settings();
    EXPECT_EQ(saved->protection, 2);
    EXPECT_EQ(saved->monitor, 0);
    EXPECT_EQ(saved->sensitivity, 150.0f);
}

// 1e39 is beyond the range of a float and reads as infinity, for which JSON has no number. The
// shared record keeps the infinity; the limit of 100 applies to what is written. The protection of
// 5 is out of range and gives the first frame a reason to write.
TEST_F(FrameTest, AnInfiniteSensitivityIsWrittenAsTheKnobsEnd) {
    audio.lists = {{device("A")}, {device("C")}};
    window.write_settings(R"({"input": "A", "output": "C", "sensitivity": 1e39, "protection": 5})");
    App& app = window.open();
    window.frame();
    EXPECT_EQ(app.shared->sensitivity.load(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(file_settings()->sensitivity, 100.0f) << "the file stays valid";
}

// NaN compares unequal even to itself, so a stored one would look like a change in every frame.
// The setter turns it into 50, which is saved once and then stays equal.
TEST_F(FrameTest, ANaNFromTheFaceplateNeverReachesTheFile) {
    audio.lists = {{device("A")}, {device("C")}};
    App& app = window.open();
    window.frame();
    AppControls(*app.shared).set_sensitivity(std::numeric_limits<float>::quiet_NaN());
    window.frame();
    EXPECT_EQ(file_settings()->sensitivity, 50.0f);
    std::filesystem::remove(window.settings_file());
    window.frames(2);
    EXPECT_FALSE(std::filesystem::exists(window.settings_file())) << "no rewrite every frame";
}

TEST_F(FrameTest, WithoutHomeTheWindowUsesTheDefaultsAndWritesNothing) {
    audio.lists = {{device("A")}, {device("C")}};
    // The working folder is the empty home folder, so a file written to a relative path would show
    // up in the last check.
    const test::WorkingFolder inside(window.home.path());
    ::unsetenv("HOME");
    ::testing::internal::CaptureStderr();
    App& app = window.open();
    window.frames(2);
    AppControls(*app.shared).set_sensitivity(10);
    window.frame();
    // The capture spans the opening and three frames, one of them after a changed sensitivity, so
    // the exact match also proves that the message comes once and not per frame.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Lathewell: HOME is empty or not set; choices will not be remembered\n");
    // The choices are still completed in memory; only the saving is left out.
    EXPECT_EQ(app.settings.input, "A");
    EXPECT_TRUE(std::filesystem::is_empty(window.home.path()));
}

TEST_F(FrameTest, TheNextFrameComesAtOnceOnlyWhenARestartIsPending) {
    audio.lists = {{device("A")}, {device("C")}};
    window.open();
    window.frame();
    // The frame that made the first start leaves no restart pending, so the steady wait applies.
    EXPECT_EQ(window.wait, 100ms);
}

// Setters and getters treat odd values differently: the sensitivity is limited to 0 to 100 when it
// is set, while a protection of 3 is stored unchanged.
TEST(AppControlsTest, StoresAndReadsTheSharedRecord) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*act)(const AppControls&, Shared&);
        float sensitivity;
        std::uint8_t protection;
        std::uint8_t monitor;
        std::uint8_t bypass;
    };
    const Case cases[] = {
        {"sensitivity -5", [](const AppControls& c, Shared&) { c.set_sensitivity(-5); }, 0, 2, 0, 0},
        {"sensitivity 130", [](const AppControls& c, Shared&) { c.set_sensitivity(130); }, 100, 2, 0, 0},
        {"sensitivity 33.5", [](const AppControls& c, Shared&) { c.set_sensitivity(33.5f); }, 33.5f, 2, 0, 0},
        {"sensitivity NaN", [](const AppControls& c, Shared&) { c.set_sensitivity(std::numeric_limits<float>::quiet_NaN()); },
         50, 2, 0, 0},
        {"protection 3 stored as given", [](const AppControls& c, Shared&) { c.set_protection(3); }, 70, 3, 0, 0},
        {"monitor on", [](const AppControls& c, Shared&) { c.set_monitor(true); }, 70, 2, 1, 0},
        {"bypass on", [](const AppControls& c, Shared&) { c.set_bypass(true); }, 70, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record starts with protection 2, monitor 0 and sensitivity 70, and bypass at 0. Each
        // row changes one field, and the other three must keep these values.
        Shared shared(2, 0, 70);
        const AppControls controls(shared);
        // Beginning and ending a sensitivity gesture must not alter the record: rows that set
        // something else still expect 70.
        controls.begin_sensitivity();
        c.act(controls, shared);
        controls.end_sensitivity();
        EXPECT_EQ(shared.sensitivity.load(), c.sensitivity);
        EXPECT_EQ(shared.protection.load(), c.protection);
        EXPECT_EQ(shared.monitor.load(), c.monitor);
        EXPECT_EQ(shared.bypass.load(), c.bypass);
    }

    // A record made with protection 7 and monitor 2 has to read as 2 and off.
    Shared shared(7, 2, 50);
    // Stored directly, since the setter takes a bool and could not produce a 9.
    shared.bypass = 9;
    const AppControls controls(shared);
    EXPECT_EQ(controls.protection(), 2);
    EXPECT_FALSE(controls.monitor()) << "only a stored 1 monitors the clicks";
    EXPECT_TRUE(controls.bypass()) << "any value but 0";
    shared.protection = 1;
    shared.monitor = 1;
    shared.bypass = 0;
    EXPECT_EQ(controls.protection(), 1);
    EXPECT_TRUE(controls.monitor());
    EXPECT_FALSE(controls.bypass());
    controls.set_monitor(false);
    controls.set_bypass(false);
    EXPECT_EQ(shared.monitor.load(), 0);
    EXPECT_EQ(shared.bypass.load(), 0);
}

}  // namespace
}  // namespace lathe::app
