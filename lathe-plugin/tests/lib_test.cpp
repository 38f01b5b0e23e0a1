/*
 * Drives the whole plug-in object through a recording host: activation, processing, protection
 * switches, logging, saved state and editor gestures. Latency notices take two steps: initialize
 * or process asks for a main-thread call, and on_main_thread then hands the new latency to the
 * host. Statistics come back through ui_stats, whose processed count restarts on a reset or a unit
 * switch. Some tests change the log sink, the log level or the floating-point control register,
 * which outlive a test, so they put them back before they end.
 */
#include "lathe/plugin/lib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fake_host.h"
#include "lathe/flush_to_zero.h"
#include "lathe/plugin/log.h"
#include "lathe/plugin/state.h"
#include "test_audio.h"

namespace lathe::plugin {
namespace {

using test::FakeHost;
using test::StereoAudio;

// Latencies in samples at 48 kHz: 1536 is 32 ms, 52448 about 1.09 s and 100448 about 2.09 s. The
// tests choose block lengths by them, to stay inside the initial silence or to get past it.
constexpr std::uint32_t off_latency_48k = 1536;
constexpr std::uint32_t standard_latency_48k = 52448;
constexpr std::uint32_t extended_latency_48k = 100448;

// Routes the plug-in's log into a list for the length of a test.
class LogCapture {
public:
    // The defaulted equality lets whole lists of lines be compared, level and text together.
    struct Line {
        log::Level level;
        std::string text;
        bool operator==(const Line&) const = default;
    };
    // The sink holds `this`, so the object must stay where it is while the sink is set. Captures
    // must not overlap: a second one would replace the first one's sink, and its destructor would
    // leave none.
    LogCapture() {
        log::set_sink([this](log::Level level, std::string_view target, std::string_view line) {
            EXPECT_EQ(target, "lathe_plugin");
            lines.push_back({level, std::string(line)});
        });
    }
    // Takes the sink away before `lines` is destroyed, so a later message cannot reach a dead
    // list.
    ~LogCapture() { log::set_sink({}); }
    std::vector<Line> lines;
};

// Works in place: the output replaces the contents of both vectors.
void process_stereo(Lathewell& p, std::vector<float>& left, std::vector<float>& right) {
    const std::array<std::span<float>, 2> channels{std::span(left), std::span(right)};
    p.process(channels);
}

// Without initialize there is no latency to report and no unit to run, so the audio passes
// unchanged and samples are not even counted as processed.
TEST(Lathewell, BeforeActivationProcessChangesNothing) {
    FakeHost host;
    Lathewell p(host);
    StereoAudio s = test::clicky_music(700);
    const StereoAudio input = s;
    process_stereo(p, s.left, s.right);
    EXPECT_EQ(s.left, input.left);
    EXPECT_EQ(s.right, input.right);
    const UiStats& stats = *p.ui_stats();
    EXPECT_EQ(stats.regions.load(), 0u);
    EXPECT_EQ(stats.repaired.load(), 0u);
    EXPECT_EQ(stats.processed.load(), 0u);
    EXPECT_EQ(stats.latency.load(), 0u);
    EXPECT_EQ(stats.sample_rate(), 0.0f);
    EXPECT_EQ(p.latency(), 0u);
    EXPECT_EQ(host.main_thread_requests.load(), 0);
}

// No protection level is set here, so the extended latency is that of the default level.
TEST(Lathewell, ActivationReportsTheExtendedLatencyAndTheFirstBlockPublishesStats) {
    FakeHost host;
    Lathewell p(host);
    EXPECT_TRUE(p.initialize(AudioLayout::Stereo, 48000.0f));
    EXPECT_EQ(p.latency(), extended_latency_48k);
    // Activation only asks for the main thread; the host learns the latency when on_main_thread
    // runs.
    EXPECT_EQ(host.main_thread_requests.load(), 1);
    p.on_main_thread();
    EXPECT_EQ(host.latencies, std::vector<std::uint32_t>{extended_latency_48k});

    StereoAudio s = test::clicky_music(512);
    process_stereo(p, s.left, s.right);
    EXPECT_THAT(s.left, testing::Each(0.0f));  // the line is still filling
    const UiStats& stats = *p.ui_stats();
    EXPECT_EQ(stats.processed.load(), 512u);
    EXPECT_EQ(stats.latency.load(), extended_latency_48k);
    EXPECT_EQ(stats.sample_rate(), 48000.0f);
    p.on_main_thread();
    // The notice was used up by the first on_main_thread call, so this one adds nothing.
    EXPECT_EQ(host.latencies.size(), 1u);

    // Without the reset, the second block would bring the count to 1024.
    p.reset();
    process_stereo(p, s.left, s.right);
    EXPECT_EQ(stats.processed.load(), 512u);  // counts again from the reset
}

TEST(Lathewell, ProtectionSwitchStartsTheNewUnitEmptyAndReportsItsLatencyOnce) {
    FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);
    p.on_main_thread();
    // Gives the first unit some history, so that audio leaking across a switch would break the
    // silence expected below.
    StereoAudio warm = test::clicky_music(4096, 3);
    process_stereo(p, warm.left, warm.right);

    struct Step {
        PercussionProtection level;
        std::uint32_t latency;
    };
    // Off comes up twice on purpose: by the third step its unit already holds 4096 samples from
    // the first step and must still start empty.
    const Step steps[] = {{PercussionProtection::Off, off_latency_48k},
                          {PercussionProtection::Standard, standard_latency_48k},
                          {PercussionProtection::Off, off_latency_48k}};
    std::vector<std::uint32_t> reported{extended_latency_48k};
    for (const Step& step : steps) {
        p.params()->set_protection(step.level);
        const int requests = host.main_thread_requests.load();
        StereoAudio s = test::clicky_music(2048, 5);
        process_stereo(p, s.left, s.right);
        // For Off the first 1536 of the 2048 samples are silent; for Standard the latency exceeds
        // the block, so all of it is.
        const std::size_t silent = std::min<std::size_t>(step.latency, 2048);
        EXPECT_TRUE(std::all_of(s.left.begin(), s.left.begin() + silent, [](float x) { return x == 0.0f; }));
        EXPECT_TRUE(std::all_of(s.right.begin(), s.right.begin() + silent, [](float x) { return x == 0.0f; }));
        // Sample 1536 carries the first input sample, which shows that the delay is exactly the
        // latency and not longer.
        if (silent < 2048) {
            EXPECT_NE(s.left[silent], 0.0f);
        }
        EXPECT_EQ(p.ui_stats()->processed.load(), 2048u);
        EXPECT_EQ(p.ui_stats()->latency.load(), step.latency);
        EXPECT_EQ(p.latency(), step.latency);
        // The switch happens inside process, which may only request the main thread; the host's
        // latency list grows after on_main_thread below.
        EXPECT_EQ(host.main_thread_requests.load(), requests + 1);

        // The input here is the previous output, which does not matter because just the counters
        // are checked.
        process_stereo(p, s.left, s.right);  // no switch: no further notice
        EXPECT_EQ(p.ui_stats()->processed.load(), 4096u);
        EXPECT_EQ(host.main_thread_requests.load(), requests + 1);
        p.on_main_thread();
        reported.push_back(step.latency);
        EXPECT_EQ(host.latencies, reported);
    }
}

TEST(Lathewell, MonoRunsThroughBothSidesAndEqualsTheLeftOfAStereoRun) {
    FakeHost host_mono, host_stereo;
    Lathewell mono(host_mono), stereo(host_stereo);
    for (Lathewell* p : {&mono, &stereo}) {
        p->params()->set_protection(PercussionProtection::Off);
        // Both are activated as Mono, yet one is given two channels below: process goes by the
        // channels it receives.
        p->initialize(AudioLayout::Mono, 48000.0f);
    }
    // Six blocks of 600 make 3600 samples, enough to get past the latency of 1536. A block is also
    // longer than the 256 samples that one Dsp chunk may hold.
    const StereoAudio input = test::clicky_music(600 * 6);
    std::vector<float> all_mono;
    for (std::size_t block = 0; block < 6; ++block) {
        std::vector<float> m(input.left.begin() + block * 600, input.left.begin() + (block + 1) * 600);
        // Both sides of the stereo run get the mono signal, since a mono run is expected to act as
        // if its channel were fed to both.
        std::vector<float> l = m, r = m;
        const std::array<std::span<float>, 1> one{std::span(m)};
        mono.process(one);
        process_stereo(stereo, l, r);
        ASSERT_EQ(m, l) << "block " << block;
        all_mono.insert(all_mono.end(), m.begin(), m.end());
    }
    // Samples are counted once per time step, not once per side.
    EXPECT_EQ(mono.ui_stats()->processed.load(), 3600u);
    // Past the latency the block is the delayed input, not silence.
    EXPECT_EQ(all_mono[off_latency_48k + 1], input.left[1]);
}

TEST(Lathewell, UnevenStereoProcessesTheShorterLengthAndLeavesOtherChannels) {
    FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);
    std::vector<float> left(300, 0.25f), right(200, 0.25f), third(300, 0.5f);
    const std::array<std::span<float>, 3> channels{std::span(left), std::span(right), std::span(third)};
    p.process(channels);
    EXPECT_EQ(p.ui_stats()->processed.load(), 200u);
    // The processed part is silent because the delay line is still filling, so 0.25 from sample
    // 200 on marks what was left untouched.
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + 200, [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(left.begin() + 200, left.end(), [](float x) { return x == 0.25f; }));
    EXPECT_THAT(third, testing::Each(0.5f));
    // An empty channel list is accepted and leaves the count at 200.
    const std::array<std::span<float>, 0> none{};
    p.process(none);
    EXPECT_EQ(p.ui_stats()->processed.load(), 200u);
}

TEST(Lathewell, OutputModeAndLevelFromTheParameters) {
    struct Case {
        bool bypass;
        MonitorMode monitor;
        OutputMode mode;
    };
    // Bypass wins over the monitor setting: with it on, both monitor modes give Dry.
    const Case cases[] = {{false, MonitorMode::Declick, OutputMode::Repaired},
                          {false, MonitorMode::ClicksOnly, OutputMode::Clicks},
                          {true, MonitorMode::Declick, OutputMode::Dry},
                          {true, MonitorMode::ClicksOnly, OutputMode::Dry}};
    for (const Case& c : cases) {
        LatheParams params;
        params.set_bypass(c.bypass);
        params.set_monitor(c.monitor);
        EXPECT_EQ(output_mode_from(params), c.mode);
    }
}

TEST(Lathewell, ReactivationAtTheSameRateKeepsTheUnitsAndLogsNothing) {
    LogCapture capture;
    FakeHost host;
    Lathewell p(host);
    p.params()->set_protection(PercussionProtection::Off);
    p.initialize(AudioLayout::Stereo, 96000.0f);
    // 96 kHz is an experimental rate, so building the units logs one line. This makes the line
    // count a sign of whether they were rebuilt.
    ASSERT_EQ(capture.lines.size(), 1u);
    const std::uint32_t latency = p.latency();
    const int requests = host.main_thread_requests.load();

    p.initialize(AudioLayout::Stereo, 96000.0f);
    EXPECT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(p.latency(), latency);
    EXPECT_EQ(host.main_thread_requests.load(), requests);  // same latency: no notice

    p.initialize(AudioLayout::Stereo, 48000.0f);
    EXPECT_EQ(capture.lines.size(), 1u);  // native rate: rebuilt silently
    EXPECT_EQ(p.latency(), off_latency_48k);
    // 64 kHz is not supported, so this rebuild is visible as a second line.
    p.initialize(AudioLayout::Stereo, 64000.0f);
    EXPECT_EQ(capture.lines.size(), 2u);
    // A NaN rate never equals the last one: every activation rebuilds.
    p.initialize(AudioLayout::Stereo, std::numeric_limits<float>::quiet_NaN());
    p.initialize(AudioLayout::Stereo, std::numeric_limits<float>::quiet_NaN());
    // Two lines before plus one for each NaN activation. If NaN were treated as the same rate, the
    // count would stop at 3.
    EXPECT_EQ(capture.lines.size(), 4u);
    EXPECT_EQ(capture.lines.back().text.substr(0, 15), "Lathewell: NaN ");
}

TEST(LogRateSupport, MessagesPerRate) {
    using L = log::Level;
    // The shared middle and end of the warnings; the rate is put in front, and the decimated cases
    // have an ending of their own.
    const std::string unsupported = " Hz is not a supported sample rate (44.1/48 kHz native, >= 88.2 kHz experimental); ";
    const std::string undecimated = "the 48 kHz model runs undecimated and detection quality is unvalidated";
    struct Case {
        float rate;
        std::vector<LogCapture::Line> lines;
    };
    // The cases sit around the borders. 48000.25 still counts as native. 64000 stays undecimated,
    // while 72000, 1.5 times 48 kHz, is decimated by 2 but still warned about. 408000 is 8.5 times
    // 48 kHz and gets factor 8. Rates print without needless decimals, so 22050.5 keeps its half
    // and 0 is just "0".
    const Case cases[] = {
        {44100.0f, {}},
        {48000.0f, {}},
        {48000.25f, {}},
        {88200.0f, {{L::Info, "Lathewell: 88200 Hz uses the experimental decimated detection path (factor 2)"}}},
        {96000.0f, {{L::Info, "Lathewell: 96000 Hz uses the experimental decimated detection path (factor 2)"}}},
        {192000.0f, {{L::Info, "Lathewell: 192000 Hz uses the experimental decimated detection path (factor 4)"}}},
        {64000.0f, {{L::Warn, "Lathewell: 64000" + unsupported + undecimated}}},
        {22050.5f, {{L::Warn, "Lathewell: 22050.5" + unsupported + undecimated}}},
        {0.0f, {{L::Warn, "Lathewell: 0" + unsupported + undecimated}}},
        {72000.0f,
         {{L::Warn, "Lathewell: 72000" + unsupported +
                        "running the decimated path with factor 2, detection quality is unvalidated"}}},
        {408000.0f,
         {{L::Warn, "Lathewell: 408000" + unsupported +
                        "running the decimated path with factor 8, detection quality is unvalidated"}}},
    };
    for (const Case& c : cases) {
        // A new capture per case starts with an empty list; the old one is gone by then, as the
        // sink requires.
        LogCapture capture;
        log_rate_support(c.rate);
        EXPECT_EQ(capture.lines, c.lines) << c.rate;
    }
    LogCapture capture;
    // With Warn as the limit, the Info line for 96000 is dropped and just the warning for 64000
    // arrives.
    log::set_max_level(L::Warn);
    log_rate_support(96000.0f);
    log_rate_support(64000.0f);
    // The level is shared by later tests, so it goes back to Info, which the cases above depend
    // on. This comes before the ASSERT, which would leave the test on failure.
    log::set_max_level(L::Info);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].level, L::Warn);
}

TEST(FlushToZero, OnInsideTheGuardAndTheCallersModeRestored) {
    // Kept for the last line of the test. The checks in between are EXPECTs, which do not return
    // early, so the restore is reached even when one fails.
    const std::uint32_t before = read_mxcsr();
    // A caller's mode with denormals-are-zero on and flush-to-zero off.
    const std::uint32_t caller = (before | mxcsr_denormals_are_zero_bit) & ~mxcsr_flush_to_zero_bit;
    write_mxcsr(caller);
    {
        ScopedFlushToZero guard;
        // Both bits are the opposite of the caller's, so a guard that did nothing, or did not
        // restore, would be noticed.
        EXPECT_EQ(read_mxcsr() & mxcsr_flush_to_zero_bit, mxcsr_flush_to_zero_bit);
        EXPECT_EQ(read_mxcsr() & mxcsr_denormals_are_zero_bit, 0u);
        // volatile keeps the compiler from working out the product itself, where the processor's
        // mode would have no effect. Half of the smallest normal float is a denormal, hence the
        // zero.
        volatile float tiny = std::numeric_limits<float>::min();
        EXPECT_EQ(tiny * 0.5f, 0.0f);  // a denormal result is flushed
        // About 1.4e-45 times 1e30 is a normal number near 1.4e-15. With denormals-are-zero on,
        // the input would be read as 0 and so would the product be.
        volatile float denormal = std::numeric_limits<float>::denorm_min();
        EXPECT_GT(denormal * 1e30f, 0.0f);  // a denormal input is still read
    }
    // Compares the whole register, so status flags raised by the arithmetic inside the guard must
    // not leak out either.
    EXPECT_EQ(read_mxcsr(), caller);

    FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);
    StereoAudio s = test::clicky_music(300);
    // Arithmetic outside the guard sets sticky status flags, so the caller's
    // mode is set again right before each call.
    write_mxcsr(caller);
    process_stereo(p, s.left, s.right);
    EXPECT_EQ(read_mxcsr(), caller);
    write_mxcsr(caller);
    p.reset();
    EXPECT_EQ(read_mxcsr(), caller);
    write_mxcsr(before);
}

TEST(Lathewell, ProcessAllocatesNothingEvenWhenSwitchingUnits) {
    FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);
    StereoAudio s = test::clicky_music(1000);
    std::vector<float> mono(600);
    const std::array<std::span<float>, 2> stereo{std::span(s.left), std::span(s.right)};
    const std::array<std::span<float>, 1> one{std::span(mono)};
    const int requests = host.main_thread_requests.load();

    // Buffers and channel arrays are made before this point, so that the scope counts just the
    // calls on the plug-in.
    lathe::test::AllocationScope scope;
    p.process(stereo);
    p.params()->set_protection(PercussionProtection::Standard);
    p.params()->set_bypass(true);
    p.process(stereo);  // switches units and queues a latency notice
    p.process(one);
    p.reset();
    // Read before the next check, so that nothing the test framework allocates afterwards can add
    // to it.
    EXPECT_EQ(scope.count(), 0u);
    // One request in total, from the switch to Standard; the bypass change, the mono block and the
    // reset cause none.
    EXPECT_EQ(host.main_thread_requests.load(), requests + 1);
}

// A minimal loadable document: it leaves out "version", which read_state allows, but needs an
// empty "fields" object.
std::string document_with_protection(std::string_view id) {
    return R"({"params":{"protection":{"string":")" + std::string(id) + R"("}},"fields":{}})";
}

TEST(Lathewell, StateLoadRestoresAndReinitialises) {
    FakeHost host;
    Lathewell p(host);
    ASSERT_TRUE(p.load_state(document_with_protection("off")).has_value());
    EXPECT_EQ(p.latency(), 0u);  // never activated: nothing to re-initialise
    EXPECT_EQ(host.params_changes, 1);

    p.initialize(AudioLayout::Stereo, 48000.0f);
    // The level loaded before activation decides the latency now, which shows that the early load
    // was kept.
    EXPECT_EQ(p.latency(), off_latency_48k);
    p.params()->set_sensitivity(35.0f);
    // The document lists no sensitivity, so the 35 set above must survive the load. The field
    // value is JSON inside a JSON string, hence the escaped quotes.
    const auto result = p.load_state(
        R"({"version":"0.2.0","params":{"protection":{"string":"standard"}},)"
        R"("fields":{"editor-state-b":"{\"size\":[600,500]}"}})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(p.params()->protection(), PercussionProtection::Standard);
    EXPECT_EQ(p.params()->sensitivity(), 35.0f);
    // Loading into an active plug-in takes effect at once, without another call to initialize.
    EXPECT_EQ(p.latency(), standard_latency_48k);
    EXPECT_EQ(host.params_changes, 2);
    EXPECT_EQ(host.editor_sizes.back(), (EditorSize{600, 500}));
    // The exact text is part of the contract: ids in byte order, an enum stored by its id, and 35
    // written as 35.0. The version comes from the program's own identity, not from the document
    // loaded.
    EXPECT_EQ(p.save_state(),
              R"({"version":"0.2.0","params":{"bypass":{"bool":false},"monitor":{"string":"declick"},)"
              R"("protection":{"string":"standard"},"sensitivity":{"f32":35.0}},)"
              R"("fields":{"editor-state-b":"{\"size\":[600,500]}"}})");
}

TEST(Lathewell, FailedStateLoadChangesNothing) {
    FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);
    const std::string before = p.save_state();
    // "off" differs from the level in use, so even a partly applied document would change the
    // saved text or the latency.
    const std::string good = document_with_protection("off");
    // In turn: the last brace cut off, no "fields", no "params", and a text that is too long only
    // because of trailing spaces, which would otherwise be valid JSON.
    const std::string bad[] = {
        good.substr(0, good.size() - 1),
        R"({"params":{"protection":{"string":"off"}}})",
        R"({"fields":{}})",
        good + std::string(max_state_bytes, ' '),
    };
    // The same plug-in is used throughout, so a change left by one document would also fail the
    // checks after the next.
    for (const std::string& doc : bad) {
        EXPECT_FALSE(p.load_state(doc).has_value());
        EXPECT_EQ(p.save_state(), before);
        EXPECT_EQ(p.latency(), extended_latency_48k);
        EXPECT_EQ(host.params_changes, 0);
    }
}

TEST(ParamSetter, EditorEditsReachTheHostAsGestures) {
    FakeHost host;
    Lathewell p(host);
    const ParamSetter setter = p.param_setter();
    setter.begin(ParamId::Sensitivity);
    // The host is told the snapped value, not the raw one: 0.512 becomes 0.5 and 0.53 becomes
    // 0.55, the nearest multiples of 0.05. The parameter ends at 55.
    setter.set_normalised(ParamId::Sensitivity, 0.512);
    setter.set_normalised(ParamId::Sensitivity, 0.53);
    setter.end(ParamId::Sensitivity);
    EXPECT_EQ(p.params()->sensitivity(), 55.0f);
    const std::vector<std::pair<ParamId, double>> want{{ParamId::Sensitivity, -1.0},
                                                       {ParamId::Sensitivity, 0.5},
                                                       {ParamId::Sensitivity, 0.55},
                                                       {ParamId::Sensitivity, -2.0}};
    // An ASSERT, because the loop indexes both lists by the expected size.
    ASSERT_EQ(host.gestures.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(host.gestures[i].first, want[i].first);
        // Allows a few units in the last place, since the host's value may come from a different
        // calculation than the literal.
        EXPECT_DOUBLE_EQ(host.gestures[i].second, want[i].second);
    }
}

}  // namespace
}  // namespace lathe::plugin
