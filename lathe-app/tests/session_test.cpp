// Starting and ending an audio run over the fake layer: the order of its
// steps, every refusal in words with nothing left open, the locked rule, and
// the first-error rule of the shared record.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fake_layer.h"
#include "lathe/app/session.h"

namespace lathe::app {
namespace {

using device::DeviceError;
using device::Direction;
using device::Fault;
using test::FakeDevice;
using test::FakeLayer;

// The embedded model is built on the first call and then shared by reference, so the many starts
// in these tests don't build it again.
const Model& model() {
    static const Model m = Model::embedded();
    return m;
}

// Both routes take the first two channels, so a test that needs another pair overwrites `in_route`
// or `out_route` afterwards. `rate` is what the input is opened at; the output can end up at
// another one, as the 32000 Hz case of the locked test shows.
SessionConfig config(std::string input, std::string output, std::uint32_t rate = 48000) {
    return SessionConfig{std::move(input), std::move(output), {0, 1}, {0, 1}, rate};
}

// Marks every value of a run, so that a start visibly resets them.
void dirty(Shared& shared) {
    // Each value set here has its check in `expect_reset`; a field added to only one of the two
    // would not be tested.
    for (auto* counter : {&shared.in_callbacks, &shared.out_callbacks, &shared.underruns, &shared.overflows,
                          &shared.resyncs}) {
        counter->store(7);
    }
    shared.max_in_block = 7;
    // The peak is kept as the bit pattern of a float, so it is written through `bit_cast`; storing
    // 0.5f directly would convert it to the integer 0 and leave nothing to reset.
    shared.in_peak_bits = std::bit_cast<std::uint32_t>(0.5f);
    shared.clock_trim_ppm = 7.0f;
    shared.stats->regions = 7;
    shared.stats->repaired = 7;
    shared.stats->processed = 7;
    shared.stats->latency = 7;
    shared.stats->set_sample_rate(7.0f);
    // The record keeps the first error it is given, so an old one that survived a start would hide
    // every error of the new run.
    shared.store_first_error("input: old");
}

// Holds for a newly constructed record as well as for one that a start has reset, whether that
// start succeeded or was refused. The user's settings, such as sensitivity, are left out because
// they outlive a start.
void expect_reset(const Shared& shared) {
    for (const auto* counter : {&shared.in_callbacks, &shared.out_callbacks, &shared.underruns, &shared.overflows,
                                &shared.resyncs}) {
        EXPECT_EQ(counter->load(), 0u);
    }
    EXPECT_EQ(shared.max_in_block.load(), 0u);
    EXPECT_EQ(shared.in_peak(), 0.0f);
    EXPECT_EQ(shared.clock_trim_ppm.load(), 0.0f);
    // One sum covers three counters: `dirty` sets each to 7, so a single one left over already
    // gives 7 instead of 0.
    EXPECT_EQ(shared.stats->regions.load() + shared.stats->repaired.load() + shared.stats->processed.load(), 0u);
    EXPECT_EQ(shared.stats->latency.load(), 0u);
    EXPECT_EQ(shared.stats->sample_rate(), 0.0f);
    EXPECT_EQ(shared.error(), std::nullopt);
}

// The inner block ends the session's life while the layer and the record are still there to be
// inspected, which is how the release order gets into the log.
TEST(Start, OpensBothStreamsInOrderAndReleasesInputFirst) {
    FakeLayer layer;
    layer.system = {test::stereo_device("mic", 4, 0), test::stereo_device("speakers", 0, 6)};
    auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    {
        auto session = audio::start(layer, config("mic", "speakers"), model(), shared);
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(layer.log, (std::vector<std::string>{"build input mic", "build output speakers", "play input mic",
                                                        "play output speakers"}));
        EXPECT_EQ(session->in_rate, 48000u);
        EXPECT_EQ(session->out_rate, 48000u);
        // The streams are opened at the full width of each device, 4 and 6 channels, although the
        // routes use only channels 0 and 1.
        EXPECT_EQ(session->in_channels, 4);
        EXPECT_EQ(session->out_channels, 6);
        // Equal rates are not enough for a locked run: these are two devices.
        EXPECT_FALSE(session->locked);
        const auto input = layer.stream(Direction::Input);
        EXPECT_EQ(input->config, (device::StreamConfig{4, 48000, device::default_buffer_frames}));
        EXPECT_EQ(input->format, device::SampleFormat::F32);
        EXPECT_TRUE(input->playing);
        // Emptied so that the check after the block sees only what the session's destruction logs.
        layer.log.clear();
    }
    EXPECT_EQ(layer.log, (std::vector<std::string>{"release input mic", "release output speakers"}));
    // The sides went with their streams, and their references to the record.
    EXPECT_EQ(shared.use_count(), 1);
}

// Each case pairs a refusal with the exact log it must leave, which shows how far the start got:
// an empty log means it was refused before any stream was built. Streams that were opened must
// appear as released, input first.
TEST(Start, RefusesInWordsAndLeavesNothingOpen) {
    const DeviceError gone{Fault::DeviceGone, {}};
    struct Case {
        const char* what;
        std::vector<FakeDevice> system;
        SessionConfig config;
        std::string message;
        std::vector<std::string> log;
    };
    FakeDevice mic = test::stereo_device("mic", 2, 0);
    FakeDevice speakers = test::stereo_device("speakers", 0, 2);
    FakeDevice mute = test::stereo_device("mute", 0, 0);
    // A range of zero channels is still an entry in the list of outputs, and it leads to a
    // different message from a name that isn't found: "output device vanished" rather than "is not
    // connected".
    mute.outputs = {{0, 48000, 48000, device::SampleFormat::F32}};
    FakeDevice mic_unsupported = mic;
    mic_unsupported.build_error = DeviceError{Fault::Unsupported, {}};
    FakeDevice speakers_full = speakers;
    speakers_full.build_error = DeviceError{Fault::TooManyStreams, {}};
    FakeDevice mic_gone = mic;
    mic_gone.play_error = gone;
    FakeDevice speakers_broken = speakers;
    speakers_broken.play_error = DeviceError{Fault::Backend, "port registry locked"};
    // Routes count channels from zero. On a two-channel device {2, 3} lies wholly outside, while
    // {0, 5} has one valid half and must be refused all the same.
    SessionConfig wide_input = config("mic", "speakers");
    wide_input.in_route = {2, 3};
    SessionConfig wide_output = config("mic", "speakers");
    wide_output.out_route = {0, 5};

    // A build that fails is logged as an attempt but has no matching release, since it opened
    // nothing. So a failed output build releases only the input, while a failed play releases both
    // streams.
    const std::vector<Case> cases{
        {"no such input", {mic, speakers}, config("nosuch", "speakers"), "nosuch is not connected", {}},
        {"input is an output", {mic, speakers}, config("speakers", "speakers"), "speakers is not connected", {}},
        {"no such output", {mic, speakers}, config("mic", "nosuch"), "nosuch is not connected", {}},
        {"no format at the rate", {mic, speakers}, config("mic", "speakers", 44100),
         "mic: no usable format at 44100 Hz", {}},
        {"zero Hz", {mic, speakers}, config("mic", "speakers", 0), "mic: no usable format at 0 Hz", {}},
        {"input pair beyond the device", {mic, speakers}, wide_input,
         "mic has 2 input channels; choose another pair", {}},
        {"output cannot describe itself", {mic, mute}, config("mic", "mute"), "output device vanished", {}},
        {"output pair beyond the device", {mic, speakers}, wide_output,
         "speakers has 2 output channels; choose another pair", {}},
        {"input cannot be built", {mic_unsupported, speakers}, config("mic", "speakers"),
         "mic: The requested stream configuration is not supported by the device.", {"build input mic"}},
        {"output cannot be built", {mic, speakers_full}, config("mic", "speakers"),
         "speakers: Adding a new stream ID would cause an overflow",
         {"build input mic", "build output speakers", "release input mic"}},
        {"input cannot play", {mic_gone, speakers}, config("mic", "speakers"),
         "mic: the device associated with the stream is no longer available",
         {"build input mic", "build output speakers", "play input mic", "release input mic",
          "release output speakers"}},
        {"output cannot play", {mic, speakers_broken}, config("mic", "speakers"),
         "speakers: A backend-specific error has occurred: port registry locked",
         {"build input mic", "build output speakers", "play input mic", "play output speakers",
          "release input mic", "release output speakers"}},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.system = c.system;
        auto shared = std::make_shared<Shared>(0, 0, 50.0f);
        // Even a start refused before it builds anything must clear the previous run's values, so
        // the record is filled with old ones first.
        dirty(*shared);
        const auto session = audio::start(layer, c.config, model(), shared);
        ASSERT_FALSE(session) << c.what;
        EXPECT_EQ(session.error(), c.message) << c.what;
        EXPECT_EQ(layer.log, c.log) << c.what;
        // The refused result is still in scope here, so the streams and the references to the
        // record must have been let go by the start itself, not by a later destructor.
        EXPECT_EQ(layer.open_streams(), 0u) << c.what;
        EXPECT_EQ(shared.use_count(), 1) << c.what;
        expect_reset(*shared);
    }
}

TEST(Start, LockedOnlyForOneDeviceAtOneRate) {
    FakeDevice interface = test::stereo_device("interface");
    FakeDevice continuous = test::stereo_device("continuous");
    // One range that covers every rate from 8000 to 192000 Hz. Asked for 32000 Hz, the input gets
    // it but the output is opened at 48000 Hz, so the same device runs at two rates and is not
    // locked.
    continuous.inputs = continuous.outputs = {{2, 8000, 192000, device::SampleFormat::F32}};
    FakeDevice odd_default = continuous;
    odd_default.name = "odd";
    // The only difference from `continuous` that matters: with 32000 Hz as the default rate, the
    // output is opened at it too, and the run is locked.
    odd_default.default_rate = 32000;
    struct Case {
        const char* what;
        SessionConfig config;
        bool locked;
        std::uint32_t out_rate;
    };
    const std::vector<Case> cases{
        {"one device at a standard rate", config("interface", "interface"), true, 48000},
        {"two devices at one rate", config("interface", "continuous"), false, 48000},
        {"one device at a rate it lists no standard for", config("continuous", "continuous", 32000), false, 48000},
        {"one device whose default is that rate", config("odd", "odd", 32000), true, 32000},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.system = {interface, continuous, odd_default};
        auto shared = std::make_shared<Shared>(0, 0, 50.0f);
        const auto session = audio::start(layer, c.config, model(), shared);
        ASSERT_TRUE(session) << c.what << ": " << session.error();
        EXPECT_EQ(session->locked, c.locked) << c.what;
        EXPECT_EQ(session->out_rate, c.out_rate) << c.what;
        // Compares the rate the session reports with the one the stream was really opened at.
        EXPECT_EQ(layer.stream(Direction::Output)->config.rate, c.out_rate) << c.what;
    }
}

TEST(Start, LockedRunPassesTheEngineSamplesBitForBit) {
    FakeLayer layer;
    layer.system = {test::stereo_device("interface")};
    auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    shared->bypass = 1;  // the dry signal: exactly the input, delayed
    auto session = audio::start(layer, config("interface", "interface"), model(), shared);
    ASSERT_TRUE(session);
    const auto input = layer.stream(Direction::Input);
    const auto output = layer.stream(Direction::Output);

    constexpr std::size_t block = 256;
    std::vector<float> played;
    std::vector<float> heard;
    for (std::size_t b = 0; b < 40; ++b) {
        std::vector<float> in(2 * block);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Odd values of every kind, negative zeros among them.
            const auto n = static_cast<float>(b * in.size() + i + 1);
            // Negative zero compares equal to zero as a float, so only the comparison of bits
            // below can tell whether its sign survived.
            in[i] = (i % 7 == 3) ? -0.0f : std::sin(n) * 0.7f + 1e-39f * float(i % 3);
        }
        played.insert(played.end(), in.begin(), in.end());
        // The input goes first in each round, so the output callback never has to play a block
        // before its input has been delivered.
        input->deliver(in);
        // Filled with 1.0 so that samples the callback failed to write would count as sound
        // instead of passing for silence.
        std::vector<float> out(2 * block, 1.0f);
        output->deliver(out);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_EQ(shared->clock_trim_ppm.load(), 0.0f);
    EXPECT_EQ(shared->underruns.load(), 0u);
    // Find the delay at the first sound and compare bit for bit from there.
    const auto first = std::find_if(heard.begin(), heard.end(), [](float x) { return x != 0.0f; }) - heard.begin();
    // `lead` is the place in the input of the first sample heard. Channels alternate, so an even
    // index is a left sample. With `first` at 600 and `lead` at 0, heard sample 610 is compared
    // with played sample 10.
    const auto lead = std::find(played.begin(), played.end(), heard[first]) - played.begin();
    ASSERT_LT(std::size_t(first), heard.size());
    ASSERT_EQ(lead % 2, 0);
    for (std::size_t i = std::size_t(first); i < heard.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(heard[i]), std::bit_cast<std::uint32_t>(played[i - first + lead]))
            << "sample " << i;
    }
}

TEST(Start, AfterReleaseNoCallbackRunsAndTheDevicesOpenAgain) {
    FakeLayer layer;
    layer.system = {test::stereo_device("interface")};
    auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    auto session = audio::start(layer, config("interface", "interface"), model(), shared);
    ASSERT_TRUE(session);
    const auto input = layer.stream(Direction::Input);
    // The new start finishes before the assignment destroys the old session, so for a moment the
    // streams of both runs are open. Afterwards only the two new ones may remain.
    session = audio::start(layer, config("interface", "interface"), model(), shared);  // replaces the run
    ASSERT_TRUE(session);
    EXPECT_EQ(input->handler, nullptr);
    EXPECT_EQ(layer.open_streams(), 2u);
    std::vector<float> block(512, 0.5f);
    input->deliver(block);  // a stream that is gone calls nobody
    // Both runs share this record, so a call that still reached the old input side would be
    // counted here.
    EXPECT_EQ(shared->in_callbacks.load(), 0u);
}

TEST(BuildSide, RefusesAFormatItCannotStream) {
    FakeLayer layer;
    layer.system = {test::stereo_device("interface")};
    auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    auto [producer, consumer] = SampleRing::create(16);
    OutputSide side(shared, std::move(consumer), 2, 48000, 48000, true, {0, 1});
    // Called directly, without `start`, to hand it a format of the test's choosing. The side is
    // moved in, and the use count of 1 below shows that the refusal destroyed it along with its
    // reference to the record.
    const auto stream = audio::build_output(*layer.devices()->front(),
                                            {{2, 48000, 0}, device::SampleFormat::U8}, std::move(side), shared);
    ASSERT_FALSE(stream);
    EXPECT_EQ(device::error_text(device::Operation::Build, stream.error()),
              "A backend-specific error has occurred: unsupported sample format u8");
    // Nothing was logged, so the format was refused before the device was asked to build a stream.
    EXPECT_TRUE(layer.log.empty());
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(SharedRecord, KeepsTheFirstStreamErrorOfARun) {
    auto shared = std::make_shared<Shared>(2, 1, 70.0f);
    EXPECT_EQ(shared->bypass.load(), 0);
    EXPECT_EQ(shared->protection.load(), 2);
    EXPECT_EQ(shared->monitor.load(), 1);
    EXPECT_EQ(shared->sensitivity.load(), 70.0f);
    expect_reset(*shared);

    // Each callback puts its side's name in front of the error text. Of the three errors reported
    // below, from both sides, only the first is kept.
    const auto input_errors = audio::error_cb(shared, "input");
    const auto output_errors = audio::error_cb(shared, "output");
    input_errors(DeviceError{Fault::DeviceGone, {}});
    output_errors(DeviceError{Fault::Backend, "xrun storm"});
    input_errors(DeviceError{Fault::Backend, "later"});
    EXPECT_EQ(shared->error(),
              "input: The requested device is no longer available. For example, it has been unplugged.");

    FakeLayer layer;
    layer.system = {test::stereo_device("interface")};
    const auto session = audio::start(layer, config("interface", "interface"), model(), shared);
    EXPECT_EQ(shared->error(), std::nullopt);
    // This callback was made before the start, yet it still writes to the same record. Its error
    // is kept this time because the start cleared the earlier one.
    output_errors(DeviceError{Fault::Backend, "xrun storm"});
    EXPECT_EQ(shared->error(), "output: A backend-specific error has occurred: xrun storm");
    EXPECT_EQ(shared->sensitivity.load(), 70.0f);  // settings survive a start
}

}  // namespace
}  // namespace lathe::app
