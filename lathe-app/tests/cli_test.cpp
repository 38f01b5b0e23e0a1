// The command line without audio: which mode the arguments select, how RATE
// and SECONDS read, the rows of the device list, the probe's report and the
// check's line from given numbers, and the probe run over the fake layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fake_layer.h"
#include "lathe/app/cli.h"
#include "lathe/app/probe.h"

namespace lathe::app {
namespace {

using cli::Mode;
using device::DeviceError;
using device::Fault;
using test::FakeDevice;
using test::FakeLayer;

// Spells the padding of the expected rows as a count, so that the column width can be checked by
// adding it to the name's length.
std::string blanks(std::size_t count) { return std::string(count, ' '); }

// The comparison is exact in case, spacing and length, and anything unknown opens the window
// instead of being an error. A mode word in second place does not count, and words after a mode do
// not change it.
TEST(CommandLine, OnlyTheExactFirstArgumentSelectsAMode) {
    const std::vector<std::pair<std::vector<std::string>, Mode>> cases{
        {{}, Mode::Window},
        {{"-h"}, Mode::Help},
        {{"--help", "more", "words"}, Mode::Help},
        {{"--list"}, Mode::List},
        {{"--list", "all", "of", "them"}, Mode::List},
        {{"--probe"}, Mode::Probe},
        {{"--check", "a"}, Mode::Check},
        {{"--List"}, Mode::Window},
        {{"-help"}, Mode::Window},
        {{"list"}, Mode::Window},
        {{"--probe=x"}, Mode::Window},
        {{"-h "}, Mode::Window},
        {{""}, Mode::Window},
        {{"window", "--list"}, Mode::Window},
    };
    for (const auto& [args, mode] : cases) {
        // An empty list has no front element, so the message needs its own text for that row.
        EXPECT_EQ(cli::select_mode(args), mode) << (args.empty() ? "(none)" : args.front());
    }
}

// One leading plus sign and decimal digits are accepted, and the whole text has to be used up.
// Leading zeros are fine and zero itself is a number; 4294967295 is the largest value that fits,
// and one more gives nullopt.
TEST(CommandLine, RateIsAPlainUnsigned32BitNumber) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"48000", 48000},
        {"+44100", 44100},
        {"0", 0},
        {"000096000", 96000},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"44.1k", std::nullopt},
        {"48000 ", std::nullopt},
        {" 48000", std::nullopt},
        {"-48000", std::nullopt},
        {"++48000", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, rate] : cases) EXPECT_EQ(cli::parse_rate(text), rate) << '"' << text << '"';
}

// Text that is not a plain decimal number, or a number that is negative, infinite, NaN or too
// long, gives the default of the mode, here the 4 seconds of the check. At 1e10 seconds the wait
// would be 1e19 nanoseconds, above the roughly 9.2e18 that 64 signed bits hold. The row with -0
// passes as zero, as the two compare equal.
TEST(CommandLine, SecondsThatCannotBeSleptTakeTheModesDefault) {
    const std::vector<std::pair<std::string, float>> cases{
        {"2.5", 2.5f},
        {"3", 3.0f},
        {"+1e-3", 0.001f},
        {".5", 0.5f},
        {"0", 0.0f},
        {"-0", -0.0f},
        {"2.", 2.0f},
        {"abc", 4.0f},
        {"", 4.0f},
        {"2.5s", 4.0f},
        {"0x1p3", 4.0f},
        {"-1", 4.0f},
        {"inf", 4.0f},
        {"-Infinity", 4.0f},
        {"NaN", 4.0f},
        {"1e10", 4.0f},   // longer than a duration in nanoseconds can hold
        {"1e39", 4.0f},   // beyond the float range
        {"1e-50", 0.0f},  // below it: zero
    };
    for (const auto& [text, seconds] : cases) {
        // The seconds stand at index 3 here, after the mode and two device names.
        const std::vector<std::string> args{"--check", "in", "out", text};
        EXPECT_EQ(cli::seconds_argument(args, 3, cli::check_default_seconds), seconds) << '"' << text << '"';
    }
    // Index 2 is past the end of these two arguments, which must give the default rather than read
    // outside the list. The probe's default is 3 seconds.
    const std::vector<std::string> absent{"--probe", "system"};
    EXPECT_EQ(cli::seconds_argument(absent, 2, cli::probe_default_seconds), 3.0f);
    EXPECT_EQ(cli::run_time(2.5f), std::chrono::milliseconds(2500));
    // The float nearest to 1e-9 lies slightly below it, yet the result has to be one nanosecond
    // and not zero.
    EXPECT_EQ(cli::run_time(1e-9f), std::chrono::nanoseconds(1));
}

// The digits are the fewest that identify the float, so 0.1f is not printed as 0.100000001. Whole
// numbers carry no decimal point, and large or small values no exponent.
TEST(CommandLine, SecondsAreReportedInTheirShortestPlainForm) {
    const std::vector<std::pair<float, std::string>> cases{
        {3.0f, "3"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {0.0f, "0"}, {1e-3f, "0.001"}, {1e7f, "10000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(cli::plain_float(value), text);
}

// Names are padded to 28 characters, not bytes: the accented name has 12 characters in 16 bytes
// and still gets 16 blanks. A longer name is printed whole and pushes its row to the right.
// Defaults are matched by name, so two devices called system both get the star.
TEST(CommandLine, DeviceRowsPadByCharactersAndMarkEveryDefault) {
    // The fields are the name, the offered rates, the current rate and the channel count. The
    // device with no offered rates leaves the place before kHz empty but still shows its current
    // rate.
    const std::vector<audio::DeviceInfo> devices{
        {"system", {44100, 48000}, 48000, 2},
        {"Ünïcødé desk", {96000}, 96000, 12},
        {"A name longer than twenty-eight characters", {48000}, 48000, 8},
        {"32 kHz box", {}, 32000, 1},
        {"system", {48000}, 48000, 2},
    };
    std::ostringstream out;
    cli::print_devices(out, cli::inputs_heading, devices, std::string("system"));
    EXPECT_EQ(out.str(), "Inputs (* = system default)\n"
                         " * system" + blanks(22) + "  2 ch   44.1 / 48.0 kHz (now 48.0)\n"
                         "   Ünïcødé desk" + blanks(16) + " 12 ch   96.0 kHz (now 96.0)\n"
                         "   A name longer than twenty-eight characters  8 ch   48.0 kHz (now 48.0)\n"
                         "   32 kHz box" + blanks(18) + "  1 ch    kHz (now 32.0)\n"
                         " * system" + blanks(22) + "  2 ch   48.0 kHz (now 48.0)\n");

    // The same first device loses its star when no default is known.
    std::ostringstream no_default;
    cli::print_devices(no_default, cli::outputs_heading, std::span(devices).first(1), std::nullopt);
    EXPECT_EQ(no_default.str(), "Outputs\n   system" + blanks(22) + "  2 ch   44.1 / 48.0 kHz (now 48.0)\n");

    // With no devices the heading stands alone, even though a default is named.
    std::ostringstream empty;
    cli::print_devices(empty, cli::outputs_heading, {}, std::string("system"));
    EXPECT_EQ(empty.str(), "Outputs\n");
}

// The hint depends on two figures. No callbacks at all gives the busy hint; callbacks with a peak
// of exactly 0 give the zeros hint; any other peak gives none.
TEST(CommandLine, ProbeReportAndItsHints) {
    const std::string zeros_hint =
        "\n  -> callbacks arrive but carry exact zeros: microphone access is probably denied for the app that "
        "launched this (Terminal), or nothing is plugged in.";
    const std::string busy_hint =
        "\n  -> no audio callbacks at all: the device is busy (another app holds it) or access to audio input is "
        "blocked (System Settings > Privacy & Security > Microphone).";
    struct Case {
        cli::ProbeFigures figures;
        std::string report;
    };
    // The peak is 20 times the base-10 logarithm of the largest sample: 0.2 gives -14.0 and 1.0
    // gives 0.0, while 0 has no logarithm and is put in words. A stream error follows the peak
    // after a semicolon.
    const std::vector<Case> cases{
        {{"jack_simple_client", 2, 48000, "f32", 469, 120064, 2.5f, 0.2f, std::nullopt},
         "jack_simple_client: 2 ch @ 48000 Hz (f32); 469 callbacks, 120064 frames in 2.5 s; peak -14.0 dBFS"},
        {{"system", 2, 48000, "i16", 188, 48128, 1.0f, 0.0f, std::nullopt},
         "system: 2 ch @ 48000 Hz (i16); 188 callbacks, 48128 frames in 1 s; peak digital silence" + zeros_hint},
        {{"busy", 8, 96000, "i32", 0, 0, 3.0f, 0.0f, std::nullopt},
         "busy: 8 ch @ 96000 Hz (i32); 0 callbacks, 0 frames in 3 s; peak digital silence" + busy_hint},
        {{"gone", 2, 44100, "f32", 10, 2560, 3.0f, 1.0f, "The requested device is no longer available."},
         "gone: 2 ch @ 44100 Hz (f32); 10 callbacks, 2560 frames in 3 s; peak 0.0 dBFS; stream error: The "
         "requested device is no longer available."},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::probe_report(c.figures), c.report);
}

// The two lines cover both forms of the optional parts: locked or rate-matched, silence or a
// level, and with or without an error at the end.
TEST(CommandLine, CheckLineFromItsFigures) {
    // A trim of zero still carries a plus sign, so the sign is part of the format.
    cli::CheckFigures locked{48000, 2, 48000, 2, true, 750, 256, 750, 192000, 0, 0, 0, 0, 0.0f, 0.0f, std::nullopt};
    EXPECT_EQ(cli::check_line(locked),
              "in 48000 Hz 2 ch, out 48000 Hz 2 ch, locked (bit-exact); input callbacks 750 (max block 256), output "
              "callbacks 750; processed 192000 frames, 0 clicks repaired; underruns 0, overflows 0, resyncs 0; clock "
              "trim +0.0 ppm; input peak silence");

    // Underruns, overflows and resyncs are 1, 2 and 3, so a mix-up of these counters would show.
    // The trim of -12.34 is cut to one decimal, and a peak of 0.5 reads as -6.0 dB.
    cli::CheckFigures matched{96000, 4, 44100, 2, false, 1500, 512, 689, 384000, 12, 1, 2, 3, -12.34f, 0.5f,
                              "input: The requested device is no longer available. For example, it has been "
                              "unplugged."};
    EXPECT_EQ(cli::check_line(matched),
              "in 96000 Hz 4 ch, out 44100 Hz 2 ch, rate-matched; input callbacks 1500 (max block 512), output "
              "callbacks 689; processed 384000 frames, 12 clicks repaired; underruns 1, overflows 2, resyncs 3; clock "
              "trim -12.3 ppm; input peak -6.0 dBFS; ERROR input: The requested device is no longer available. For "
              "example, it has been unplugged.");
}

// A stereo input device whose stream delivers `blocks` as soon as it plays.
FakeDevice delivering(std::string name, std::vector<std::vector<float>> blocks,
                      std::optional<DeviceError> stream_error = std::nullopt) {
    FakeDevice device = test::stereo_device(std::move(name), 2, 0);
    // This is the format the device reports, and it appears in the report as i16. The blocks are
    // floats all the same, because the probe opens its stream as F32.
    device.inputs.front().format = device::SampleFormat::I16;
    // The lambda runs long after this function has returned, so it keeps its own copies. It is
    // mutable because the blocks are passed on through non-const pointers. The count given to the
    // handler is in samples, not frames.
    device.on_play = [blocks, stream_error](device::StreamHandler& handler) mutable {
        for (std::vector<float>& block : blocks) handler.on_data(block.data(), block.size());
        // The error comes after the last block, so the counted callbacks and frames are still
        // reported next to it.
        if (stream_error) handler.on_error(*stream_error);
    };
    return device;
}

TEST(Probe, CountsFramesAndThePeakPassingOverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<std::vector<float>> blocks;
        std::optional<DeviceError> stream_error;
        std::string report;
    };
    // In the first row the blocks hold 2, 6, 2 and 0 samples, which on two channels are 5 frames;
    // the empty block still counts as a callback. The peak is taken from absolute values, so -1.0
    // in the second row gives 0.0 dB. Samples that are NaN are passed over, and a stream of
    // nothing else stays at a peak of 0 and reads as silence.
    const std::vector<Case> cases{
        {{{nan, nan}, {0.5f, -0.25f, nan, 0.0f, 0.125f, 0.0f}, {nan, nan}, {}}, std::nullopt,
         "d: 2 ch @ 48000 Hz (i16); 4 callbacks, 5 frames in 0 s; peak -6.0 dBFS"},
        {{{-1.0f, 0.0f}, {0.5f, 0.0f}}, std::nullopt,
         "d: 2 ch @ 48000 Hz (i16); 2 callbacks, 2 frames in 0 s; peak 0.0 dBFS"},
        {{{nan, nan, nan, nan}}, DeviceError{Fault::DeviceGone, ""},
         "d: 2 ch @ 48000 Hz (i16); 1 callbacks, 2 frames in 0 s; peak digital silence; stream error: The "
         "requested device is no longer available. For example, it has been unplugged.\n  -> callbacks arrive but "
         "carry exact zeros: microphone access is probably denied for the app that launched this (Terminal), or "
         "nothing is plugged in."},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.system = {delivering("d", c.blocks, c.stream_error)};
        // Zero seconds are enough, because the fake stream delivers its blocks while it is being
        // started.
        const auto report = audio::probe(layer, "d", 0.0f);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(*report, c.report);
        EXPECT_EQ(layer.streams.front()->format, device::SampleFormat::F32);
        // The stream has to be closed by the time the probe returns its report.
        EXPECT_EQ(layer.open_streams(), 0u);
    }
}

// The devices fail at successive stages: finding the device, reading its formats, choosing one,
// opening the stream and starting it. Each stage has its own wording.
TEST(Probe, FailuresInWords) {
    FakeDevice unreadable = test::stereo_device("d", 2, 0);
    // The device still has an input entry, so it is found by name and fails only when its formats
    // are read.
    unreadable.inputs.front().channels = 0;
    FakeDevice no_format = test::stereo_device("d", 2, 0);
    no_format.inputs.front().format = device::SampleFormat::U8;
    FakeDevice no_build = test::stereo_device("d", 2, 0);
    no_build.build_error = DeviceError{Fault::Unsupported, ""};
    FakeDevice no_start = test::stereo_device("d", 2, 0);
    no_start.play_error = DeviceError{Fault::DeviceGone, ""};
    FakeDevice backend = test::stereo_device("d", 2, 0);
    // A backend fault carries its own text, which is appended to the general sentence; the faults
    // with an empty text get a fixed sentence.
    backend.play_error = DeviceError{Fault::Backend, "server went away"};

    struct Case {
        std::string name;
        FakeDevice device;
        std::string error;
    };
    // The name is quoted with escapes, so the quote, the backslash and the line break in the first
    // row stay visible on one line. In the second row the device has two output channels and no
    // input, which counts as not found.
    const std::vector<Case> cases{
        {"no\"such\\\n", test::stereo_device("d"), R"(no input device named "no\"such\\\n")"},
        {"d", test::stereo_device("d", 0, 2), R"(no input device named "d")"},
        {"d", unreadable, "cannot read the device's formats"},
        {"d", no_format, "no usable format at 48000 Hz"},
        {"d", no_build, "open failed: The requested stream configuration is not supported by the device. (format f32)"},
        {"d", no_start, "start failed: the device associated with the stream is no longer available"},
        {"d", backend, "start failed: A backend-specific error has occurred: server went away"},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.system = {c.device};
        const auto report = audio::probe(layer, c.name, 0.0f);
        ASSERT_FALSE(report.has_value()) << c.error;
        EXPECT_EQ(report.error(), c.error);
        // A stream that was opened but could not be started must be closed as well.
        EXPECT_EQ(layer.open_streams(), 0u) << c.error;
    }
}

}  // namespace
}  // namespace lathe::app
