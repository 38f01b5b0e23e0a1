// Loads the built VST3 bundle's library as a host does (dlopen, ModuleEntry,
// GetPluginFactory) and checks, through the binary interface only, what a
// host sees: factory, class infos, instances and their interfaces, buses,
// parameters, activation and latency notices, audio and state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "lathe/plugin/state.h"
#include "reference_run.h"
#include "vst3_host.h"

namespace lathe::hosts {
namespace {

using namespace lathe::vst3;

// This rate and the block size serve all the tests but the log test, which activates at 96000 Hz
// to provoke its message.
constexpr double rate_hz = 48000.0;
// Equal to the default max_block of Vst3Instance::activate, so a block of this size is within what
// the plug-in was set up for; raise both together.
constexpr std::int32_t block_frames = 512;

// Compared byte for byte, so key order and spacing count. The value of editor-state-b is itself
// JSON held as a string, and because these are raw literals its backslashes are part of the 198
// bytes.
constexpr char default_document[] =
    R"({"version":"0.2.0","params":{"bypass":{"bool":false},"monitor":{"string":"declick"},)"
    R"("protection":{"string":"extended"},"sensitivity":{"f32":50.0}},)"
    R"("fields":{"editor-state-b":"{\"size\":[520,470]}"}})";

// The text has exactly as many characters as the id has bytes, 16, so memcpy leaves out the
// literal's terminating zero.
const Tuid class_id = [] {
    Tuid id{};
    std::memcpy(id.data(), "LathewelDeclick1", id.size());
    return id;
}();

// The static is built at the first call and shared by the fixture's tests, so ModuleEntry runs
// once for them. Its destructor runs at process exit, which is why each test has to release its
// factory and instances before then.
Vst3Module& module() {
    static Vst3Module instance(LATHE_VST3_MODULE_PATH);
    return instance;
}

// The 0xAA pattern stands in for stale memory in a host's record: a byte the plug-in does not
// write stays nonzero, so a check for zero at the end of a field shows whether the whole field was
// cleared. It suits plain records alone, since memset overwrites every byte.
template <class Record>
Record filled_with_aa() {
    Record record;
    std::memset(&record, 0xAA, sizeof record);
    return record;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Gives each test a factory of its own and a handler with empty records. GoogleTest builds a new
// fixture object per test, so no restart or reference count carries over from one test to the
// next.
class Vst3HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module().loaded()) << module().error();
        factory = module().new_factory();
        ASSERT_NE(factory, nullptr);
    }
    // TearDown runs even when an assertion in SetUp has failed, hence the null check. Instances
    // are locals of the test bodies, so they are gone before the factory is released here.
    void TearDown() override {
        if (factory != nullptr) release(factory);
    }


    PluginFactory* factory = nullptr;
    // As a member it outlives the instances in the test bodies, so the plug-in can still release
    // its handler reference while an instance is being destroyed.
    RecordingHandler handler;
};

// Follows the count returned by each add_ref and release, for a second factory and then for three
// interface pointers of one factory.
TEST_F(Vst3HostTest, FactoriesAreIndependentAndCountTheirReferences) {
    PluginFactory* other = module().new_factory();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, factory);
    EXPECT_EQ(add_ref(other), 2u) << "a new factory holds one reference";
    EXPECT_EQ(release(other), 1u);
    EXPECT_EQ(release(other), 0u) << "freed; the first factory is untouched";
    // Asked after the other factory has been freed, to show that the two share no lifetime.
    EXPECT_EQ(table_of<PluginFactoryTable>(factory).count_classes(factory), 1);

    // Each id answers with its own pointer, through any of the three, each
    // answer raising the count.
    void* second = query(factory, iid::plugin_factory2);
    // The two queries bring the count from 1 to 3, so the add_ref below answers 4 and the release
    // 3.
    void* third = query(factory, iid::plugin_factory3);
    ASSERT_TRUE(second != nullptr && third != nullptr);
    EXPECT_NE(second, static_cast<void*>(factory));
    EXPECT_NE(third, second);
    EXPECT_EQ(add_ref(factory), 4u);
    EXPECT_EQ(release(factory), 3u);
    // Any of the three pointers must lead to the same set of interfaces and the same count, so
    // every id is asked through each of them.
    for (void* through : {static_cast<void*>(factory), second, third}) {
        const struct {
            const Tuid& id;
            void* expected;
        } cases[] = {
            {iid::unknown, factory},
            {iid::plugin_factory, factory},
            {iid::plugin_factory2, second},
            {iid::plugin_factory3, third},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(query(through, c.id), c.expected);
            // Gives back the reference the query has just taken. It goes through a different
            // pointer than the one returned in many of the cases, which works because the count is
            // shared, and it keeps the count at 3 between cases.
            release(through);
        }
        EXPECT_EQ(query(through, iid::component), nullptr);
    }
    // A non-null start value makes the null below proof that the refusal wrote to the result. The
    // pointer is only compared and is never dereferenced.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(table_of<UnknownTable>(factory).query_interface(factory, iid::edit_controller.data(), &obj),
              no_interface);
    EXPECT_EQ(obj, nullptr);
    // The count goes from 3 to 2 here and to 1 below, leaving the one reference that TearDown
    // gives back.
    release(second);
    EXPECT_EQ(release(third), 1u);
}

// Reads the same class through the three generations of class info, each into a prefilled record,
// so both the values and the clearing behind them are checked.
TEST_F(Vst3HostTest, FactoryAndClassInfosFillEveryFieldAndZeroTheRest) {
    void* third = query(factory, iid::plugin_factory3);
    ASSERT_NE(third, nullptr);
    // The tables nest, the newest holding the older ones at its start, so the older calls are
    // reached through f.factory2.factory while the interface pointer passed stays the same.
    const auto& f = table_of<PluginFactory3Table>(third);
    EXPECT_EQ(f.factory2.factory.get_factory_info(third, nullptr), invalid_argument);
    auto info = filled_with_aa<FactoryInfo>();
    ASSERT_EQ(f.factory2.factory.get_factory_info(third, &info), result_ok);
    EXPECT_STREQ(info.vendor, "Lathewell");
    EXPECT_TRUE(std::string_view(info.url).starts_with("https://"));
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);
    // The vendor text ends long before index 63, so this byte would still be 0xAA if only the text
    // and its terminator had been written.
    EXPECT_EQ(info.vendor[63], 0) << "the record is zeroed before it is filled";

    auto c1 = filled_with_aa<ClassInfo>();
    ASSERT_EQ(f.factory2.factory.get_class_info(third, 0, &c1), result_ok);
    EXPECT_EQ(std::memcmp(c1.cid, class_id.data(), 16), 0);
    EXPECT_EQ(c1.cardinality, 0x7fffffff);
    // Compares all 32 bytes of the field: 18 characters and the zeros after them. A string
    // comparison would stop at the first zero and miss leftovers behind it.
    EXPECT_EQ(std::memcmp(c1.category, "Audio Module Class\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
    EXPECT_STREQ(c1.name, "Lathewell Declicker");
    EXPECT_EQ(c1.name[63], 0);

    auto c2 = filled_with_aa<ClassInfo2>();
    ASSERT_EQ(f.factory2.get_class_info2(third, 0, &c2), result_ok);
    EXPECT_EQ(std::memcmp(c2.cid, class_id.data(), 16), 0);
    EXPECT_STREQ(c2.category, "Audio Module Class");
    EXPECT_STREQ(c2.name, "Lathewell Declicker");
    EXPECT_EQ(c2.class_flags, 2u);
    EXPECT_STREQ(c2.sub_categories, "Fx|Restoration");
    EXPECT_STREQ(c2.vendor, "Lathewell");
    EXPECT_STREQ(c2.version, "0.2.0");
    EXPECT_STREQ(c2.sdk_version, "VST 3.6.14");
    EXPECT_EQ(c2.sdk_version[63], 0);

    auto cw = filled_with_aa<ClassInfoW>();
    ASSERT_EQ(f.get_class_info_unicode(third, 0, &cw), result_ok);
    EXPECT_EQ(std::memcmp(cw.cid, class_id.data(), 16), 0);
    EXPECT_EQ(cw.cardinality, 0x7fffffff);
    // Building the string from the pointer reads up to the first zero unit, so the end of the
    // field needs the separate checks below.
    EXPECT_EQ(std::u16string(cw.name), u"Lathewell Declicker");
    EXPECT_EQ(cw.name[19], 0) << "19 units and a terminating zero";
    EXPECT_EQ(cw.name[63], 0);
    EXPECT_EQ(cw.class_flags, 2u);
    EXPECT_STREQ(cw.sub_categories, "Fx|Restoration");
    EXPECT_EQ(std::u16string(cw.vendor), u"Lathewell");
    EXPECT_EQ(std::u16string(cw.version), u"0.2.0");
    EXPECT_EQ(std::u16string(cw.sdk_version), u"VST 3.6.14");

    // Another index answers kInvalidArgument and leaves the record alone.
    auto untouched = filled_with_aa<ClassInfo2>();
    const auto before = untouched;
    // There is one class, so index 1 is the first one out of range. The memcmp against the copy
    // then shows that a refused call did not clear or partly fill the record.
    EXPECT_EQ(f.factory2.get_class_info2(third, 1, &untouched), invalid_argument);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
    auto c1_untouched = filled_with_aa<ClassInfo>();
    EXPECT_EQ(f.factory2.factory.get_class_info(third, 1, &c1_untouched), invalid_argument);
    auto cw_untouched = filled_with_aa<ClassInfoW>();
    // A negative index has to be refused as well; a check against the upper bound alone would let
    // it through.
    EXPECT_EQ(f.get_class_info_unicode(third, -1, &cw_untouched), invalid_argument);
    EXPECT_EQ(f.set_host_context(third, nullptr), result_ok);
    release(third);
}

// First the refusals, each with one argument wrong, then a created instance whose reference count
// is followed down to zero.
TEST_F(Vst3HostTest, CreateInstanceAnswersForItsClassAndInterfacesOnly) {
    const auto& f = table_of<PluginFactoryTable>(factory);
    // A well-formed id that differs from the class's own, so the refusal depends on comparing ids
    // and not on a null check.
    const Tuid other_class = make_tuid(1, 2, 3, 4);
    void* obj = nullptr;
    const struct {
        const char* what;
        const char* cid;
        const char* iid;
        void** obj;
        TResult expected;
    } refused[] = {
        {"null class id", nullptr, iid::component.data(), &obj, invalid_argument},
        {"null interface id", class_id.data(), nullptr, &obj, invalid_argument},
        {"null result", class_id.data(), iid::component.data(), nullptr, invalid_argument},
        {"other class", other_class.data(), iid::component.data(), &obj, invalid_argument},
        {"unlisted interface", class_id.data(), iid::plug_view.data(), &obj, invalid_argument},
        {"connection point", class_id.data(), iid::connection_point.data(), &obj, invalid_argument},
    };
    for (const auto& r : refused) {
        // Set again for each row, because the row before may have nulled it and would hide a
        // refusal that leaves the result untouched.
        obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(f.create_instance(factory, r.cid, r.iid, r.obj), r.expected) << r.what;
        // The result must be nulled when all three pointers were given. With a null id only the
        // return code is checked, and in the null result row the local keeps its 1 because its
        // address was not passed.
        if (r.obj != nullptr && r.cid != nullptr && r.iid != nullptr) {
            EXPECT_EQ(obj, nullptr) << r.what;
        }
    }

    // One object behind every interface, the host holding its only reference.
    void* processor = nullptr;
    // Asks for the processor first, so creation has to honour the requested interface. The count
    // is 1 here and 2 after the query for the component.
    ASSERT_EQ(f.create_instance(factory, class_id.data(), iid::audio_processor.data(), &processor), result_ok);
    void* component = query(processor, iid::component);
    const struct {
        const Tuid& id;
        // The base interfaces share the component's pointer, while the others have pointers of
        // their own. A pointer must therefore be used with the table of the interface it was asked
        // for.
        bool same_as_component;
    } interfaces[] = {
        {iid::unknown, true},       {iid::plugin_base, true},  {iid::component, true},
        {iid::edit_controller, false}, {iid::audio_processor, false}, {iid::midi_mapping, false},
        {iid::note_expression_controller, false}, {iid::process_context_requirements, false},
        {iid::unit_info, false},
    };
    // Each pass takes two references, for found and for the component reached through it, and
    // gives both back: 2, 3, 4, 3, 2. A leak in any interface would show in the final counts.
    for (const auto& i : interfaces) {
        void* found = query(processor, i.id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(query(found, iid::component), component) << "all belong to the one instance";
        release(component);
        if (i.same_as_component) {
            EXPECT_EQ(found, component);
        }
        release(found);
    }
    // The view is not an interface of the instance; a host asks the controller's create_view for
    // it.
    EXPECT_EQ(query(processor, iid::plug_view), nullptr);
    // The two references left are the created one and the queried one, so the count goes from 2 to
    // 1 and then to 0, which frees the instance.
    EXPECT_EQ(release(component), 1u);
    EXPECT_EQ(release(processor), 0u) << "the host held the only reference";
}

// Goes through the fixed answers about buses and sample sizes, then the small companion
// interfaces. Each query for a companion takes a reference, which the release after its checks
// gives back.
TEST_F(Vst3HostTest, BusesArrangementsAndCompanions) {
    Vst3Instance plugin(factory);
    ASSERT_TRUE(plugin.valid());
    char controller_cid[16];
    EXPECT_EQ(plugin.c().get_controller_class_id(plugin.component, controller_cid), no_interface)
        << "the component is its own controller";
    EXPECT_EQ(plugin.c().get_bus_count(plugin.component, media_audio, direction_input), 1);
    EXPECT_EQ(plugin.c().get_bus_count(plugin.component, media_audio, direction_output), 1);
    EXPECT_EQ(plugin.c().get_bus_count(plugin.component, media_event, direction_input), 0);
    EXPECT_EQ(plugin.c().get_bus_count(plugin.component, media_event, direction_output), 0);

    // Checks the fields of bus 0 in one direction and returns its channel count, the one value
    // that changes with the arrangement, so that it can be called again after each arrangement
    // below.
    const auto bus_channels = [&](std::int32_t dir, const char* name) {
        auto bus = filled_with_aa<BusInfo>();
        EXPECT_EQ(plugin.c().get_bus_info(plugin.component, media_audio, dir, 0, &bus), result_ok);
        EXPECT_EQ(bus.media_type, media_audio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(text_of(bus.name, 128), name);
        EXPECT_EQ(bus.name[127], 0);
        EXPECT_EQ(bus.bus_type, bus_main);
        EXPECT_EQ(bus.flags, bus_default_active);
        return bus.channel_count;
    };
    EXPECT_EQ(bus_channels(direction_input, "Input"), 2) << "stereo is the default";
    EXPECT_EQ(bus_channels(direction_output, "Output"), 2);
    BusInfo bus{};
    // Audio has one bus per direction, so index 1 is past the end; events have none, so even index
    // 0 is.
    EXPECT_EQ(plugin.c().get_bus_info(plugin.component, media_audio, direction_input, 1, &bus), invalid_argument);
    EXPECT_EQ(plugin.c().get_bus_info(plugin.component, media_event, direction_input, 0, &bus), invalid_argument);

    SpeakerArrangement stereo = speaker_stereo, mono = speaker_mono, surround = 0x3F;
    SpeakerArrangement pair[2] = {speaker_stereo, speaker_stereo};
    // The rows run in order on one instance. The first makes it mono and the second stereo again,
    // and from then on every refused row must leave the 2 channels as they were. A new accepted
    // row in the middle changes what the later rows have to expect.
    const struct {
        const char* what;
        SpeakerArrangement* in;
        std::int32_t n_in;
        SpeakerArrangement* out;
        std::int32_t n_out;
        // Two kinds of refusal: result_false for a well-formed request the plug-in does not
        // support, such as no buses at all, and invalid_argument for a malformed one, such as a
        // negative count or a count of 1 without an array.
        TResult expected;
        std::int32_t channels_after;
    } arrangements[] = {
        {"mono to mono", &mono, 1, &mono, 1, result_ok, 1},
        {"stereo to stereo", &stereo, 1, &stereo, 1, result_ok, 2},
        {"stereo to mono", &stereo, 1, &mono, 1, result_false, 2},
        {"surround", &surround, 1, &surround, 1, result_false, 2},
        {"two buses", pair, 2, pair, 2, result_false, 2},
        {"no buses", nullptr, 0, nullptr, 0, result_false, 2},
        {"negative count", &stereo, -1, &stereo, 1, invalid_argument, 2},
        {"missing array", nullptr, 1, &stereo, 1, invalid_argument, 2},
    };
    for (const auto& a : arrangements) {
        EXPECT_EQ(plugin.p().set_bus_arrangements(plugin.processor, a.in, a.n_in, a.out, a.n_out), a.expected)
            << a.what;
        EXPECT_EQ(bus_channels(direction_output, "Output"), a.channels_after) << a.what;
    }
    // The table leaves the instance in stereo, which is also the default, so it is set to mono to
    // show that the getter follows the setting.
    ASSERT_EQ(plugin.p().set_bus_arrangements(plugin.processor, &mono, 1, &mono, 1), result_ok);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(plugin.p().get_bus_arrangement(plugin.processor, direction_output, 0, &arr), result_ok);
    EXPECT_EQ(arr, speaker_mono);
    EXPECT_EQ(plugin.p().get_bus_arrangement(plugin.processor, direction_output, 1, &arr), invalid_argument);

    EXPECT_EQ(plugin.p().can_process_sample_size(plugin.processor, sample_32), result_ok);
    EXPECT_EQ(plugin.p().can_process_sample_size(plugin.processor, sample_64), result_false);
    EXPECT_EQ(plugin.p().get_tail_samples(plugin.processor), 0u);

    void* requirements = query(plugin.component, iid::process_context_requirements);
    EXPECT_EQ(table_of<ProcessContextRequirementsTable>(requirements).get_process_context_requirements(requirements),
              1244u);
    release(requirements);
    void* mapping = query(plugin.component, iid::midi_mapping);
    vst3::ParamId mapped = 0;
    // A result_false tells the host that no parameter is assigned to this controller.
    EXPECT_EQ(table_of<MidiMappingTable>(mapping).get_midi_controller_assignment(mapping, 0, 0, 7, &mapped),
              result_false);
    release(mapping);
    void* expressions = query(plugin.component, iid::note_expression_controller);
    EXPECT_EQ(table_of<NoteExpressionControllerTable>(expressions).get_note_expression_count(expressions, 0, 0), 0);
    release(expressions);

    void* units = query(plugin.component, iid::unit_info);
    const auto& u = table_of<UnitInfoTable>(units);
    // The single unit is the root, without a parent or a program list. The parameter infos name
    // the same unit id, so the two have to agree.
    EXPECT_EQ(u.get_unit_count(units), 1);
    auto unit = filled_with_aa<UnitInfo>();
    ASSERT_EQ(u.get_unit_info(units, 0, &unit), result_ok);
    EXPECT_EQ(unit.id, root_unit_id);
    EXPECT_EQ(unit.parent_unit_id, no_parent_unit_id);
    EXPECT_EQ(unit.program_list_id, no_program_list_id);
    EXPECT_EQ(u.get_unit_info(units, 1, &unit), invalid_argument);
    EXPECT_EQ(u.get_program_list_count(units), 0);
    release(units);
}

// Checks the parameter infos, then conversion between text, normalized and plain values in both
// directions, and last the rounding of a set value.
TEST_F(Vst3HostTest, ParametersIdsTextsAndValues) {
    Vst3Instance plugin(factory);
    ASSERT_TRUE(plugin.valid());
    ASSERT_EQ(plugin.e().get_parameter_count(plugin.controller), 4);
    const std::int32_t automatable = param_can_automate;
    // Row i is compared with the info at index i, so the order of the parameters is checked too,
    // apart from their ids. Normalized values divide the range into the given steps: protection
    // has 2 steps, so its default of 1.0 is the last of three levels.
    const struct {
        vst3::ParamId id;
        const char* title;
        std::int32_t steps;
        double def;
        std::int32_t flags;
    } infos[] = {
        {bypass_id, "Bypass", 1, 0.0, automatable | param_is_bypass},
        {sensitivity_id, "Sensitivity", 0, 0.5, automatable},
        {monitor_id, "Monitor", 1, 0.0, automatable | param_is_list},
        {protection_id, "Percussion protection", 2, 1.0, automatable | param_is_list},
    };
    for (std::int32_t i = 0; i < 4; ++i) {
        auto info = filled_with_aa<ParameterInfo>();
        ASSERT_EQ(plugin.e().get_parameter_info(plugin.controller, i, &info), result_ok);
        const auto& want = infos[i];
        EXPECT_EQ(info.id, want.id);
        EXPECT_EQ(text_of(info.title, 128), want.title);
        EXPECT_EQ(info.title[127], 0);
        EXPECT_EQ(text_of(info.units, 128), "");
        EXPECT_EQ(info.step_count, want.steps) << want.title;
        // Exact comparison works for these defaults, since 0, 0.5 and 1 have exact binary forms.
        EXPECT_EQ(info.default_normalized_value, want.def) << want.title;
        EXPECT_EQ(info.unit_id, root_unit_id);
        EXPECT_EQ(info.flags, want.flags) << want.title;
        EXPECT_EQ(plugin.value(want.id), want.def) << "a new instance holds the default";
    }
    ParameterInfo info{};
    EXPECT_EQ(plugin.e().get_parameter_info(plugin.controller, 4, &info), invalid_argument);

    // Plain values are percent for the sensitivity, so 0.05 is 5, and the index of the choice for
    // the others, so protection at 0.5 is 1 of 0 to 2.
    const struct {
        vst3::ParamId id;
        double normalized;
        const char* text;
        double plain;
    } texts[] = {
        {bypass_id, 0.0, "Off", 0.0},         {bypass_id, 1.0, "On", 1.0},
        {sensitivity_id, 0.5, "50 %", 50.0},  {sensitivity_id, 0.05, "5 %", 5.0},
        {monitor_id, 1.0, "Clicks only", 1.0}, {protection_id, 0.0, "Off (32 ms)", 0.0},
        {protection_id, 0.5, "Standard (~1 s)", 1.0}, {protection_id, 1.0, "Extended (~2 s)", 2.0},
    };
    for (const auto& t : texts) {
        String128 text;
        ASSERT_EQ(plugin.e().get_param_string_by_value(plugin.controller, t.id, t.normalized, text), result_ok);
        EXPECT_EQ(text_of(text, 128), t.text);
        // Outside the normalized range of 0 to 1, so a call that reports success without writing
        // cannot pass.
        ParamValue back = -1.0;
        const std::u16string typed = utf16(t.text);
        ASSERT_EQ(plugin.e().get_param_value_by_string(plugin.controller, t.id, typed.c_str(), &back), result_ok);
        // The text must give back the very same double. 0.05 has no exact binary form, so parsing
        // "5 %" has to end on the value nearest to it, as dividing 5 by 100 does.
        EXPECT_EQ(back, t.normalized) << t.text;
        EXPECT_EQ(plugin.e().normalized_param_to_plain(plugin.controller, t.id, t.normalized), t.plain) << t.text;
        EXPECT_EQ(plugin.e().plain_param_to_normalized(plugin.controller, t.id, t.plain), t.normalized) << t.text;
    }
    // Spaces around a number are accepted. Choice texts are matched with their case, so "standard
    // (~1 s)" fails where "Standard (~1 s)" is read above. Unreadable text gives result_false, an
    // unknown id invalid_argument even though its text is a number.
    const struct {
        vst3::ParamId id;
        const char16_t* text;
        TResult expected;
    } readings[] = {
        {sensitivity_id, u"  75 %  ", result_ok}, {sensitivity_id, u"abc", result_false},
        {protection_id, u"standard (~1 s)", result_false}, {12345, u"1", invalid_argument},
    };
    for (const auto& r : readings) {
        ParamValue out = 0.0;
        EXPECT_EQ(plugin.e().get_param_value_by_string(plugin.controller, r.id, r.text, &out), r.expected);
    }
    String128 text;
    EXPECT_EQ(plugin.e().get_param_string_by_value(plugin.controller, 12345, 0.0, text), invalid_argument);
    EXPECT_EQ(plugin.e().set_param_normalized(plugin.controller, 12345, 0.0), invalid_argument);

    // A host's automation of the sensitivity lands on the 5 % steps.
    ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, sensitivity_id, 0.512), result_ok);
    // 0.512 is 51.2 %, which lies between the steps 50 and 55 and goes to the nearer one, 50 %.
    EXPECT_EQ(plugin.value(sensitivity_id), 0.5);
}

TEST_F(Vst3HostTest, NullPointersAndActivationBeforeSetupAreRefused) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    EXPECT_EQ(plugin.c().set_active(plugin.component, true), result_false) << "no rate before setupProcessing";
    // The Vst3Instance constructor has already initialised the plug-in, so each of these calls is
    // a repeat, which must be harmless.
    EXPECT_EQ(plugin.c().base.initialize(plugin.component, nullptr), result_ok) << "a second initialize";
    EXPECT_EQ(plugin.e().base.initialize(plugin.controller, nullptr), result_ok) << "and the controller's";
    // The calls are made while the array is built, in the order written; the loop below only
    // compares the stored results.
    const struct {
        const char* what;
        TResult result;
    } calls[] = {
        {"setupProcessing", plugin.p().setup_processing(plugin.processor, nullptr)},
        {"process", plugin.p().process(plugin.processor, nullptr)},
        {"getState", plugin.c().get_state(plugin.component, nullptr)},
        {"setState", plugin.c().set_state(plugin.component, nullptr)},
        {"controller getState", plugin.e().get_state(plugin.controller, nullptr)},
        {"controller setState", plugin.e().set_state(plugin.controller, nullptr)},
        {"setComponentState", plugin.e().set_component_state(plugin.controller, nullptr)},
        {"getBusInfo", plugin.c().get_bus_info(plugin.component, media_audio, direction_input, 0, nullptr)},
        {"getBusArrangement", plugin.p().get_bus_arrangement(plugin.processor, direction_input, 0, nullptr)},
        {"getParameterInfo", plugin.e().get_parameter_info(plugin.controller, 0, nullptr)},
        {"getParamStringByValue", plugin.e().get_param_string_by_value(plugin.controller, bypass_id, 0.0, nullptr)},
        {"getParamValueByString", plugin.e().get_param_value_by_string(plugin.controller, bypass_id, nullptr, nullptr)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.result, invalid_argument) << c.what;
    // A refused setup must not count as one: the set_active that follows still answers
    // result_false, as it did before any setup.
    vst3::ProcessSetup wide{0, sample_64, block_frames, rate_hz};
    EXPECT_EQ(plugin.p().setup_processing(plugin.processor, &wide), result_false);
    EXPECT_EQ(plugin.c().set_active(plugin.component, true), result_false);
    EXPECT_EQ(plugin.e().create_view(plugin.controller, "other"), nullptr);
    EXPECT_EQ(plugin.e().create_view(plugin.controller, nullptr), nullptr);
    // The handler was connected all along, so this covers every call above: none of them may ask
    // the host for a restart.
    EXPECT_TRUE(handler.restarts.empty());
}

TEST_F(Vst3HostTest, ActivationReportsTheLatencyWithoutARestart) {
    {
        // The inner scope destroys the instance before the handler's count is read at the end of
        // the test.
        Vst3Instance plugin(factory, &handler);
        ASSERT_TRUE(plugin.valid());
        // A lower bound, because the plug-in may hold more than one reference; what matters is
        // that all are returned at the end.
        EXPECT_GE(handler.references, 1) << "the plug-in keeps a reference to the handler";
        EXPECT_EQ(plugin.p().get_latency_samples(plugin.processor), 0u) << "nothing reported before activation";
        ASSERT_EQ(plugin.activate(rate_hz), result_ok);
        // A new instance holds the default protection, extended, so that is the latency to expect.
        EXPECT_EQ(plugin.p().get_latency_samples(plugin.processor), latency_extended);
        // The value is not needed. The call gives the plug-in a main-thread opportunity to deliver
        // a notice it had put off, which would otherwise escape the check below.
        plugin.value(bypass_id);
        EXPECT_TRUE(handler.restarts.empty()) << "hosts read the latency after activating";
    }
    EXPECT_EQ(handler.references, 0) << "and lets it go";
}

// The module's entries set the plug-in's log up for the process: before the
// first a rate message goes nowhere, after it the message is written once,
// however often and by whichever entry a host enters again.
TEST(Vst3ModuleEntry, SetsUpTheLogOnceForTheProcess) {
    // A copy of the library is a module of its own, not entered yet even when
    // other tests of this process have entered the bundle's.
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("lathe-vst3-entry-" + std::to_string(getpid()) + ".so");
    // The process id in the name keeps test processes running side by side apart, and overwriting
    // deals with a file left behind by an earlier process with the same id.
    std::filesystem::copy_file(LATHE_VST3_MODULE_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    // Entry::None loads the library without ModuleEntry, so the first step below can run before
    // any entry has been called.
    Vst3Module fresh(copy.string(), Vst3Module::Entry::None);
    // The loaded library stays mapped after its file is unlinked, so removing it here leaves
    // nothing behind even if an assertion below ends the test.
    std::filesystem::remove(copy);
    ASSERT_TRUE(fresh.loaded()) << fresh.error();

    const std::string message =
        "Lathewell: 96000 Hz uses the experimental decimated detection path (factor 2)\n";
    // The steps build on each other, since the module stays entered. By the last one there have
    // been four entry calls, 0 + 1 + 2 + 1, and an activation must still write the message once.
    // The order matters: the silent step has to come first.
    const struct {
        std::vector<const char*> entries;
        std::string written;
    } steps[] = {
        {{}, ""},
        {{"ModuleEntry"}, message},
        {{"ModuleEntry", "bundleEntry"}, message},
        {{"bundleEntry"}, message},
    };
    for (const auto& step : steps) {
        for (const char* entry : step.entries) ASSERT_TRUE(fresh.enter(entry)) << entry;
        PluginFactory* f = fresh.new_factory();
        {
            Vst3Instance plugin(f);
            ASSERT_TRUE(plugin.valid());
            // Captures the activation alone, so output from creating or destroying the instance
            // does not enter the comparison.
            testing::internal::CaptureStderr();
            plugin.activate(96000.0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), step.written) << step.entries.size() << " entries";
        }
        // The instance ends with the inner scope, before its factory is released here; the module
        // is destroyed last, so its code is still loaded for both.
        release(f);
    }
}

// A protection change by setParamNormalized is announced at once, on the main
// thread, by a restart inside which the host reactivates the plug-in; one that
// arrives with a block waits for the next main-thread call.
TEST_F(Vst3HostTest, ProtectionChangeRestartsTheComponentOnTheMainThread) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    ASSERT_EQ(plugin.activate(rate_hz), result_ok);
    std::vector<std::uint32_t> latency_after_reactivation;
    // Runs inside the plug-in's own call: set_active is entered again before set_param_normalized
    // has returned. The plug-in therefore has to have its new state in place, and hold no lock
    // that set_active needs, when it calls the handler.
    handler.on_restart = [&](std::int32_t flags) {
        if ((flags & restart_latency_changed) == 0) return;
        ASSERT_EQ(plugin.c().set_active(plugin.component, false), result_ok);
        ASSERT_EQ(plugin.c().set_active(plugin.component, true), result_ok);
        latency_after_reactivation.push_back(plugin.p().get_latency_samples(plugin.processor));
    };

    ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, protection_id, 0.0), result_ok);
    ASSERT_EQ(handler.restarts.size(), 1u);
    // Exactly this flag and no value flag, since the host set the value itself.
    EXPECT_EQ(handler.restarts[0].flags, restart_latency_changed);
    EXPECT_EQ(handler.restarts[0].thread, std::this_thread::get_id());
    // One entry shows that the callback ran once and its reactivation succeeded, with the new
    // latency already in force inside the call.
    EXPECT_EQ(latency_after_reactivation, std::vector<std::uint32_t>{latency_off});
    EXPECT_EQ(plugin.p().get_latency_samples(plugin.processor), latency_off);
    ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, protection_id, 0.0), result_ok);
    EXPECT_EQ(handler.restarts.size(), 1u) << "the same level again changes nothing";

    // From the audio thread: the change takes effect in the block and is told
    // at the next main-thread call, not from the audio thread.
    std::vector<float> left(block_frames, 0.25f), right(block_frames, -0.25f);
    ParamChangeList changes;
    // Both points go into one queue for the parameter. Starting from off, the first would give
    // extended (1.0) and the second standard (0.5), so the latency afterwards tells which one was
    // used.
    changes.add(protection_id, 0, 1.0);
    changes.add(protection_id, 100, 0.5);  // the last point holds for the block
    // The same pointers serve as input and output, so the block is processed in place.
    const std::array<float*, 2> io{left.data(), right.data()};
    std::thread audio([&] {
        ASSERT_EQ(plugin.p().set_processing(plugin.processor, true), result_ok);
        EXPECT_EQ(process_block(plugin, io, io, block_frames, changes.changes()), result_ok);
    });
    // The handler's records are a plain vector without a lock, so they are read only after the
    // thread has ended.
    audio.join();
    EXPECT_EQ(handler.restarts.size(), 1u) << "nothing reaches the host from the audio thread";
    EXPECT_EQ(plugin.p().get_latency_samples(plugin.processor), latency_standard) << "standard, answered at once";
    // This read has two jobs: it checks the new value, and it is the main-thread call at which the
    // held-back restart is delivered. The count of 1 has to be checked before it and the count of
    // 2 after it.
    EXPECT_EQ(plugin.value(protection_id), 0.5);
    ASSERT_EQ(handler.restarts.size(), 2u) << "told at the next main-thread call";
    EXPECT_EQ(handler.restarts[1].flags, restart_latency_changed);
    EXPECT_EQ(handler.restarts[1].thread, std::this_thread::get_id());

    // While inactive, the host reads the latency when it activates again.
    ASSERT_EQ(plugin.c().set_active(plugin.component, false), result_ok);
    ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, protection_id, 1.0), result_ok);
    // The level did change, from standard to extended, so the unchanged count comes from the
    // plug-in being inactive and not from a repeated value.
    EXPECT_EQ(handler.restarts.size(), 2u);
}

// Audio through the binary interface, processed on a thread of its own,
// equals an in-process run of the processor bit for bit, at each level, in
// stereo with separate buffers and in mono in place.
TEST_F(Vst3HostTest, AudioThroughTheInterfaceMatchesTheProcessorBitForBit) {
    // The level is used in two forms that must agree: divided by 2.0 as the normalized value 0,
    // 0.5 or 1 for the plug-in, and cast to PercussionProtection for the reference run.
    for (int level = 0; level < 3; ++level) {
        for (const bool mono : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "level " << level << (mono ? " mono" : " stereo"));
            Vst3Instance plugin(factory, &handler);
            ASSERT_TRUE(plugin.valid());
            // Level and arrangement are both set before activation, so the latency read after it
            // belongs to this combination.
            ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, protection_id, level / 2.0), result_ok);
            SpeakerArrangement arrangement = mono ? speaker_mono : speaker_stereo;
            ASSERT_EQ(plugin.p().set_bus_arrangements(plugin.processor, &arrangement, 1, &arrangement, 1), result_ok);
            ASSERT_EQ(plugin.activate(rate_hz), result_ok);
            const std::uint32_t plugin_latency = plugin.p().get_latency_samples(plugin.processor);
            // Integer division rounds down to whole blocks. With a latency of 0 this would give
            // 12000 / 512 = 23 blocks, or 11776 frames. Rounding takes off at most 511 frames, so
            // at least 11489 follow the latency and real output is compared, not just the initial
            // delay.
            const std::size_t frames = (plugin_latency + 3 * 4000) / block_frames * block_frames;

            std::vector<std::vector<float>> input{test_signal(frames, 1)};
            if (!mono) input.push_back(test_signal(frames, 2));
            // The copy gives the output its size, and it also means that a plug-in which writes
            // nothing leaves the input there, which the pass-through check below catches.
            std::vector<std::vector<float>> output = input;
            std::thread audio([&] {
                ASSERT_EQ(plugin.p().set_processing(plugin.processor, true), result_ok);
                for (std::size_t at = 0; at < frames; at += block_frames) {
                    // The pointers are built anew for each block, moved on by the frames already
                    // processed.
                    std::vector<float*> in, out;
                    for (std::size_t c = 0; c < input.size(); ++c) {
                        in.push_back(input[c].data() + at);
                        // Mono runs in place; stereo reads and writes separate buffers.
                        out.push_back((mono ? input : output)[c].data() + at);
                    }
                    ASSERT_EQ(process_block(plugin, in, out, block_frames), result_ok);
                }
            });
            audio.join();
            const auto& result = mono ? input : output;

            // Generated again from the same seeds, because the mono run has overwritten its input.
            std::vector<std::vector<float>> reference{test_signal(frames, 1)};
            if (!mono) reference.push_back(test_signal(frames, 2));
            // The run processes the reference buffers in place and returns its latency, which has
            // to equal the one the plug-in reported. It uses the same block size as the plug-in's
            // run.
            EXPECT_EQ(reference_run(static_cast<plugin::PercussionProtection>(level),
                                    mono ? plugin::AudioLayout::Mono : plugin::AudioLayout::Stereo,
                                    static_cast<float>(rate_hz), reference, block_frames),
                      plugin_latency);
            for (std::size_t c = 0; c < result.size(); ++c) {
                // Compares the bits, which is stricter than comparing floats: 0.0 and -0.0 would
                // count as different here.
                EXPECT_EQ(std::memcmp(result[c].data(), reference[c].data(), frames * sizeof(float)), 0) << c;
                // Seeds 1 and 2 are those of the two input channels, so each result is compared
                // with its own input.
                EXPECT_NE(result[c], test_signal(frames, unsigned(c + 1))) << "not a pass-through";
            }
        }
    }
}

TEST_F(Vst3HostTest, ProcessingAllocatesNothing) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    // Starts at off so that the change to 0.5 in the counted part is a real change of level, which
    // must not allocate inside process either.
    ASSERT_EQ(plugin.e().set_param_normalized(plugin.controller, protection_id, 0.0), result_ok);
    ASSERT_EQ(plugin.activate(rate_hz), result_ok);
    ASSERT_EQ(plugin.p().set_processing(plugin.processor, true), result_ok);
    std::vector<float> left = test_signal(block_frames, 4), right = test_signal(block_frames, 5);
    // Filled before counting starts, because adding points allocates on the host's side.
    ParamChangeList changes;
    changes.add(sensitivity_id, 0, 0.8);
    changes.add(bypass_id, 0, 1.0);
    changes.add(monitor_id, 0, 1.0);
    changes.add(protection_id, 0, 0.5);

    const std::array<float*, 2> io{left.data(), right.data()};

    // Counting starts after all the preparation; anything added below this line that allocates in
    // the test itself would be counted too.
    test::AllocationScope scope;
    // One block before the changes, one that brings all four at once, and one after them, so that
    // the first use of the new settings is counted as well.
    process_block(plugin, io, io, block_frames);
    process_block(plugin, io, io, block_frames, changes.changes());
    process_block(plugin, io, io, block_frames);
    plugin.p().set_processing(plugin.processor, true);
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(Vst3HostTest, StateIsTheBareDocumentAndLoadsFromTheStreamPosition) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    const std::vector<std::uint8_t> saved = plugin.saved_state();
    // Asserted ahead of the text so that a wrong length ends the test with a short message.
    ASSERT_EQ(saved.size(), 198u);
    EXPECT_EQ(std::string(saved.begin(), saved.end()), default_document) << "the document alone, no length";
    // The stream takes one byte per call, so the plug-in has to go on writing the rest, here 198
    // times, and not assume that one write takes everything.
    MemoryStream one_byte_writes({}, 0, 1);
    ASSERT_EQ(plugin.c().get_state(plugin.component, one_byte_writes.stream()), result_ok);
    EXPECT_EQ(one_byte_writes.bytes(), saved);
    // With 7 bytes per call, 14 writes reach 98 bytes and the next would pass the capacity of 100.
    // The failure thus comes in the middle of the document and has to be reported.
    MemoryStream failing({}, 0, 7, 100);
    EXPECT_EQ(plugin.c().get_state(plugin.component, failing.stream()), result_false);

    // The controller keeps no state of its own.
    MemoryStream controller_out;
    EXPECT_EQ(plugin.e().get_state(plugin.controller, controller_out.stream()), result_ok);
    EXPECT_TRUE(controller_out.bytes().empty());
    MemoryStream empty;
    // An empty stream is fine for the controller, which has nothing to load; the component refuses
    // one.
    EXPECT_EQ(plugin.e().set_state(plugin.controller, empty.stream()), result_ok);
    MemoryStream component_state(saved);
    EXPECT_EQ(plugin.e().set_component_state(plugin.controller, component_state.stream()), result_ok);

    // A host's own bytes before the stream's position, and one byte per read.
    const std::string changed =
        R"({"version":"0.2.0","params":{"bypass":{"bool":true},"monitor":{"string":"clicks"},)"
        R"("protection":{"string":"standard"},"sensitivity":{"f32":35.0}},"fields":{}})";
    // These 16 bytes stand before the document and the stream starts at position 16, so a load
    // that went back to the start would read the header and fail.
    std::vector<std::uint8_t> stored = bytes_of("VST3 host header");
    const std::size_t start = stored.size();
    stored.insert(stored.end(), changed.begin(), changed.end());
    MemoryStream host_stream(stored, start, 1);
    ASSERT_EQ(plugin.c().set_state(plugin.component, host_stream.stream()), result_ok);
    EXPECT_EQ(plugin.value(bypass_id), 1.0);
    EXPECT_EQ(plugin.value(monitor_id), 1.0);
    EXPECT_EQ(plugin.value(protection_id), 0.5);
    // The document stores percent, so 35.0 becomes the normalized 0.35.
    EXPECT_EQ(plugin.value(sensitivity_id), 0.35);
    // The single restart comes from the changed document; the controller calls above must not have
    // caused one.
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].flags, restart_param_values_changed) << "inactive: values only";

    // The saved bytes load into a fresh instance.
    Vst3Instance other(factory);
    MemoryStream saved_again(plugin.saved_state());
    ASSERT_EQ(other.c().set_state(other.component, saved_again.stream()), result_ok);
    // Compared with the changed state and not the default one, so a load that did nothing would
    // fail here.
    EXPECT_EQ(other.saved_state(), plugin.saved_state());
}

// Each damaged stream is loaded into the same instance, and the saved state is compared after
// each, so a partial load would be noticed at the case that caused it.
TEST_F(Vst3HostTest, StateLoadRefusesDamagedStreamsAndChangesNothing) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    const std::vector<std::uint8_t> before = plugin.saved_state();
    // Turns bypass on, unlike the default, so any part of it that got applied would show in the
    // saved state.
    const std::string good = R"({"version":"0.2.0","params":{"bypass":{"bool":true}},"fields":{}})";
    std::vector<std::uint8_t> over_cap = bytes_of(good);
    // Padded with spaces, which JSON allows after a document, to one byte over the limit. The
    // content stays valid, so the length alone is the reason to refuse it.
    over_cap.resize(plugin::max_state_bytes + 1, ' ');
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty stream", {}},
        {"truncated document", bytes_of(good.substr(0, good.size() - 1))},
        {"garbage", bytes_of("not json at all")},
        {"document without params", bytes_of(R"({"fields":{}})")},
        {"longer than any document", over_cap},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.bytes, 0, 4096);
        EXPECT_EQ(plugin.c().set_state(plugin.component, stream.stream()), result_false) << c.what;
        // One byte past the limit is enough to know that a stream is too long; reading must stop
        // there, however much the host's stream still holds.
        EXPECT_LE(stream.position(), plugin::max_state_bytes + 1) << c.what;
        EXPECT_EQ(plugin.saved_state(), before) << c.what;
    }
    EXPECT_TRUE(handler.restarts.empty());
}

TEST_F(Vst3HostTest, StateLoadWhileActiveAnnouncesValuesAndLatencyAtOnce) {
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    ASSERT_EQ(plugin.activate(rate_hz), result_ok);
    std::uint32_t latency_in_restart = 0;
    // Reads the latency inside the callback without reactivating, so the value must already be the
    // new one when the handler is called.
    handler.on_restart = [&](std::int32_t) { latency_in_restart = plugin.p().get_latency_samples(plugin.processor); };
    // The document has no version and names one parameter, and is accepted all the same. It
    // arrives 3 bytes at a time.
    MemoryStream stream(bytes_of(R"({"params":{"protection":{"string":"off"}},"fields":{}})"), 0, 3);
    ASSERT_EQ(plugin.c().set_state(plugin.component, stream.stream()), result_ok);
    ASSERT_EQ(handler.restarts.size(), 1u);
    // Both flags come in one call. The same kind of load while inactive gives the values flag
    // alone, because the latency is read at the next activation.
    EXPECT_EQ(handler.restarts[0].flags, restart_latency_changed | restart_param_values_changed);
    EXPECT_EQ(latency_in_restart, latency_off) << "the work is done before the host hears of it";
}

}  // namespace
}  // namespace lathe::hosts
