// The CLAP state load of the built plug-in, reached only through its C entry
// as a host reaches it, on an activated instance. An input is four bytes of
// stream behaviour, then the stream: length and document.
//   byte 0: how many bytes one read hands over (see `chunk_sizes`)
//   byte 1: a fault at byte `offset` of the stream: 1 an error, 2 an early
//           end, 3 a read that claims one byte more than was asked for
//   bytes 2-3: that offset, little-endian
// Beyond the sanitizers: a load that fails leaves every value and the saved
// state as they were; one that succeeds leaves every value finite and within
// its range; and the state then saved loads into a fresh instance to the same
// values and the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clap_host.h"
#include "fuzz_target.h"
#include "json_mutator.h"
#include "lathe/plugin/state.h"

namespace lathe::fuzz {
namespace {

using hosts::extension;

constexpr std::size_t behaviour_bytes = 4;
constexpr std::size_t length_bytes = 8;
constexpr std::uint64_t chunk_sizes[] = {UINT64_MAX, 1, 2, 3, 5, 7, 8, 9, 64, 1000};
constexpr char plugin_id[] = "com.lathewell.declicker";

std::string_view as_view(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

enum class Fault : std::uint8_t { None = 0, Error = 1, End = 2, Overclaim = 3 };

// The host's side of a state load, misbehaving as the input says.
class FaultyInputStream {
public:
    explicit FaultyInputStream(std::string_view input) {
        const auto byte = [&](std::size_t i) { return i < input.size() ? std::uint8_t(input[i]) : std::uint8_t{0}; };
        chunk_ = chunk_sizes[byte(0) % std::size(chunk_sizes)];
        fault_ = byte(1) <= 3 ? Fault{byte(1)} : Fault::None;
        fault_at_ = byte(2) | std::uint64_t{byte(3)} << 8;
        bytes_ = input.substr(std::min(input.size(), behaviour_bytes));
        stream_.ctx = this;
        stream_.read = read;
    }
    const clap::InputStream* stream() const noexcept { return &stream_; }

private:
    static std::int64_t read(const clap::InputStream* stream, void* buffer, std::uint64_t size) {
        auto& me = *static_cast<FaultyInputStream*>(stream->ctx);
        const bool faulty = me.fault_ != Fault::None;
        if (faulty && me.pos_ >= me.fault_at_) {
            if (me.fault_ == Fault::Error) return -1;
            if (me.fault_ == Fault::End) return 0;
            return static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX - 1) + 1);
        }
        std::uint64_t n = std::min({size, me.chunk_, std::uint64_t{me.bytes_.size() - me.pos_}});
        if (faulty) n = std::min(n, me.fault_at_ - me.pos_);
        if (n > 0) std::memcpy(buffer, me.bytes_.data() + me.pos_, n);
        me.pos_ += n;
        return static_cast<std::int64_t>(n);
    }

    clap::InputStream stream_{};
    std::string_view bytes_;
    std::uint64_t chunk_ = UINT64_MAX;
    Fault fault_ = Fault::None;
    std::uint64_t fault_at_ = 0;
    std::uint64_t pos_ = 0;
};

// What a host sees of the plug-in's state: the saved bytes and every value.
struct Seen {
    std::vector<std::uint8_t> saved;
    std::vector<double> values;
    bool operator==(const Seen&) const = default;
};

class Instance {
public:
    Instance(const clap::PluginFactory* factory, const hosts::TestHost& host, bool activated)
        : plugin_(factory->create_plugin(factory, host.host(), plugin_id)) {
        if (!plugin_ || !plugin_->init(plugin_.get())) stop_program("the plug-in cannot be created");
        // A low rate keeps the engines small, so that the reset each load
        // causes is quick; nothing a load does depends on the rate.
        if (activated && !plugin_->activate(plugin_.get(), 8000.0, 1, 512)) stop_program("activation failed");
        state_ = extension<clap::PluginState>(plugin_.get(), clap::ext_state);
        params_ = extension<clap::PluginParams>(plugin_.get(), clap::ext_params);
    }

    bool load(const clap::InputStream* stream) { return state_->load(plugin_.get(), stream); }
    bool load(std::string_view stream_bytes) {
        const std::string input = std::string(behaviour_bytes, '\0') + std::string(stream_bytes);
        return load(FaultyInputStream(input).stream());
    }

    std::vector<std::uint8_t> save() const {
        hosts::MemoryOutputStream out;
        LATHE_FUZZ_REQUIRE(state_->save(plugin_.get(), out.stream()), "saving succeeds");
        return out.bytes();
    }

    // Every value, checked to be finite and within its parameter's range.
    Seen seen() const {
        Seen seen{save(), {}};
        for (std::uint32_t i = 0; i < params_->count(plugin_.get()); ++i) {
            clap::ParamInfo info{};
            double value = NAN;
            LATHE_FUZZ_REQUIRE(params_->get_info(plugin_.get(), i, &info), "every parameter has its info");
            LATHE_FUZZ_REQUIRE(params_->get_value(plugin_.get(), info.id, &value), "every parameter has a value");
            LATHE_FUZZ_REQUIRE(std::isfinite(value) && value >= info.min_value && value <= info.max_value,
                               "every value is finite and within its range");
            seen.values.push_back(value);
        }
        return seen;
    }

    // Delivers what the plug-in asked the host's main thread to do.
    void run_callbacks(hosts::TestHost& host) {
        if (host.callback_requests.exchange(0) > 0) plugin_->on_main_thread(plugin_.get());
        host.restart_requests = 0;
    }

private:
    hosts::PluginHandle plugin_;
    const clap::PluginState* state_ = nullptr;
    const clap::PluginParams* params_ = nullptr;
};

// Every value away from its default, so that a load shows what it touched.
constexpr std::string_view start_document =
    R"({"version":"0.2.0","params":{"bypass":{"bool":true},"monitor":{"string":"clicks"},)"
    R"("protection":{"string":"off"},"sensitivity":{"f32":35.0}},)"
    R"("fields":{"editor-state-b":"{\"size\":[600,400]}"}})";

struct Session {
    hosts::ClapLibrary library{LATHE_CLAP_PATH};
    hosts::TestHost host;
    Instance loaded{factory(), host, true};
    Instance reloaded{factory(), host, false};
    const std::vector<std::uint8_t> start = hosts::length_prefixed(start_document, start_document.size());
    const std::vector<std::uint8_t> defaults = reloaded.save();
    const Seen start_seen = started();

    Seen started() {
        LATHE_FUZZ_REQUIRE(loaded.load(as_view(start)), "the start document loads");
        loaded.run_callbacks(host);
        return loaded.seen();
    }

    const clap::PluginFactory* factory() const {
        if (library.factory() == nullptr) stop_program("cannot load the plug-in: %s", library.error().c_str());
        return library.factory();
    }
};

// Never torn down: the process ends with the plug-in still loaded, as a host
// that quits does, instead of destroying instances from exit handlers after
// the library's own statics may be gone.
Session& session() {
    static Session& instance = *new Session;
    return instance;
}

std::uint64_t length_of(std::string_view stream) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length_bytes && i < stream.size(); ++i) n |= std::uint64_t{std::uint8_t(stream[i])} << (8 * i);
    return n;
}

}  // namespace

std::vector<std::string> seeds() {
    Session& s = session();
    std::vector<std::string> all;
    for (std::uint8_t chunk : {0, 1}) {
        const std::string behaviour{char(chunk), 0, 0, 0};
        all.push_back(behaviour + std::string(as_view(s.reloaded.save())));
        LATHE_FUZZ_REQUIRE(s.loaded.load(as_view(s.start)), "the start document loads");
        all.push_back(behaviour + std::string(as_view(s.loaded.save())));
    }
    return all;
}

std::vector<std::string> flags() { return {"-max_len=4096"}; }

std::string mutate(std::string input, std::size_t max_size, Random& random) {
    input.resize(std::max(input.size(), behaviour_bytes + length_bytes));
    std::string document = input.substr(behaviour_bytes + length_bytes);
    std::uint64_t length = length_of(std::string_view(input).substr(behaviour_bytes));
    switch (pick(random, 5)) {
    case 0:
    case 1: {
        const bool length_follows = length == document.size() && pick(random, 4) != 0;
        document = mutate_json_or_bytes(std::move(document), max_size, random);
        if (length_follows) length = document.size();
        break;
    }
    case 2: {
        const std::uint64_t lengths[] = {0, document.size() - 1, document.size() + 1, plugin::max_state_bytes,
                                         plugin::max_state_bytes + 1, std::uint64_t{1} << 32, std::uint64_t{1} << 63,
                                         UINT64_MAX, document.size()};
        length = lengths[pick(random, std::size(lengths))];
        break;
    }
    case 3: input[pick(random, behaviour_bytes)] = static_cast<char>(random()); break;
    default: document.resize(pick(random, document.size() + 1));
    }
    const std::vector<std::uint8_t> stream = hosts::length_prefixed(document, length);
    return input.substr(0, behaviour_bytes) + std::string(as_view(stream));
}

void check(std::string_view input) {
    Session& s = session();
    // Back to the start state, unless the last input left it there (most fail).
    Seen before = s.loaded.seen();
    if (before != s.start_seen) {
        LATHE_FUZZ_REQUIRE(s.loaded.load(as_view(s.start)), "the start document loads");
        s.loaded.run_callbacks(s.host);
        before = s.loaded.seen();
        LATHE_FUZZ_REQUIRE(before == s.start_seen, "the start document loads to the same state");
    }

    const bool ok = s.loaded.load(FaultyInputStream(input).stream());
    s.loaded.run_callbacks(s.host);
    const Seen after = s.loaded.seen();
    if (!ok) {
        LATHE_FUZZ_REQUIRE(after == before, "a failed load changes nothing a host sees");
        return;
    }
    // From the defaults, so that a saved state must set every value itself.
    LATHE_FUZZ_REQUIRE(s.reloaded.load(as_view(s.defaults)), "the default state loads");
    LATHE_FUZZ_REQUIRE(s.reloaded.load(as_view(after.saved)), "a saved state loads");
    LATHE_FUZZ_REQUIRE(s.reloaded.seen() == after, "a saved state reloads to the same values and bytes");
}

}  // namespace lathe::fuzz
