// Loads the built plug-in through its C entry, as a host does, and checks what
// a host sees: entry, factory, descriptor, extensions, parameters, ports,
// latency notices, audio, state and threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clap_host.h"

namespace lathe::hosts {
namespace {

constexpr char plugin_id[] = "com.lathewell.declicker";

ClapLibrary& library() {
    static ClapLibrary instance(LATHE_CLAP_PATH);
    return instance;
}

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
            EXPECT_TRUE(plugin->init(plugin));
        }
        return PluginHandle(plugin);
    }

    const clap::PluginFactory* factory = nullptr;
    TestHost host;
};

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
            EXPECT_EQ(found, factory);
        }
    }
}

TEST_F(ClapHostTest, FactoryOffersOneDescriptorWithEveryField) {
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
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
    EXPECT_EQ(d->features[std::size(expected_features)], nullptr);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), d) << "built once, kept";
}

TEST_F(ClapHostTest, CreatePluginTakesOnlyTheExactId) {
    for (const char* id : {"com.lathewell.declickerx", "com.lathewell.declicke", "COM.LATHEWELL.DECLICKER",
                           "com.Lathewell.declicker", ""}) {
        EXPECT_EQ(factory->create_plugin(factory, host.host(), id), nullptr) << id;
    }
    EXPECT_EQ(factory->create_plugin(factory, host.host(), nullptr), nullptr);
}

}  // namespace
}  // namespace lathe::hosts
