// The audio side from three threads at once, as a run and its window use it:
// the input side on one, the output side on another, and the window's
// thread writing the settings, reading the counters, taking the input peak
// and reading the stored error while a stream reports one. Built with
// ThreadSanitizer (scripts/test-tsan) this shows the absence of data races;
// in a normal build, that nothing deadlocks and every block is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lathe/app/input_side.h"
#include "lathe/app/output_side.h"
#include "test_audio.h"

namespace lathe::app {
namespace {

TEST(AudioThreads, InputOutputAndWindowTogether) {
    const auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    auto [producer, consumer] = SampleRing::create(2 * 48000);
    std::vector<plugin::Dsp> units;
    for (const auto level : {plugin::PercussionProtection::Off, plugin::PercussionProtection::Standard,
                             plugin::PercussionProtection::Extended}) {
        units.push_back(plugin::test::oracle_dsp(48000.0f, level));
    }
    InputSide input(shared, std::move(units), std::move(producer), 2, 2.75f, {0, 1});
    OutputSide output(shared, std::move(consumer), 2, 48000, 44100, false, {0, 1});
    const auto report = audio::error_cb(shared, "output");

    constexpr int blocks = 300;
    std::atomic<bool> done{false};
    std::thread input_thread([&] {
        const plugin::test::StereoAudio music = plugin::test::clicky_music(256);
        std::vector<float> block(512);
        for (std::size_t f = 0; f < 256; ++f) {
            block[2 * f] = music.left[f];
            block[2 * f + 1] = music.right[f];
        }
        for (int b = 0; b < blocks; ++b) input.process<float>(block);
        done = true;
    });
    std::thread output_thread([&] {
        std::vector<std::int16_t> block(2 * 235);
        while (!done.load()) output.process<std::int16_t>(block);
    });
    std::thread window_thread([&] {
        // At least one round, however late this thread starts.
        for (int i = 0; i == 0 || !done.load(); ++i) {
            shared->sensitivity = float(i % 101);
            shared->protection = std::uint8_t(i % 4);
            shared->monitor = std::uint8_t(i % 3);
            shared->bypass = std::uint8_t(i % 5 == 0);
            shared->take_in_peak();
            (void)shared->error();
            (void)(shared->underruns.load() + shared->overflows.load() + shared->resyncs.load() +
                   shared->out_callbacks.load() + shared->stats->regions.load() + shared->stats->processed.load());
            (void)shared->clock_trim_ppm.load();
            (void)shared->stats->sample_rate();
            if (i % 50 == 0) report(device::DeviceError{device::Fault::Backend, "xrun"});
            std::this_thread::yield();
        }
    });
    input_thread.join();
    output_thread.join();
    window_thread.join();
    EXPECT_EQ(shared->in_callbacks.load(), std::uint64_t{blocks});
    EXPECT_EQ(shared->error(), "output: A backend-specific error has occurred: xrun");
}

}  // namespace
}  // namespace lathe::app
