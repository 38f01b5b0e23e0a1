// The device strip and status line: the seven status cases in order with
// their wording, colours and time limits; the strip's texts; and, with fed
// pointer events, the picks, the rescans and the status band's click.
#include <gtest/gtest.h>

#include "lathe/app/strip_texts.h"
#include "lathe/editor/fonts.h"
#include "window_fixture.h"

namespace lathe::app {
namespace {

using namespace std::chrono_literals;
using editor::rgb;
using test::device;

constexpr ImU32 kRed = rgb(0xE2553F);
constexpr ImU32 kGrey = rgb(0x6D6553);
constexpr ImU32 kAmber = rgb(0xF2A93B);
constexpr ImU32 kGreen = rgb(0x7EC27A);

// Where the strip's widgets are, in window points (the strip starts at 470).
const ImVec2 kInputDevice{190, 509};
// These points depend on the strip's layout: if a widget moves, they have to move with it, or the
// clicks land on something else.
const ImVec2 kOutputDevice{190, 537};
const ImVec2 kInputPair{348, 509};
const ImVec2 kRate{446, 509};
const ImVec2 kBand{300, 569};
const ImVec2 kAway{300, 200};  // on the faceplate's dial, no widget of the strip

struct StatusTest : ::testing::Test {
    test::Window window;
    App* app = nullptr;

    // A run from "Platine ß" to "Monitor" started at the current time.
    void SetUp() override {
        // Inputs come first and outputs second. The ß is there for the headlines: upper-casing
        // must turn it into SS, which a conversion limited to ASCII would not do.
        window.audio.lists = {{device("Platine ß")}, {device("Monitor")}};
        window.write_settings(R"({"input": "Platine ß", "output": "Monitor", "in_route": [0, 1]})");
        app = &window.open();
        // Opening alone is not enough; the tests rely on the run that exists after this first
        // frame.
        window.frame();
    }
    Shared& shared() { return *app->shared; }
    // Callbacks flowing and signal present as of now.
    void healthy() {
        shared().in_callbacks += 1;
        shared().out_callbacks += 1;
        app->last_signal = window.clock.now;
        // status() is what notices that the counts have moved and notes the time. Without this
        // call the change would be dated to the next status(), perhaps after the clock has been
        // moved on.
        app->status();
    }
    // Moves the test's clock without sleeping, which lets the tests step one nanosecond past a
    // limit.
    void after(Clock::duration d) { window.clock.now += d; }
};

// Climbs from the last case to the first. The conditions set up earlier mostly stay in place, so
// each new headline shows that its case wins over the ones below it.
TEST_F(StatusTest, TheFirstCaseThatAppliesInOrder) {
    healthy();
    EXPECT_EQ(app->status().headline, "RUNNING · 48.0 kHz · CLOCK-MATCHED");
    EXPECT_EQ(app->status().colour, kGreen);

    after(3s + 1ns);  // callbacks keep coming, the signal is gone: case 6
    // Both counts move so that the stall limit of 1.5 s, long past by now, does not hide the
    // silence being tested.
    shared().in_callbacks += 1;
    shared().out_callbacks += 1;
    EXPECT_EQ(app->status(),
              (Status{"INPUT IS DIGITAL SILENCE",
                      "Platine ß sends exact zeros on channels 1–2. Check the channel pair, that the turntable is "
                      "playing, and that microphone access is allowed (macOS delivers silence to apps without it).",
                      kAmber}));

    shared().out_callbacks = 0;  // case 5 wins over 6 once 1.5 s have passed since the start
    EXPECT_EQ(app->status(), (Status{"MONITOR IS NOT PLAYING", std::string(strip::kNotPlayingDetail), kRed}));

    after(1500ms + 1ns);  // no input callback since: case 4 wins over 5
    // The output count is still 0, so case 5 applies as well and only the order decides.
    EXPECT_EQ(app->status(),
              (Status{"PLATINE SS STOPPED SENDING AUDIO", strip::stalled_detail("Platine ß"), kRed}));
    // The expectation above calls stalled_detail itself and would accept any wording, so the text
    // is pinned here once.
    EXPECT_EQ(strip::stalled_detail("Platine ß"),
              "Platine ß is open but delivers no audio. Usual causes: another app holds the device exclusively — "
              "quit it and reselect; or input access is blocked — System Settings › Privacy & Security › "
              "Microphone must allow Lathewell (or Terminal, when launched from it).");

    const Session run = std::move(*app->run);  // case 3 wins over 4
    // Moving the session out leaves app->run set, so the reset is what makes the app see no run.
    // The local keeps the session itself alive until the test ends.
    app->run.reset();
    EXPECT_EQ(app->status(), (Status{"STOPPED", "", kGrey}));

    // The headline of this case is fixed; the stored message appears only as the detail.
    shared().store_first_error("input: The requested device is no longer available.");  // case 2 wins over 3
    EXPECT_EQ(app->status(), (Status{"AUDIO DEVICE ERROR — RESELECT OR RECONNECT",
                                     "input: The requested device is no longer available.", kRed}));

    app->start_error = "Platine ß has 2 input channels; choose another pair";  // case 1 wins over all
    // For a start error the message serves twice: in capitals as the headline and unchanged as the
    // detail.
    EXPECT_EQ(app->status(), (Status{"PLATINE SS HAS 2 INPUT CHANNELS; CHOOSE ANOTHER PAIR",
                                     "Platine ß has 2 input channels; choose another pair", kRed}));
}

TEST_F(StatusTest, AnInputThatNeverCallsBackIsNamedAfterOneAndAHalfSeconds) {
    // One output callback rules out the case of an output that is not playing, which would
    // otherwise apply after the same 1.5 s.
    shared().out_callbacks = 1;
    after(1500ms);
    EXPECT_EQ(app->status().headline, "RUNNING · 48.0 kHz · CLOCK-MATCHED") << "exactly 1.5 s is not more";
    after(1ns);
    EXPECT_EQ(app->status().headline, "NO AUDIO FROM PLATINE SS");
    shared().in_callbacks = 1;  // the count moves: the time restarts
    EXPECT_EQ(app->status().headline, "RUNNING · 48.0 kHz · CLOCK-MATCHED");
    // The same wait now gives another headline: with a count above 0 the input has stopped, while
    // a count of 0 means that it never began.
    after(1500ms + 1ns);
    EXPECT_EQ(app->status().headline, "PLATINE SS STOPPED SENDING AUDIO");
}

TEST_F(StatusTest, TimeLimitsAreStrictAndFutureTimePointsCountAsNow) {
    healthy();
    after(3s);
    // 3 s is beyond the 1.5 s allowed between input callbacks, so the count has to move before
    // each check or the stall would be reported instead.
    shared().in_callbacks += 1;
    EXPECT_EQ(app->status().colour, kGreen) << "exactly 3 s of zeros is not more";
    after(1ns);
    shared().in_callbacks += 1;
    EXPECT_EQ(app->status().colour, kAmber);

    app->last_signal = window.clock.now + 10s;  // a signal time point in the future
    shared().in_callbacks += 1;
    EXPECT_EQ(app->status().colour, kGreen);
    // The run really began 3 s ago, so with no output callbacks it would be reported as not
    // playing. Green shows that a start in the future counts as no time passed.
    app->started_at = window.clock.now + 10s;
    app->callbacks_changed_at = window.clock.now + 10s;
    shared().out_callbacks = 0;
    EXPECT_EQ(app->status().colour, kGreen);
}

TEST_F(StatusTest, RunningHeadlinesAndDetails) {
    struct Case {
        const char* what;
        bool locked;
        std::uint32_t in_rate;
        std::uint32_t out_rate;
        std::uint64_t underruns;
        float trim;
        const char* headline;
        const char* detail;
    };
    // The trim is rounded to whole ppm and keeps its sign, so -0.4 reads -0 and 12.6 reads +13; on
    // one device it is left out. The headline adds dropouts only when there are underruns, and
    // names both rates only when they differ.
    const Case cases[] = {
        {"one device", true, 48000, 48000, 0, 0, "RUNNING · 48.0 kHz · BIT-EXACT",
         "Platine ß (2 ch, 48.0 kHz) channels 1–2 → Monitor (2 ch, 48.0 kHz) channels 1–2. One device, one clock: "
         "output samples are the engine's samples, unaltered. Output underruns: 0; input overflows: 4; resyncs: 5."},
        {"two clocks at one rate", false, 48000, 48000, 1, -0.4f, "RUNNING · 48.0 kHz · CLOCK-MATCHED · 1 DROPOUTS",
         "Platine ß (2 ch, 48.0 kHz) channels 1–2 → Monitor (2 ch, 48.0 kHz) channels 1–2. Two clocks: the output "
         "is rate-matched to the input. Clock trim -0 ppm. Output underruns: 1; input overflows: 4; resyncs: 5."},
        {"two rates", false, 44100, 48000, 3, 12.6f, "RUNNING · 44.1 → 48.0 kHz · 3 DROPOUTS",
         "Platine ß (2 ch, 44.1 kHz) channels 1–2 → Monitor (2 ch, 48.0 kHz) channels 1–2. Two clocks: the output "
         "is rate-matched to the input. Clock trim +13 ppm. Output underruns: 3; input overflows: 4; resyncs: 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changes the existing run in place, so the texts can be compared without starting a new
        // one for each case.
        app->run->locked = c.locked;
        app->run->in_rate = c.in_rate;
        app->run->out_rate = c.out_rate;
        app->last_config->rate = c.in_rate;
        shared().underruns = c.underruns;
        // Overflows and resyncs get different numbers, so a detail that mixed them up would not
        // match.
        shared().overflows = 4;
        shared().resyncs = 5;
        shared().clock_trim_ppm = c.trim;
        healthy();
        EXPECT_EQ(app->status(), (Status{c.headline, c.detail, kGreen}));
    }
}

TEST(StatusTimes, DevicesThatTakeSecondsToOpenAreJudgedFromTheRunsStart) {
    test::Window w;
    w.audio.lists = {{device("In")}, {device("Out")}};
    // Opening takes longer than both the 1.5 s and the 3 s limit. Times taken before the opening
    // would bring up a warning on the very first frame.
    w.audio.start_takes = 5s;
    App& app = w.open();
    w.frame();
    EXPECT_EQ(app.status().headline, "RUNNING · 48.0 kHz · CLOCK-MATCHED");
    w.clock.now += 3s;
    // Moving both counts leaves the silence limit as the only one that can be passed. It is
    // reached exactly 3 s after the opening and exceeded 1 ns later.
    app.shared->in_callbacks += 1;
    app.shared->out_callbacks += 1;
    EXPECT_EQ(app.status().colour, kGreen);
    w.clock.now += 1ns;
    EXPECT_EQ(app.status().headline, "INPUT IS DIGITAL SILENCE");
}

TEST(StripTexts, RatesPairsAndEntries) {
    EXPECT_EQ(strip::khz(44100), "44.1");
    EXPECT_EQ(strip::khz(48000), "48.0");
    EXPECT_EQ(strip::khz(0), "0.0");
    EXPECT_EQ(strip::rate_entry(96000), "96.0 kHz  (exp.)");
    EXPECT_EQ(strip::rate_entry(44100), "44.1 kHz");
    EXPECT_EQ(strip::rate_entry(48000), "48.0 kHz");
    EXPECT_EQ(strip::rate_entry(88200), "88.2 kHz  (exp.)");

    // Turns the routes offered for a channel count into their texts, so the lists below check both
    // the choice of pairs and their order.
    const auto texts = [](std::uint32_t channels) {
        std::vector<std::string> out;
        for (const audio::Route& pair : strip::channel_pairs(channels)) out.push_back(strip::pair_text(pair));
        return out;
    };
    // Neighbouring channels are paired first and every channel follows as mono. With 3 channels
    // the last has no partner, which gives one pair and three mono entries.
    EXPECT_EQ(texts(3), (std::vector<std::string>{"1–2", "1 mono", "2 mono", "3 mono"}));
    EXPECT_EQ(texts(2), (std::vector<std::string>{"1–2", "1 mono", "2 mono"}));
    EXPECT_EQ(texts(4), (std::vector<std::string>{"1–2", "3–4", "1 mono", "2 mono", "3 mono", "4 mono"}));
    EXPECT_EQ(texts(1), (std::vector<std::string>{"1 mono"}));
    EXPECT_TRUE(texts(0).empty());
    // Routes count channels from 0 and the texts from 1, so {2, 5} reads 3–6.
    EXPECT_EQ(strip::pair_text({2, 5}), "3–6");
}

// The strip driven by the pointer.
struct StripTest : ::testing::Test {
    test::Window window;
    // Has to stay below window: members are built in the order of their declaration, and this
    // reference refers to a part of it.
    test::FakeAudio& audio = window.audio;
    App* app = nullptr;

    // Not done in SetUp because each test fills the device lists first; the app is then created
    // and draws the frame in which a run can start.
    void open(const char* file = nullptr) {
        if (file) window.write_settings(file);
        app = &window.open();
        window.frame();
    }
    // Opens the combo at `button` and clicks its entry `i`.
    void pick(ImVec2 button, int i) {
        window.open_list_of(button);
        // A failed ASSERT leaves only this helper, not the calling test, so the test goes on after
        // the reported failure. It does keep the click from going to an entry of a list that is
        // not open.
        ASSERT_NE(window.open_list(), nullptr);
        window.click(window.entry(i));
    }
};

TEST_F(StripTest, PickingAnotherDeviceRestartsWithIt) {
    audio.lists = {{device("A", 2, {44100, 48000, 96000}), device("B")}, {device("C"), device("D")}};
    open(R"({"input": "A", "output": "C", "rate": 96000})");
    ASSERT_EQ(audio.starts.size(), 1u);
    EXPECT_EQ(audio.starts[0].rate, 96000u);

    pick(kInputDevice, 1);
    EXPECT_EQ(app->settings.input, "B");
    EXPECT_EQ(app->settings.rate, std::nullopt) << "the new input starts at its own rate";
    // The pick changes the settings at once but does not start anything itself; the restart
    // belongs to the next frame.
    EXPECT_EQ(audio.starts.size(), 1u);
    window.frame();
    EXPECT_EQ(audio.starts.size(), 2u) << "the frame after the pick restarts";
    EXPECT_EQ(audio.starts.back().input, "B");
    EXPECT_EQ(audio.starts.back().rate, 48000u);

    EXPECT_EQ(window.open_list(), nullptr) << "the list closed with the pick";

    // Set directly, since the input pick above has cleared the rate and the output pick needs one
    // to preserve.
    app->settings.rate = 44100;
    pick(kOutputDevice, 1);
    window.frame();
    EXPECT_EQ(app->settings.output, "D");
    EXPECT_EQ(app->settings.rate, 44100u) << "an output pick keeps the rate";
    EXPECT_EQ(audio.starts.back().output, "D");
}

TEST_F(StripTest, APickWaitsForNoFrameInterval) {
    audio.lists = {{device("A"), device("B")}, {device("C")}};
    open();
    window.open_list_of(kInputDevice);
    window.move(window.entry(1));
    // ImGui recognises a click from the button's change between frames, so press and release each
    // need a frame of their own.
    window.imgui.io().MouseDown[0] = true;
    window.frame();
    window.imgui.io().MouseDown[0] = false;
    window.frame();
    // The frame with the release has asked for the restart but not carried it out, so the wait
    // must be zero for the next frame to follow at once.
    EXPECT_TRUE(app->restart);
    EXPECT_EQ(window.wait, Clock::duration::zero());
}

TEST_F(StripTest, PickingTheSelectedEntryChangesNothing) {
    audio.lists = {{device("A", 4, {44100, 48000})}, {device("C")}};
    open(R"({"input": "A", "output": "C", "in_route": [2, 3]})");
    // Taken after opening, so the comparison covers only what the picks do, not what the start may
    // have done.
    const Settings before = app->settings;
    const struct {
        const char* what;
        ImVec2 button;
        int entry;
    } cases[] = {
        {"input device", kInputDevice, 0},
        {"input pair 3–4", kInputPair, 1},
        {"rate 48.0", kRate, 1},
    };
    // The entry numbers count from 0. Input A has 4 channels, so its pair list begins 1–2, 3–4, 1
    // mono: entry 1 is the stored route {2, 3}, and entry 2, used after the loop, is {0, 0}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pick(c.button, c.entry);
        window.frame();
        EXPECT_EQ(audio.starts.size(), 1u);
        EXPECT_EQ(app->settings, before);
    }
    pick(kInputPair, 2);  // 1 mono
    window.frame();
    EXPECT_EQ(app->settings.in_route, (audio::Route{0, 0}));
    EXPECT_EQ(audio.starts.size(), 2u);
}

TEST_F(StripTest, AfterAStreamErrorTheSelectedEntryRestartsTheRun) {
    audio.lists = {{device("A")}, {device("C")}};
    open(R"({"input": "A", "output": "C"})");
    // The run still exists after a stream error; only the error is stored beside it. That is why
    // the band does not react and a pick is the way to restart.
    app->shared->store_first_error("input: The requested device is no longer available.");
    window.click(kBand);
    EXPECT_EQ(audio.starts.size(), 1u) << "the band takes no clicks while a run exists";
    const Settings before = app->settings;

    pick(kInputDevice, 0);
    window.frame();
    EXPECT_EQ(audio.starts.size(), 2u);
    EXPECT_EQ(app->settings, before);
    EXPECT_EQ(app->shared->error(), std::nullopt) << "a new start clears the error";
    // The same pick as before, now without a stored error, shows that it was the error that
    // allowed the restart.
    pick(kInputDevice, 0);
    window.frame();
    EXPECT_EQ(audio.starts.size(), 2u) << "without an error the same pick does nothing";
}

TEST_F(StripTest, AVanishedDeviceThatIsBackIsListedAtTheNextOpeningAndCanBePickedAgain) {
    audio.lists = {{device("A")}, {device("C")}};
    open(R"({"input": "A", "output": "C"})");
    audio.lists.inputs.clear();
    app->shared->store_first_error("input: The requested device is no longer available.");
    window.click(kInputDevice);  // rescans: the device is gone
    // The list has to be closed first, because only an opening rescans; while it stayed open the
    // returned device would not be found.
    window.click(kAway);
    audio.lists.inputs = {device("A")};
    pick(kInputDevice, 0);  // this opening lists it again
    window.frame();
    EXPECT_EQ(audio.starts.size(), 2u);
    EXPECT_EQ(audio.starts.back().input, "A");
}

TEST_F(StripTest, OpeningAListRescansOnce) {
    audio.lists = {{device("A")}, {device("C")}};
    open();
    // Creating the app may scan as well, so the test counts from here.
    const int after_creation = audio.scans;
    window.click(kInputDevice);
    EXPECT_EQ(audio.scans, after_creation + 1);
    window.frames(5);
    EXPECT_EQ(audio.scans, after_creation + 1) << "an open list does not rescan again";
    window.click(kAway);  // closes it
    EXPECT_EQ(window.open_list(), nullptr);
    // The rate list offers no devices, yet opening it rescans like the device lists do.
    window.click(kRate);
    EXPECT_EQ(audio.scans, after_creation + 2);
}

TEST_F(StripTest, TheNewListShowsFromTheFrameAfterTheOpening) {
    audio.lists = {{device("A")}, {device("C")}};
    open();
    // Added after the app has made its own list, so only the rescan on opening can bring B in.
    audio.lists.inputs.push_back(device("B"));
    window.open_list_of(kInputDevice);
    EXPECT_EQ(app->inputs.size(), 2u);
    window.click(window.entry(1));
    EXPECT_EQ(app->settings.input, "B");
}

TEST_F(StripTest, TheBandRescansAndRetriesOnlyWithoutARun) {
    audio.lists = {{}, {device("C")}};
    open();
    EXPECT_EQ(app->start_error, "NO INPUT DEVICE FOUND");
    audio.lists.inputs = {device("A")};
    // The device is there now, but the app does not know it before the click, which is why the
    // scans are counted around it.
    const int scans = audio.scans;
    window.click(kBand);
    EXPECT_EQ(audio.scans, scans + 1);
    window.frame();
    EXPECT_TRUE(app->run);
    // No settings file named an input, so the retry took the device it found and stored its name
    // as the choice.
    EXPECT_EQ(app->settings.input, "A");

    window.click(kBand);
    window.frame();
    // With a run in place the second click does nothing. The count also shows that the first
    // attempt, without an input, never reached the audio start.
    EXPECT_EQ(audio.starts.size(), 1u);
}

TEST_F(StripTest, HoveringTheBandShowsTheDetailWhenThereIsOne) {
    audio.lists = {{}, {device("C")}};
    open();
    window.move(kBand);
    window.frame();
    EXPECT_TRUE(window.tooltip_shown()) << "a start error has its message as detail";
    window.move(kAway);
    EXPECT_FALSE(window.tooltip_shown());

    audio.lists.inputs = {device("A")};
    app->restart = true;
    window.frame();
    app->run.reset();  // STOPPED: no detail, no tooltip
    // A start error wins over STOPPED and would bring its detail back, so it has to be cleared as
    // well as the run.
    app->start_error.reset();
    window.move(kBand);
    window.frame();
    EXPECT_FALSE(window.tooltip_shown());
}

// Everything from -119 down reads SILENCE, while -118.4 is rounded to -118. A small negative level
// keeps its sign as -0 dB. The limit for live is strict: -60 itself does not count.
TEST(LevelBox, Texts) {
    EXPECT_EQ(strip::level_text(-120), "SILENCE");
    EXPECT_EQ(strip::level_text(-119), "SILENCE");
    EXPECT_EQ(strip::level_text(-118.4f), "-118 dB");
    EXPECT_EQ(strip::level_text(-0.4f), "-0 dB");
    EXPECT_EQ(strip::level_text(0), "0 dB");
    EXPECT_FALSE(strip::live(-60));
    EXPECT_TRUE(strip::live(-59.9f));
}

// The strip's own glyphs are in Plex Mono itself at every size the strip
// uses, not borrowed from the toolkit's fallback face.
TEST(StripFonts, TheStripsGlyphsAreInItsOwnFace) {
    editor::FontDefinitions own_faces_only = editor::fonts();
    // Keeps only the first face of each family. With the fallback faces left in, a glyph absent
    // from Plex Mono would be taken from one of them and the test would pass wrongly.
    for (auto& [name, family] : own_faces_only.families) family.resize(1);
    ImFontAtlas atlas;
    editor::bake_fonts(atlas, own_faces_only, editor::faceplate_fonts());
    // The glyph tables are filled by the build, so it has to succeed before any font is asked for
    // a glyph.
    ASSERT_TRUE(atlas.Build());
    for (const float size : {9.5f, 10.0f, 10.5f}) {
        ImFont& font = editor::baked_font(atlas, {editor::kPlexMono, size});
        // The code points are the en dash, em dash, right arrow, single right angle quote and
        // middle dot, which appear in the headlines, details and pair texts above.
        for (const ImWchar glyph : {0x2013, 0x2014, 0x2192, 0x203A, 0x00B7}) {
            // The ordinary lookup returns the font's substitute glyph for one it lacks; this
            // variant returns null, so a gap becomes visible.
            EXPECT_NE(font.FindGlyphNoFallback(glyph), nullptr) << std::hex << glyph << " at " << size;
        }
    }
}

}  // namespace
}  // namespace lathe::app
