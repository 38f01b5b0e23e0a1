// The library's only exported symbol, `clap_entry`, its plug-in factory and
// the descriptor of the one plug-in it offers.
#include <cstring>

#include "lathe/clap/abi.h"
#include "lathe/clap/plugin.h"
#include "lathe/identity.h"
#include "lathe/plugin/log.h"

namespace lathe::clap {
namespace {

// Built on the first call of any factory operation (the function-local static
// is guarded by the one-time initialisation the language gives it) and only
// read afterwards, from any thread.
const PluginDescriptor& descriptor() noexcept {
    static constexpr const char* features[] = {"audio-effect", "restoration", "stereo", "mono", nullptr};
    static const PluginDescriptor record{
        .clap_version = version_1_2_2,
        .id = identity::id,
        .name = identity::name,
        .vendor = identity::vendor,
        .url = identity::url,
        .manual_url = nullptr,
        .support_url = nullptr,
        .version = identity::version,
        .description = identity::description,
        .features = features,
    };
    return record;
}

std::uint32_t get_plugin_count(const PluginFactory*) {
    descriptor();
    return 1;
}

const PluginDescriptor* get_plugin_descriptor(const PluginFactory*, std::uint32_t index) {
    const PluginDescriptor& record = descriptor();
    return index == 0 ? &record : nullptr;
}

const Plugin* create(const PluginFactory*, const Host* host, const char* id) {
    const PluginDescriptor& record = descriptor();
    if (id == nullptr || std::strcmp(id, identity::id) != 0) return nullptr;
    return create_plugin(host, &record);
}

constexpr PluginFactory factory{
    .get_plugin_count = get_plugin_count,
    .get_plugin_descriptor = get_plugin_descriptor,
    .create_plugin = create,
};

bool entry_init(const char*) {
    plugin::log::set_up();
    return true;
}

void entry_deinit() {}

const void* get_factory(const char* factory_id) {
    if (factory_id == nullptr || std::strcmp(factory_id, plugin_factory_id) != 0) return nullptr;
    return &factory;
}

}  // namespace
}  // namespace lathe::clap

extern "C" __attribute__((visibility("default"))) const lathe::clap::PluginEntry clap_entry{
    .clap_version = lathe::clap::version_1_2_2,
    .init = lathe::clap::entry_init,
    .deinit = lathe::clap::entry_deinit,
    .get_factory = lathe::clap::get_factory,
};
