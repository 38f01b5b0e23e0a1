// The VST3 module's exported functions and its class factory, which offers the
// one audio effect class.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "lathe/identity.h"
#include "lathe/plugin/log.h"
#include "lathe/vst3/abi.h"
#include "lathe/vst3/component.h"
#include "lathe/vst3/interface_slot.h"
#include "lathe/vst3/text.h"

namespace lathe::vst3 {
namespace {

// Gives the host a reference-counted factory that describes one class and creates its instances.
// The description is gathered once, when the factory is built, and copied into the host's
// fixed-size records on request; three interface versions return ever fuller records from it. A
// host enters the module first, which sets up the log, then fetches the factory, reads the class
// id and passes it back to create an instance.
constexpr char class_id_text[] = "LathewelDeclick1";
constexpr char vendor_email[] = "";
constexpr char sdk_version[] = "VST 3.6.14";
constexpr const char* sub_categories[] = {"Fx", "Restoration"};

// The class id is the 16 ASCII bytes of its text, in order.
constexpr Tuid class_id() noexcept {
    Tuid id{};
    // Stops after 16 bytes, so the text's terminating zero is not part of the id. Hosts store this
    // id in saved projects to find the plug-in again, so a changed text makes it a different
    // plug-in to them.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = class_id_text[i];
    return id;
}
// 16 characters and the terminator. A shorter text would let the loop above read past its end, a
// longer one would be cut without notice.
static_assert(sizeof class_id_text == 17);

std::string joined_sub_categories() {
    std::string text;
    for (const char* category : sub_categories) {
        // Puts the separator before every entry but the first: "Fx", then "Fx|Restoration".
        if (!text.empty()) text += '|';
        text += category;
    }
    return text;
}

// What the factory tells about its class, read-only once the factory exists.
struct ClassDescription {
    std::string sub_categories = joined_sub_categories();
    Tuid cid = class_id();
    std::string name = identity::name;
    std::string vendor = identity::vendor;
    std::string version = identity::version;
    std::string url = identity::url;
    std::string email = vendor_email;
};

// The fields the three class-info records share.
template <class Info>
void fill_common(const ClassDescription& d, Info& info) {
    // Must come before any field is filled. It also leaves zeros behind the end of each text.
    std::memset(&info, 0, sizeof info);
    // The id is 16 raw bytes, not a text, so it is copied whole and gets no terminator.
    std::memcpy(info.cid, d.cid.data(), d.cid.size());
    info.cardinality = many_instances;
    copy_text(audio_module_class, info.category, sizeof info.category);
}

template <class Info>
void fill_extended(const ClassDescription& d, Info& info) {
    // Goes first because it zeroes the whole record and would wipe the fields set below.
    fill_common(d, info);
    info.class_flags = class_simple_mode_supported;
    copy_text(d.sub_categories, info.sub_categories, sizeof info.sub_categories);
    // The count is in elements, not bytes, since these fields are UTF-16 in the Unicode record: a
    // field of 64 units has a sizeof of 128, and using that would write past its end. The field's
    // type also selects the matching copy_text.
    copy_text(d.name, info.name, std::size(info.name));
    copy_text(d.vendor, info.vendor, std::size(info.vendor));
    copy_text(d.version, info.version, std::size(info.version));
    copy_text(sdk_version, info.sdk_version, std::size(info.sdk_version));
}

class Factory {
public:
    Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Works because a slot begins with its table pointer, which is what a host expects at the
    // address of an interface.
    PluginFactory* first() noexcept { return reinterpret_cast<PluginFactory*>(&factory_); }

    TResult query_interface(const char* iid, void** obj) noexcept;
    std::uint32_t add_ref() noexcept { return refs_.add(); }
    std::uint32_t release() noexcept { return refs_.release(this); }

    TResult get_factory_info(FactoryInfo* info) noexcept;
    std::int32_t count_classes() noexcept { return 1; }
    TResult get_class_info(std::int32_t index, ClassInfo* info) noexcept;
    TResult create_instance(const char* cid, const char* iid, void** obj) noexcept;
    TResult get_class_info2(std::int32_t index, ClassInfo2* info) noexcept;
    TResult get_class_info_unicode(std::int32_t index, ClassInfoW* info) noexcept;
    TResult set_host_context(Unknown*) noexcept { return result_ok; }

private:
    Slot<Factory> factory_;
    Slot<Factory> factory2_;
    Slot<Factory> factory3_;
    References refs_;
    const ClassDescription description_;
};

TResult Factory::query_interface(const char* iid, void** obj) noexcept {
    // The unknown interface and the first factory version share a slot, so the host gets the same
    // identity pointer from all three versions.
    const TResult found = find_interface(iid, obj,
                                         {{iid::unknown, &factory_},
                                          {iid::plugin_factory, &factory_},
                                          {iid::plugin_factory2, &factory2_},
                                          {iid::plugin_factory3, &factory3_}});
    if (found == result_ok) add_ref();
    return found;
}

TResult Factory::get_factory_info(FactoryInfo* info) noexcept {
    if (info == nullptr) return invalid_argument;
    std::memset(info, 0, sizeof *info);
    copy_text(description_.vendor, info->vendor, sizeof info->vendor);
    copy_text(description_.url, info->url, sizeof info->url);
    copy_text(description_.email, info->email, sizeof info->email);
    // Tells the host that class information is also available with Unicode texts.
    info->flags = factory_unicode;
    return result_ok;
}

TResult Factory::get_class_info(std::int32_t index, ClassInfo* info) noexcept {
    if (index != 0 || info == nullptr) return invalid_argument;
    // This oldest record has no vendor, version or sub-category fields, so only the shared part
    // and the name are filled.
    fill_common(description_, *info);
    copy_text(description_.name, info->name, sizeof info->name);
    return result_ok;
}

TResult Factory::get_class_info2(std::int32_t index, ClassInfo2* info) noexcept {
    if (index != 0 || info == nullptr) return invalid_argument;
    fill_extended(description_, *info);
    return result_ok;
}

TResult Factory::get_class_info_unicode(std::int32_t index, ClassInfoW* info) noexcept {
    if (index != 0 || info == nullptr) return invalid_argument;
    fill_extended(description_, *info);
    return result_ok;
}

TResult Factory::create_instance(const char* cid, const char* iid, void** obj) noexcept {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return invalid_argument;
    // Compares the id bytes with the one class on offer; for any other id the host gets a null
    // pointer together with the error.
    if (!same_tuid(cid, description_.cid)) {
        *obj = nullptr;
        return invalid_argument;
    }
    // Clears the output itself and, on success, leaves the host holding the only reference.
    return create_component(iid, obj);
}

constexpr PluginFactoryTable factory_table{
    .unknown = unknown_table_of<Factory>,
    .get_factory_info = Thunk<&Factory::get_factory_info>::call,
    .count_classes = Thunk<&Factory::count_classes>::call,
    .get_class_info = Thunk<&Factory::get_class_info>::call,
    .create_instance = Thunk<&Factory::create_instance>::call,
};

// Each newer table begins with the whole older one, so a pointer to a newer factory version can
// also be called as an older one.
constexpr PluginFactory2Table factory2_table{
    .factory = factory_table,
    .get_class_info2 = Thunk<&Factory::get_class_info2>::call,
};

constexpr PluginFactory3Table factory3_table{
    .factory2 = factory2_table,
    .get_class_info_unicode = Thunk<&Factory::get_class_info_unicode>::call,
    .set_host_context = Thunk<&Factory::set_host_context>::call,
};

Factory::Factory()
    : factory_{&factory_table, this}, factory2_{&factory2_table, this}, factory3_{&factory3_table, this} {}

}  // namespace
}  // namespace lathe::vst3

// The module's entry points. Linux hosts call ModuleEntry and ModuleExit
// around their use of the module, others bundleEntry and bundleExit. Both
// entries set the plug-in's log up for the process (VST3 hosts keep no log
// that a plug-in could reach, so its lines go to stderr); the exits do nothing.
extern "C" {

__attribute__((visibility("default"))) lathe::vst3::PluginFactory* GetPluginFactory() {
    try {
        // Each call builds a new factory, and the reference it starts with passes to the host,
        // which has to release it. Gathering the description's texts may throw; no exception may
        // cross this C boundary, so the host gets null instead.
        return (new lathe::vst3::Factory())->first();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The attribute keeps the symbol exported even if the module is built with hidden symbols; the
// host looks it up by name. The result is true because a host takes false as a failed load.
__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    lathe::plugin::log::set_up();
    return true;
}
__attribute__((visibility("default"))) bool ModuleExit() { return true; }
__attribute__((visibility("default"))) bool bundleEntry(void*) {
    lathe::plugin::log::set_up();
    return true;
}
__attribute__((visibility("default"))) bool bundleExit() { return true; }
}
