// The processor used from three threads at once, as a host and the editor use
// it: the audio thread processes and resets, the main thread sets parameters,
// loads and saves state and delivers notices, the editor thread reads the
// meter. Built with ThreadSanitizer (scripts/test-tsan) this shows the
// absence of data races; in a normal build it shows that nothing deadlocks
// and that the last state loaded is the one in force.
#include <array>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "lathe/plugin/lib.h"
#include "test_audio.h"

namespace lathe::plugin {
namespace {

TEST(LathewellThreads, AudioMainAndEditorThreadsTogether) {
    test::FakeHost host;
    Lathewell p(host);
    p.initialize(AudioLayout::Stereo, 48000.0f);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        test::StereoAudio s = test::clicky_music(256);
        const std::array<std::span<float>, 2> channels{std::span(s.left), std::span(s.right)};
        while (!done.load()) {
            p.process(channels);
            if (blocks.fetch_add(1) % 64 == 63) p.reset();
        }
    });
    std::thread editor([&] {
        // At least one read, even when this thread is first scheduled after the others finish.
        std::uint64_t sum = 0;
        do {
            const UiStats& stats = *p.ui_stats();
            sum += stats.regions.load(std::memory_order_relaxed) + stats.repaired.load(std::memory_order_relaxed) +
                   stats.processed.load(std::memory_order_relaxed) + stats.latency.load(std::memory_order_relaxed);
            sum += static_cast<std::uint64_t>(stats.sample_rate());
            std::this_thread::yield();
        } while (!done.load());
        EXPECT_GT(sum, 0u);
    });

    const char* levels[] = {"off", "standard", "extended"};
    for (int i = 0; i < 30 || blocks.load() < 100; ++i) {
        p.params()->set_sensitivity(static_cast<float>(i % 21) * 5.0f);
        p.params()->set_bypass(i % 3 == 0);
        p.params()->set_monitor(i % 2 == 0 ? MonitorMode::Declick : MonitorMode::ClicksOnly);
        p.params()->set_protection(static_cast<PercussionProtection>(i % 3));
        const std::string doc = std::string(R"({"params":{"protection":{"string":")") + levels[(i + 1) % 3] +
                                R"("}},"fields":{}})";
        EXPECT_TRUE(p.load_state(doc).has_value());
        EXPECT_FALSE(p.save_state().empty());
        p.on_main_thread();
        std::this_thread::yield();
    }
    p.params()->set_protection(PercussionProtection::Off);
    // Let the audio thread pick the last level up before stopping.
    for (const int seen = blocks.load(); blocks.load() < seen + 4;) std::this_thread::yield();
    done.store(true);
    audio.join();
    editor.join();
    p.on_main_thread();

    EXPECT_EQ(p.latency(), 1536u);
    EXPECT_EQ(host.latencies.back(), 1536u);
}

}  // namespace
}  // namespace lathe::plugin
