// Device descriptions, lookups and format negotiation over the fake layer.
#include <gtest/gtest.h>

#include "fake_layer.h"
#include "lathe/app/devices.h"

namespace lathe::app::audio {
namespace {

using device::ConfigRange;
using device::DeviceError;
using device::Direction;
using device::Fault;
using device::SampleFormat;
using test::FakeDevice;
using test::FakeLayer;

constexpr auto F32 = SampleFormat::F32;
constexpr auto I16 = SampleFormat::I16;
constexpr auto I32 = SampleFormat::I32;

// Leaves the outputs empty and sets no failure, so what a test sees follows from the ranges and
// the default rate alone. A null rate stands for a device that reports no default.
FakeDevice with_inputs(std::string name, std::vector<ConfigRange> ranges, std::optional<std::uint32_t> rate) {
    FakeDevice d;
    d.name = std::move(name);
    d.inputs = std::move(ranges);
    d.default_rate = rate;
    return d;
}

TEST(Describe, RatesChannelsAndDefaults) {
    struct Case {
        const char* what;
        std::vector<ConfigRange> ranges;
        std::optional<std::uint32_t> default_rate;
        std::optional<DeviceInfo> expected;
    };
    // Having none of the listed rates does not rule a device out: at 32 kHz the rate list is
    // empty, and the default is the device's own, or 48000 when it reports none. With 44100 and
    // 48000 listed and no default reported, 44100 is expected. Channels are the maximum over the
    // ranges whatever their format, so 8 channels of U8 at 8000 Hz beat 2 of F32 at 48000 Hz.
    const std::vector<Case> cases{
        {"32 kHz only, with a default", {{2, 32000, 32000, F32}}, 32000, DeviceInfo{"d", {}, 32000, 2}},
        {"32 kHz only, no default", {{2, 32000, 32000, F32}}, std::nullopt, DeviceInfo{"d", {}, 48000, 2}},
        {"44.1 to 48 kHz", {{2, 44100, 48000, I16}}, std::nullopt, DeviceInfo{"d", {44100, 48000}, 44100, 2}},
        {"8 to 192 kHz", {{1, 8000, 192000, F32}},
         96000, DeviceInfo{"d", {44100, 48000, 88200, 96000, 176400, 192000}, 96000, 1}},
        {"most channels of any format and rate", {{2, 48000, 48000, F32}, {8, 8000, 8000, SampleFormat::U8}},
         48000, DeviceInfo{"d", {48000}, 48000, 8}},
        {"zero channels", {{0, 48000, 48000, F32}}, 48000, std::nullopt},
        {"no ranges", {}, 48000, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.system = {with_inputs("d", c.ranges, c.default_rate)};
        const auto devices = layer.devices();
        // No listing error is set here, so the handles can be reached without a check. Both sides
        // are optionals, so this one comparison also covers the rows where describe must give
        // nothing.
        EXPECT_EQ(describe(*devices->front(), Direction::Input), c.expected) << c.what;
        // A device that describes itself is listed; one that cannot is not.
        EXPECT_EQ(scan(layer).inputs.size(), c.expected ? 1u : 0u) << c.what;
    }
}

TEST(Scan, ListsEachDirectionAndLeavesOutWhatCannotBeRead) {
    FakeLayer layer;
    // The nameless device has good ranges and the broken one a good name, so each is left out for
    // a single reason.
    FakeDevice nameless = test::stereo_device("nameless");
    nameless.name_fails = true;
    FakeDevice broken = test::stereo_device("broken");
    broken.query_error = DeviceError{Fault::Backend, "busy"};
    // The fake hands devices out in this order, and the checks below rely on scan keeping it. The
    // mic gets 0 output channels and therefore no output ranges; the speakers are the reverse.
    layer.system = {test::stereo_device("both"), test::stereo_device("mic", 1, 0), nameless, broken,
                    test::stereo_device("speakers", 0, 2)};
    const DeviceLists lists = scan(layer);
    ASSERT_EQ(lists.inputs.size(), 2u);
    EXPECT_EQ(lists.inputs[0].name, "both");
    EXPECT_EQ(lists.inputs[1].name, "mic");
    ASSERT_EQ(lists.outputs.size(), 2u);
    EXPECT_EQ(lists.outputs[0].name, "both");
    EXPECT_EQ(lists.outputs[1].name, "speakers");

    // A listing that fails as a whole gives empty lists and a null lookup instead of an error. The
    // device is still in the system with its inputs, so the null below comes from the listing
    // alone.
    layer.list_error = DeviceError{Fault::Backend, "no server"};
    EXPECT_TRUE(scan(layer).inputs.empty());
    EXPECT_EQ(find(layer, Direction::Input, "both"), nullptr);
}

TEST(Find, FirstOfTheNameInTheDirection) {
    FakeLayer layer;
    // The three twins differ in input channels, 0, 4 and 6, so the channel count tells which one
    // was found. A result of 6 would mean that the last match won.
    FakeDevice first = test::stereo_device("twin", 0, 2);
    FakeDevice second = test::stereo_device("twin", 4, 2);
    FakeDevice third = test::stereo_device("twin", 6, 2);
    layer.system = {first, second, third};
    const auto input = find(layer, Direction::Input, "twin");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(describe(*input, Direction::Input)->channels, 4);  // the first that offers input
    EXPECT_EQ(find(layer, Direction::Input, "Twin"), nullptr);   // byte for byte
    EXPECT_EQ(find(layer, Direction::Input, "tw"), nullptr);
}

TEST(DefaultNames, FromTheDefaultFlags) {
    FakeLayer layer;
    // The device listed ahead of the mic offers both directions but carries no flag, so it must
    // not serve as a fallback: the output name stays empty.
    FakeDevice mic = test::stereo_device("mic", 2, 0);
    mic.default_input = true;
    layer.system = {test::stereo_device("other"), mic};
    EXPECT_EQ(default_names(layer).input, "mic");
    EXPECT_EQ(default_names(layer).output, std::nullopt);
}

TEST(NativeConfig, ChoosesMostChannelsPreferringFloat) {
    struct Case {
        const char* what;
        std::vector<ConfigRange> ranges;
        std::uint32_t rate;
        // Null when no range fits; the row then checks the error text instead.
        std::optional<NativeConfig> expected;
        std::string error;
    };
    // Ranges that hold the rate in a usable format compete on channels, then on being float, then
    // on position. In the first row all three hold 96000 Hz with 2 channels and the float one sits
    // in the middle, so taking simply the first or the last would not pass.
    const std::vector<Case> cases{
        {"float among equals", {{2, 96000, 96000, I16}, {2, 44100, 192000, F32}, {2, 8000, 96000, I32}},
         96000, NativeConfig{{2, 96000, 0}, F32}, ""},
        {"more channels beat float", {{2, 96000, 96000, F32}, {8, 96000, 96000, I16}},
         96000, NativeConfig{{8, 96000, 0}, I16}, ""},
        {"the last of equal integers", {{2, 48000, 48000, I16}, {2, 48000, 48000, I32}},
         48000, NativeConfig{{2, 48000, 0}, I32}, ""},
        {"the asked rate, not the range's bounds", {{2, 8000, 192000, F32}},
         32000, NativeConfig{{2, 32000, 0}, F32}, ""},
        {"no range holds the rate", {{2, 44100, 48000, F32}}, 96000, std::nullopt, "no usable format at 96000 Hz"},
        {"only unusable formats", {{2, 48000, 48000, SampleFormat::U8}, {2, 48000, 48000, SampleFormat::F64}},
         48000, std::nullopt, "no usable format at 48000 Hz"},
        {"zero Hz", {{2, 48000, 48000, F32}}, 0, std::nullopt, "no usable format at 0 Hz"},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        // The default rate stays at 48000 in all rows, so a result at 96000 or 32000 Hz shows that
        // the default does not replace the rate asked for.
        layer.system = {with_inputs("d", c.ranges, 48000)};
        const auto result = native_config(*layer.devices()->front(), Direction::Input, c.rate);
        if (c.expected) {
            // ASSERT guards the dereference below. A failure ends the whole test, so the rows
            // after it do not run.
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(*result, *c.expected) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
    }
}

TEST(NativeConfig, QueryErrorsInWords) {
    struct Case {
        Fault fault;
        std::string text;
    };
    // The device's own message appears in the Backend text alone; the other two faults map to
    // fixed sentences that drop it.
    const std::vector<Case> cases{
        {Fault::DeviceGone, "The requested device is no longer available. For example, it has been unplugged."},
        {Fault::InvalidArgument,
         "Invalid argument passed to the backend. For example, this happens when trying to read capture "
         "capabilities when the device does not support it."},
        {Fault::Backend, "A backend-specific error has occurred: port registry locked"},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        // The device has a 48000 Hz output range, so the failure can only come from the query
        // error, which the fake returns before it looks at the direction.
        FakeDevice d = test::stereo_device("d");
        d.query_error = DeviceError{c.fault, "port registry locked"};
        layer.system = {d};
        const auto result = native_config(*layer.devices()->front(), Direction::Output, 48000);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
    }
}

}  // namespace
}  // namespace lathe::app::audio
