// Loads the built plug-in through its C entry, as a host does, and checks what
// a host sees: entry, factory, descriptor, extensions, parameters, ports,
// latency notices, audio, state and threads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "clap_host.h"
#include "reference_run.h"
#include "lathe/plugin/host.h"
#include "lathe/plugin/lib.h"

namespace lathe::hosts {
namespace {

constexpr char plugin_id[] = "com.lathewell.declicker";
constexpr double rate_hz = 48000.0;
constexpr std::uint32_t block_frames = 512;

// Loaded on first use and kept until the process ends, so all tests share one initialised entry
// while each makes its own instances.
ClapLibrary& library() {
    static ClapLibrary instance(LATHE_CLAP_PATH);
    return instance;
}

// Gives each test the factory and a fresh host with zeroed counters. Handles made by `create` are
// locals of the test body, so they are destroyed before `host`, to which the plug-in holds a
// pointer.
class ClapHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(library().entry(), nullptr) << library().error();
        factory = library().factory();
        ASSERT_NE(factory, nullptr);
    }

    PluginHandle create() {
        const clap::Plugin* plugin = factory->create_plugin(factory, host.host(), plugin_id);
        if (plugin != nullptr) {
            // init runs only on a real instance, and its failure is recorded without stopping. A
            // null from the factory becomes an empty handle, which the tests assert on before use.
            EXPECT_TRUE(plugin->init(plugin));
        }
        return PluginHandle(plugin);
    }

    // Sets parameters the way a host does outside processing: through flush.
    static void flush(const clap::Plugin* plugin, const EventList& events) {
        const auto* params = extension<clap::PluginParams>(plugin, clap::ext_params);
        // Goes straight to the plug-in without activating it. Events the plug-in sends in return
        // are dropped, so this helper suits tests that look only at the resulting values.
        params->flush(plugin, events.events(), discarding_output_events());
    }

    static double value(const clap::Plugin* plugin, clap::Id id) {
        const auto* params = extension<clap::PluginParams>(plugin, clap::ext_params);
        // -1 lies outside the ranges of all four parameters, which start at 0, so a lookup that
        // writes nothing cannot pass for a real value.
        double v = -1.0;
        EXPECT_TRUE(params->get_value(plugin, id, &v));
        return v;
    }

    static std::uint32_t latency(const clap::Plugin* plugin) {
        const auto* ext = extension<clap::PluginLatency>(plugin, clap::ext_latency);
        return ext->get(plugin);
    }

    // What a host's main loop does when the plug-in asked for a callback.
    void run_main_thread_callbacks(const clap::Plugin* plugin) {
        // The exchange reads and clears the counter in one atomic step. Several requests therefore
        // collapse into a single on_main_thread call, and a request raised during that call is
        // kept for the next turn.
        if (host.callback_requests.exchange(0) > 0) plugin->on_main_thread(plugin);
    }

    const clap::PluginFactory* factory = nullptr;
    TestHost host;
};

// Returns the complete stream, length prefix included, so two results can be compared byte for
// byte to tell whether two instances hold the same state.
std::vector<std::uint8_t> saved_state(const clap::Plugin* plugin) {
    const auto* state = extension<clap::PluginState>(plugin, clap::ext_state);
    MemoryOutputStream out;
    EXPECT_TRUE(state->save(plugin, out.stream()));
    return out.bytes();
}


// Checks the version triple and the factory lookup. The near-miss ids are one character longer,
// one shorter, or in capitals, so a prefix or case-insensitive comparison would be caught, and
// null has to be answered without a crash.
TEST_F(ClapHostTest, EntryCarriesVersionAndHandsOutTheFactoryOnlyForItsExactId) {
    const clap::PluginEntry* entry = library().entry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 2u);
    EXPECT_EQ(entry->clap_version.revision, 2u);
    EXPECT_TRUE(entry->init(LATHE_CLAP_PATH)) << "a second init changes nothing and succeeds";

    const struct {
        const char* id;
        bool found;
    } cases[] = {
        {"clap.plugin-factory", true},  {"clap.plugin-factoryx", false},
        {"clap.plugin-factor", false},  {"CLAP.PLUGIN-FACTORY", false},
        {"", false},                    {nullptr, false},
    };
    for (const auto& c : cases) {
        const void* found = entry->get_factory(c.id);
        EXPECT_EQ(found != nullptr, c.found) << (c.id ? c.id : "(null)");
        if (c.found) {
            // The same pointer as the one from SetUp: asking again yields the one factory.
            EXPECT_EQ(found, factory);
        }
    }
}

TEST_F(ClapHostTest, FactoryOffersOneDescriptorWithEveryField) {
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // With a count of 1, index 1 is the first one out of range.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap::PluginDescriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, "com.lathewell.declicker");
    EXPECT_STREQ(d->name, "Lathewell Declicker");
    EXPECT_STREQ(d->vendor, "Lathewell");
    ASSERT_NE(d->url, nullptr);
    EXPECT_TRUE(std::string_view(d->url).starts_with("https://"));
    EXPECT_EQ(d->manual_url, nullptr);
    EXPECT_EQ(d->support_url, nullptr);
    EXPECT_STREQ(d->version, "0.2.0");
    EXPECT_STREQ(d->description,
                 "Near-real-time LP click and pop removal (Parvolin detector + LSAR repair)");
    const char* expected_features[] = {"audio-effect", "restoration", "stereo", "mono"};
    ASSERT_NE(d->features, nullptr);
    for (std::size_t i = 0; i < std::size(expected_features); ++i) {
        ASSERT_NE(d->features[i], nullptr) << i;
        EXPECT_STREQ(d->features[i], expected_features[i]);
    }
    // The feature list is a C array ended by a null pointer, so this checks both that it is
    // terminated and that no further feature follows.
    EXPECT_EQ(d->features[std::size(expected_features)], nullptr);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), d) << "built once, kept";
}

// The same near misses as for the factory id, plus a single changed capital and the empty id.
// Results go unowned because each is expected to be null.
TEST_F(ClapHostTest, CreatePluginTakesOnlyTheExactId) {
    for (const char* id : {"com.lathewell.declickerx", "com.lathewell.declicke", "COM.LATHEWELL.DECLICKER",
                           "com.Lathewell.declicker", ""}) {
        EXPECT_EQ(factory->create_plugin(factory, host.host(), id), nullptr) << id;
    }
    EXPECT_EQ(factory->create_plugin(factory, host.host(), nullptr), nullptr);
}

// Changes only the first instance, then reads both, so that any parameter or latency state shared
// between instances would show up in the second.
TEST_F(ClapHostTest, InstancesAreIndependent) {
    PluginHandle a = create();
    PluginHandle b = create();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->plugin_data, b->plugin_data);
    EXPECT_STREQ(a->desc->id, plugin_id);

    EventList events;
    events.add_param_value(bypass_id, 1.0);
    // Both values differ from their defaults, 0.0 for bypass and 2.0 for protection, so the
    // untouched instance can be told from the changed one.
    events.add_param_value(protection_id, 0.0);
    flush(a.get(), events);
    EXPECT_EQ(value(a.get(), bypass_id), 1.0);
    EXPECT_EQ(value(a.get(), protection_id), 0.0);
    EXPECT_EQ(value(b.get(), bypass_id), 0.0);
    EXPECT_EQ(value(b.get(), protection_id), 2.0);

    // Activates after the flush, so the latency reported is the one for protection 0 and not the
    // one for the default level.
    ASSERT_TRUE(a->activate(a.get(), rate_hz, 1, block_frames));
    EXPECT_EQ(latency(a.get()), latency_off);
    EXPECT_EQ(latency(b.get()), 0u) << "nothing reported before the first activation";
    a->deactivate(a.get());
}

// Covers both directions: each id in the first list must be answered, and the second list holds
// unrelated ids, an id with a trailing letter, and a draft variant, which must not be.
TEST_F(ClapHostTest, OffersExactlyItsExtensions) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    for (const char* id : {"clap.audio-ports", "clap.audio-ports-config", "clap.gui", "clap.latency", "clap.params",
                           "clap.remote-controls/2", "clap.render", "clap.state", "clap.tail", "clap.timer-support",
                           "clap.posix-fd-support"}) {
        EXPECT_NE(plugin->get_extension(plugin.get(), id), nullptr) << id;
    }
    for (const char* id : {"clap.note-ports", "clap.voice-info", "clap.latencyx", "clap.params.draft", ""}) {
        EXPECT_EQ(plugin->get_extension(plugin.get(), id), nullptr) << id;
    }
    EXPECT_EQ(plugin->get_extension(plugin.get(), nullptr), nullptr);

    const auto* tail = extension<clap::PluginTail>(plugin.get(), clap::ext_tail);
    EXPECT_EQ(tail->get(plugin.get()), 0u);
    const auto* render = extension<clap::PluginRender>(plugin.get(), clap::ext_render);
    EXPECT_FALSE(render->has_hard_realtime_requirement(plugin.get()));
    // Both modes are accepted, and the last call leaves the instance in realtime mode.
    EXPECT_TRUE(render->set(plugin.get(), clap::render_offline));
    EXPECT_TRUE(render->set(plugin.get(), clap::render_realtime));
    const auto* pages = extension<clap::PluginRemoteControls>(plugin.get(), clap::ext_remote_controls);
    EXPECT_EQ(pages->count(plugin.get()), 0u);
    clap::RemoteControlsPage page{};
    // With no pages at all, even index 0 is out of range.
    EXPECT_FALSE(pages->get(plugin.get(), 0, &page));
}

// Walks the parameter extension as a host's generic editor would: the info records by index,
// values by id, then text in both directions, and last how an automated value is rounded.
TEST_F(ClapHostTest, ParameterInfoValuesAndTexts) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    const auto* params = extension<clap::PluginParams>(plugin.get(), clap::ext_params);
    ASSERT_EQ(params->count(plugin.get()), 4u);

    const std::uint32_t automatable = clap::param_is_automatable;
    const std::uint32_t stepped = clap::param_is_stepped | automatable;
    const struct {
        clap::Id id;
        const char* name;
        std::uint32_t flags;
        double max;
        double def;
    } infos[] = {
        {bypass_id, "Bypass", stepped | clap::param_is_bypass, 1.0, 0.0},
        {sensitivity_id, "Sensitivity", automatable, 1.0, 0.5},
        {monitor_id, "Monitor", stepped, 1.0, 0.0},
        {protection_id, "Percussion protection", stepped, 2.0, 2.0},
    };
    // The index is a position in the list while the id is a separate number; the table fixes the
    // order as well as the contents.
    for (std::uint32_t i = 0; i < std::size(infos); ++i) {
        clap::ParamInfo info{};
        ASSERT_TRUE(params->get_info(plugin.get(), i, &info));
        EXPECT_EQ(info.id, infos[i].id) << i;
        EXPECT_STREQ(info.name, infos[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.flags, infos[i].flags) << infos[i].name;
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, infos[i].max);
        EXPECT_EQ(info.default_value, infos[i].def);
        EXPECT_EQ(value(plugin.get(), info.id), infos[i].def) << "a new instance holds the default";
    }
    clap::ParamInfo info{};
    // Valid indices are 0 to 3, so 4 is the first that must be refused.
    EXPECT_FALSE(params->get_info(plugin.get(), 4, &info));
    double v = 0.0;
    EXPECT_FALSE(params->get_value(plugin.get(), 12345, &v));

    const struct {
        clap::Id id;
        double value;
        const char* text;
    } texts[] = {
        {bypass_id, 0.0, "Off"},       {bypass_id, 1.0, "On"},
        {sensitivity_id, 0.5, "50 %"}, {sensitivity_id, 0.05, "5 %"},
        {monitor_id, 0.0, "Declick"},  {monitor_id, 1.0, "Clicks only"},
        {protection_id, 0.0, "Off (32 ms)"}, {protection_id, 1.0, "Standard (~1 s)"},
        {protection_id, 2.0, "Extended (~2 s)"},
    };
    // Each text has to read back to the exact value that produced it, so what the host displays
    // can be typed in again without changing the parameter.
    for (const auto& t : texts) {
        char buffer[64];
        ASSERT_TRUE(params->value_to_text(plugin.get(), t.id, t.value, buffer, sizeof buffer)) << t.text;
        EXPECT_STREQ(buffer, t.text);
        double back = -1.0;
        ASSERT_TRUE(params->text_to_value(plugin.get(), t.id, t.text, &back)) << t.text;
        EXPECT_EQ(back, t.value) << t.text;
    }
    // Room for three characters and the terminator, so "Clicks only" comes back as "Cli" while the
    // call still reports success.
    char small[4];
    ASSERT_TRUE(params->value_to_text(plugin.get(), monitor_id, 1.0, small, sizeof small));
    EXPECT_STREQ(small, "Cli") << "cut to the host's buffer, still terminated";
    char buffer[64];
    EXPECT_FALSE(params->value_to_text(plugin.get(), protection_id, std::nan(""), buffer, sizeof buffer));

    // Shows how strict the text input is. Spaces around a percentage are ignored and "TRUE" counts
    // despite its capitals, but "yes" is accepted and means 0.0, and a protection name in the
    // wrong case is refused.
    const struct {
        clap::Id id;
        const char* text;
        bool accepted;
        double value;
    } readings[] = {
        {sensitivity_id, "  75 %  ", true, 0.75}, {sensitivity_id, "abc", false, 0.0},
        {sensitivity_id, "%", false, 0.0},        {bypass_id, "TRUE", true, 1.0},
        {bypass_id, "yes", true, 0.0},            {protection_id, "standard (~1 s)", false, 0.0},
        {12345, "1", false, 0.0},
    };
    for (const auto& r : readings) {
        double out = -1.0;
        EXPECT_EQ(params->text_to_value(plugin.get(), r.id, r.text, &out), r.accepted) << r.text;
        // The output value is compared only for accepted texts; after a refusal nothing is claimed
        // about it.
        if (r.accepted) {
            EXPECT_EQ(out, r.value) << r.text;
        }
    }

    // A host's automation of the sensitivity lands on the 5 % steps.
    EventList events;
    // 0.512 is 10.24 steps of 0.05, so it lands on step 10, which is 0.5.
    events.add_param_value(sensitivity_id, 0.512);
    flush(plugin.get(), events);
    EXPECT_EQ(value(plugin.get(), sensitivity_id), 0.5);
}

// Selects each configuration in turn and then asks the ports extension, which has to reflect the
// choice. The configuration ids equal their index: 0 is stereo and 1 is mono.
TEST_F(ClapHostTest, AudioPortsFollowTheSelectedConfiguration) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    const auto* configs = extension<clap::PluginAudioPortsConfig>(plugin.get(), clap::ext_audio_ports_config);
    const auto* ports = extension<clap::PluginAudioPorts>(plugin.get(), clap::ext_audio_ports);
    ASSERT_EQ(configs->count(plugin.get()), 2u);

    const struct {
        const char* name;
        std::uint32_t channels;
        const char* port_type;
    } expected[] = {{"Stereo", 2, "stereo"}, {"Mono", 1, "mono"}};
    for (std::uint32_t i = 0; i < 2; ++i) {
        clap::AudioPortsConfig config{};
        ASSERT_TRUE(configs->get(plugin.get(), i, &config));
        EXPECT_EQ(config.id, i);
        EXPECT_STREQ(config.name, expected[i].name);
        EXPECT_EQ(config.input_port_count, 1u);
        EXPECT_EQ(config.output_port_count, 1u);
        EXPECT_TRUE(config.has_main_input);
        EXPECT_TRUE(config.has_main_output);
        EXPECT_EQ(config.main_input_channel_count, expected[i].channels);
        EXPECT_EQ(config.main_output_channel_count, expected[i].channels);
        EXPECT_STREQ(config.main_input_port_type, expected[i].port_type);
        EXPECT_STREQ(config.main_output_port_type, expected[i].port_type);

        // The port checks below depend on this call; without it they would see the configuration
        // that was selected before.
        ASSERT_TRUE(configs->select(plugin.get(), config.id));
        for (bool is_input : {true, false}) {
            ASSERT_EQ(ports->count(plugin.get(), is_input), 1u);
            clap::AudioPortInfo port{};
            ASSERT_TRUE(ports->get(plugin.get(), 0, is_input, &port));
            // Input and output ports carry different ids, 0 and 1, although each is the only port
            // in its direction.
            EXPECT_EQ(port.id, is_input ? 0u : 1u);
            EXPECT_STREQ(port.name, is_input ? "Input" : "Output");
            EXPECT_EQ(port.flags, clap::audio_port_is_main);
            EXPECT_EQ(port.channel_count, expected[i].channels);
            EXPECT_STREQ(port.port_type, expected[i].port_type);
            EXPECT_FALSE(ports->get(plugin.get(), 1, is_input, &port));
        }
    }
    clap::AudioPortsConfig config{};
    EXPECT_FALSE(configs->get(plugin.get(), 2, &config));
    EXPECT_FALSE(configs->select(plugin.get(), 2));

    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    EXPECT_FALSE(configs->select(plugin.get(), 0)) << "ports cannot change while active";
    plugin->deactivate(plugin.get());
    // The loop left mono selected, so this is a real change back to stereo, showing that the
    // refusal above ended with deactivation.
    EXPECT_TRUE(configs->select(plugin.get(), 0));
}

// Follows the latency notice over two activations. It has to arrive inside activate, exactly once,
// and without a restart request, since a host accepts a latency change only at that point.
TEST_F(ClapHostTest, ActivationReportsTheLatencyThroughTheHostsCallback) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    // The expected figure is that of protection level 2, which a new instance holds by default.
    EXPECT_EQ(latency(plugin.get()), latency_extended);
    EXPECT_EQ(host.latency_changed, 1);
    EXPECT_EQ(host.restart_requests, 0);
    // Runs any callback still pending, so a second notice deferred to the main thread would be
    // counted by the next check.
    run_main_thread_callbacks(plugin.get());
    EXPECT_EQ(host.latency_changed, 1) << "told once, inside activate";
    EXPECT_EQ(host.restart_requests, 0);

    plugin->deactivate(plugin.get());
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    EXPECT_EQ(host.latency_changed, 1) << "an unchanged latency sends nothing";
    plugin->deactivate(plugin.get());
}

// An unsupported rate is no reason to refuse: activate still succeeds, and the host gets a single
// warning line instead.
TEST_F(ClapHostTest, ActivationLogsAnUnsupportedRateIntoTheHostsLog) {
    ASSERT_TRUE(library().entry()->init(LATHE_CLAP_PATH)) << "a second init changes nothing";
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(plugin.get(), 64000.0, 1, block_frames));
    plugin->deactivate(plugin.get());
    // The lines are taken after deactivate, so the count of one covers the whole active period.
    const auto lines = host.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, clap::log_warning);
    EXPECT_TRUE(std::string_view(lines[0].message).starts_with("Lathewell: 64000 Hz is not a supported sample rate"))
        << lines[0].message;
}

// Changes the protection level from inside process. The latency answer changes at once, while the
// host may hear of it only in activate, so the plug-in has to ask for a restart first.
TEST_F(ClapHostTest, ProtectionEventChangesTheLatencyAtOnceAndAsksForARestart) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    ASSERT_TRUE(plugin->start_processing(plugin.get()));
    // Baseline for the later checks: activation has already sent its own notice, so only the
    // difference from here matters.
    const int told_in_activate = host.latency_changed;

    std::vector<float> left(block_frames, 0.25f), right(block_frames, -0.25f);
    std::vector<float> out_l(block_frames), out_r(block_frames);
    const std::array<const float*, 2> in{left.data(), right.data()};
    const std::array<float*, 2> out{out_l.data(), out_r.data()};
    EventList events;
    events.add_param_value(protection_id, 0.0);
    EXPECT_EQ(process_block(plugin.get(), in, out, block_frames, events), clap::process_continue);

    EXPECT_EQ(value(plugin.get(), protection_id), 0.0);
    EXPECT_EQ(latency(plugin.get()), latency_off) << "answered at once, before any restart";
    // The restart request appears only after this turn of the main loop, because the plug-in
    // passes it on from on_main_thread and not from process.
    run_main_thread_callbacks(plugin.get());
    EXPECT_EQ(host.restart_requests, 1);
    EXPECT_EQ(host.latency_changed, told_in_activate) << "no latency callback while active";
    // The input is a constant 0.25 and -0.25, so a pass-through or leftover audio would be
    // non-zero; silence shows that the delay of the new level is still filling.
    for (std::uint32_t i = 0; i < block_frames; ++i) {
        ASSERT_EQ(out_l[i], 0.0f) << "the new unit starts from an empty history";
    }

    // The restart the plug-in asked for: the host hears the latency in activate.
    plugin->stop_processing(plugin.get());
    plugin->deactivate(plugin.get());
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    // Exactly one more notice than the baseline, since the latency now differs from the one
    // reported at the first activation.
    EXPECT_EQ(host.latency_changed, told_in_activate + 1);
    EXPECT_EQ(latency(plugin.get()), latency_off);
    plugin->deactivate(plugin.get());
}

// Audio through the C ABI, processed on a thread of its own, equals an
// in-process run of the processor bit for bit, at each protection level.
TEST_F(ClapHostTest, AudioThroughTheAbiMatchesTheProcessorBitForBit) {
    // Levels 0, 1 and 2 are off, standard and extended. Each pass uses a new instance but the same
    // host.
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        PluginHandle plugin = create();
        ASSERT_TRUE(plugin);
        EventList setup;
        setup.add_param_value(protection_id, level);
        // Set before activate, so the latency read below belongs to this level and no restart is
        // involved.
        flush(plugin.get(), setup);
        ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
        const std::uint32_t plugin_latency = latency(plugin.get());

        // Long enough for repaired audio to come out past the latency.
        const std::size_t frames = (plugin_latency + 3 * 4000) / block_frames * block_frames;
        // The frame count is rounded down to whole blocks: a latency of 0, for instance, would
        // give 12000 / 512 = 23 blocks, or 11776 frames. Left and right use different signals, so
        // swapped channels would be noticed.
        const std::vector<float> left = test_signal(frames, 1), right = test_signal(frames, 2);
        std::vector<float> out_l(frames), out_r(frames);

        std::thread audio([&] {
            // Registered before the first processing call, so the plug-in's thread check gets the
            // right answer. It is set again for each level because each level starts a new thread.
            host.set_audio_thread(std::this_thread::get_id());
            // A fatal assertion in here leaves only the lambda, not the test; the join and the
            // comparisons below still run.
            ASSERT_TRUE(plugin->start_processing(plugin.get()));
            const EventList none;
            for (std::size_t at = 0; at < frames; at += block_frames) {
                const std::array<const float*, 2> in{left.data() + at, right.data() + at};
                const std::array<float*, 2> out{out_l.data() + at, out_r.data() + at};
                ASSERT_EQ(process_block(plugin.get(), in, out, block_frames, none), clap::process_continue);
            }
            plugin->stop_processing(plugin.get());
        });
        // Joining first makes the output buffers complete and visible here, and ensures that
        // deactivate does not overlap with processing.
        audio.join();
        plugin->deactivate(plugin.get());

        // Copies the inputs because the reference run overwrites its buffers with the result. It
        // also returns the latency, which must equal what the plug-in reported.
        std::vector<std::vector<float>> reference{left, right};
        EXPECT_EQ(reference_run(static_cast<plugin::PercussionProtection>(level), plugin::AudioLayout::Stereo,
                                static_cast<float>(rate_hz), reference, block_frames),
                  plugin_latency);
        const std::vector<float>& ref_l = reference[0];
        const std::vector<float>& ref_r = reference[1];
        // memcmp compares bits, so even a 0.0 against a -0.0 would count as a difference.
        EXPECT_TRUE(std::memcmp(out_l.data(), ref_l.data(), frames * sizeof(float)) == 0);
        EXPECT_TRUE(std::memcmp(out_r.data(), ref_r.data(), frames * sizeof(float)) == 0);
        // Guards the two checks above: if both runs merely copied their input, they would agree
        // with each other and prove nothing.
        EXPECT_NE(std::memcmp(out_l.data(), left.data(), frames * sizeof(float)), 0) << "not a pass-through";
    }
}

// Counts allocations across plain processing, a block with parameter changes, and a reset.
// Everything the test itself needs is built before the scope opens, so that its own vectors are
// not counted.
TEST_F(ClapHostTest, ProcessingAllocatesNothing) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    EventList setup;
    setup.add_param_value(protection_id, 0.0);
    flush(plugin.get(), setup);
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    ASSERT_TRUE(plugin->start_processing(plugin.get()));
    std::vector<float> left = test_signal(block_frames, 4), right = test_signal(block_frames, 5);
    // The same pointers serve as input and output, so the blocks are also processed in place.
    const std::array<float*, 2> io{left.data(), right.data()};
    const EventList none;
    EventList changes;
    changes.add_param_value(sensitivity_id, 0.8);
    changes.add_param_value(bypass_id, 1.0);
    changes.add_param_value(monitor_id, 1.0);
    // Protection goes from 0 to 1 here, which changes the latency; even that switch has to manage
    // with memory reserved earlier.
    changes.add_param_value(protection_id, 1.0);

    test::AllocationScope scope;
    process_block(plugin.get(), io, io, block_frames, none);
    process_block(plugin.get(), io, io, block_frames, changes);
    process_block(plugin.get(), io, io, block_frames, none);
    plugin->reset(plugin.get());
    // Read before the state is saved below, as `scope` is still open and would count those
    // allocations too.
    EXPECT_EQ(scope.count(), 0u);

    // The count does reach into the plug-in library: saving the state allocates.
    test::AllocationScope control;
    saved_state(plugin.get());
    // Without this control, a counter that could not see into the library would let the zero above
    // pass unnoticed.
    EXPECT_GT(control.count(), 0u);
    plugin->deactivate(plugin.get());
}

// The mono configuration processes its one channel, in place, like the
// processor does with a single channel.
TEST_F(ClapHostTest, MonoInPlaceMatchesTheProcessor) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    EventList setup;
    setup.add_param_value(protection_id, 0.0);
    flush(plugin.get(), setup);
    const auto* configs = extension<clap::PluginAudioPortsConfig>(plugin.get(), clap::ext_audio_ports_config);
    // Configuration 1 is mono. It has to be selected before activate, because select is refused
    // while the plug-in is active.
    ASSERT_TRUE(configs->select(plugin.get(), 1));
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    ASSERT_TRUE(plugin->start_processing(plugin.get()));

    const std::size_t frames = 8 * block_frames;
    const std::vector<float> input = test_signal(frames, 3);
    // Processing overwrites `buffer`, so `input` is kept unchanged for the reference run.
    std::vector<float> buffer = input;
    const EventList none;
    for (std::size_t at = 0; at < frames; at += block_frames) {
        const std::array<const float*, 1> in{buffer.data() + at};
        // The same address as the input pointer, advancing one block per turn through the eight
        // blocks.
        const std::array<float*, 1> out{buffer.data() + at};
        ASSERT_EQ(process_block(plugin.get(), in, out, block_frames, none), clap::process_continue);
    }
    plugin->deactivate(plugin.get());

    std::vector<std::vector<float>> reference{input};
    reference_run(plugin::PercussionProtection::Off, plugin::AudioLayout::Mono, static_cast<float>(rate_hz), reference,
                  block_frames);
    const std::vector<float>& ref = reference[0];
    // Only the audio is compared here; the latency returned by the reference run is not looked at.
    EXPECT_TRUE(std::memcmp(buffer.data(), ref.data(), frames * sizeof(float)) == 0);
}

// Pins the saved bytes exactly, then checks that save and load cope with streams that move a
// single byte per call, that a write error is reported, and that a loaded state survives another
// save and load.
TEST_F(ClapHostTest, StateSavesLengthThenDocumentAndLoadsThroughOneByteReads) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    const std::vector<std::uint8_t> saved = saved_state(plugin.get());
    ASSERT_EQ(saved.size(), 8u + 198u);
    // 198 fits in one byte, so little-endian order puts it first and leaves the other seven at
    // zero.
    EXPECT_EQ(saved[0], 198u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(saved[i], 0u);
    const std::string document(saved.begin() + 8, saved.end());
    // The JSON keeps sensitivity as a percentage, 50.0, while the host sees 0.5; choices are
    // stored by name and not by number.
    EXPECT_EQ(document,
              R"({"version":"0.2.0","params":{"bypass":{"bool":false},"monitor":{"string":"declick"},)"
              R"("protection":{"string":"extended"},"sensitivity":{"f32":50.0}},)"
              R"("fields":{"editor-state-b":"{\"size\":[520,470]}"}})");

    const auto* state = extension<clap::PluginState>(plugin.get(), clap::ext_state);
    // Each write accepts one byte, so the 206 bytes arrive only if save keeps looping over the
    // rest.
    MemoryOutputStream one_byte_writes(1);
    ASSERT_TRUE(state->save(plugin.get(), one_byte_writes.stream()));
    EXPECT_EQ(one_byte_writes.bytes(), saved);
    // The stream holds at most 100 of the 206 bytes, so the save is bound to meet a -1 partway
    // through.
    MemoryOutputStream failing(7, 100);
    EXPECT_FALSE(state->save(plugin.get(), failing.stream())) << "a write error fails the save";

    // All four values differ from the defaults, so a parameter that load skipped would be seen.
    // The 35.0 here has to come out as 0.35.
    const std::string changed =
        R"({"version":"0.2.0","params":{"bypass":{"bool":true},"monitor":{"string":"clicks"},)"
        R"("protection":{"string":"standard"},"sensitivity":{"f32":35.0}},"fields":{}})";
    MemoryInputStream one_byte_at_a_time(length_prefixed(changed, changed.size()), 1);
    ASSERT_TRUE(state->load(plugin.get(), one_byte_at_a_time.stream()));
    EXPECT_EQ(value(plugin.get(), bypass_id), 1.0);
    EXPECT_EQ(value(plugin.get(), monitor_id), 1.0);
    EXPECT_EQ(value(plugin.get(), protection_id), 1.0);
    EXPECT_EQ(value(plugin.get(), sensitivity_id), 0.35);
    EXPECT_GE(host.param_rescans, 1) << "the host hears that the values changed";

    // The saved bytes load back into a fresh instance, again one byte per call.
    PluginHandle other = create();
    MemoryInputStream saved_again(saved_state(plugin.get()), 1);
    // The extension table was looked up on the first instance but is called with the second; the
    // plug-in pointer passed in decides which one is loaded.
    ASSERT_TRUE(state->load(other.get(), saved_again.stream()));
    EXPECT_EQ(saved_state(other.get()), saved_state(plugin.get()));
}

// Feeds broken streams to load and requires both a refusal and an unchanged state, so a damaged
// project cannot leave the plug-in half loaded.
TEST_F(ClapHostTest, StateLoadFailsWithoutChangeOnTruncatedOrGarbageStreams) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    const std::vector<std::uint8_t> before = saved_state(plugin.get());
    // A document that would switch bypass on. The truncated cases are cut from it, so applying any
    // of it early would change the saved state.
    const std::string good = R"({"version":"0.2.0","params":{"bypass":{"bool":true}},"fields":{}})";

    const std::vector<std::uint8_t> whole = length_prefixed(good, good.size());
    // Five of the eight length bytes, so the stream ends before the length is known.
    const std::vector<std::uint8_t> cut_in_length(whole.begin(), whole.begin() + 5);
    // Drops only the closing brace, while the prefix still promises the full length.
    const std::vector<std::uint8_t> cut_in_document(whole.begin(), whole.end() - 1);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty stream", {}},
        {"stream ends inside the length", cut_in_length},
        {"stream ends inside the document", cut_in_document},
        {"garbage document", length_prefixed("not json at all", 15)},
        {"document without params", length_prefixed(R"({"fields":{}})", 13)},
        {"length beyond any document", length_prefixed(good, ~std::uint64_t{0})},
    };
    // The last case claims 2^64 - 1 bytes, so load has to refuse the length itself or notice the
    // early end, and must not try to reserve that much.
    const auto* state = extension<clap::PluginState>(plugin.get(), clap::ext_state);
    for (const auto& c : cases) {
        MemoryInputStream stream(c.bytes, 1);
        EXPECT_FALSE(state->load(plugin.get(), stream.stream())) << c.what;
        // Compares the complete saved bytes, which covers the parameters and the stored editor
        // fields at once. The same instance is reused, so each case also starts from the unchanged
        // state.
        EXPECT_EQ(saved_state(plugin.get()), before) << c.what;
    }
}

// Loading a state can change the protection level just as an event can, so the same path applies:
// the new latency is answered at once and the restart is requested from the main thread.
TEST_F(ClapHostTest, StateLoadWhileActiveAsksForARestartWithTheNewLatency) {
    PluginHandle plugin = create();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(plugin.get(), rate_hz, 1, block_frames));
    // Holds only the protection value and no version, and that is enough for load to succeed. The
    // default is extended, so "off" does change the latency.
    const std::string doc = R"({"params":{"protection":{"string":"off"}},"fields":{}})";
    // Reads of 3 bytes do not divide the 8-byte length evenly, so the length itself arrives in
    // several pieces.
    MemoryInputStream stream(length_prefixed(doc, doc.size()), 3);
    const auto* state = extension<clap::PluginState>(plugin.get(), clap::ext_state);
    ASSERT_TRUE(state->load(plugin.get(), stream.stream()));
    EXPECT_EQ(latency(plugin.get()), latency_off);
    // The request reaches the host only through this callback, so it has to run before the count
    // is checked.
    run_main_thread_callbacks(plugin.get());
    EXPECT_EQ(host.restart_requests, 1);
    plugin->deactivate(plugin.get());
}

}  // namespace
}  // namespace lathe::hosts
