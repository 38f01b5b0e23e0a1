// Pins the plug-in's audio bit for bit. A fixed synthetic record (tones, hiss,
// a steady drum and clicks) goes through the built .clap, loaded by our test
// host and driven through the C ABI only, at every protection level, at a
// native and a decimated rate, in mono, at another sensitivity and with the
// clicks-only monitor. Each output is reduced to a 64-bit FNV-1a hash and the
// count of samples that differ from the delayed input, and compared with the
// stored reference.
//
//   clap_reference <plug-in> <reference file>           compare; exit 1 on any difference
//   clap_reference <plug-in> <reference file> --update  rewrite the reference
//
// A change that is meant to change the audio (new detector weights, say)
// rewrites the reference in the same commit:
//
//   cmake --build build --target update_clap_reference
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clap_host.h"
#include "lathe/identity.h"
#include "lathe/plugin/params.h"
#include "stereo_audio.h"

namespace lathe::hosts {
namespace {

constexpr std::uint32_t block_frames = 480;  // not a power of two: blocks split unevenly into pieces
constexpr double record_seconds = 8.0;       // the extended latency (about 2.1 s) plus repaired output

struct Case {
    const char* name;
    double rate_hz;
    plugin::PercussionProtection protection;
    bool mono;
    double sensitivity;  // normalised
    bool clicks_only;
};

using plugin::PercussionProtection;
constexpr Case cases[] = {
    {"stereo-48000-off", 48000.0, PercussionProtection::Off, false, 0.5, false},
    {"stereo-48000-standard", 48000.0, PercussionProtection::Standard, false, 0.5, false},
    {"stereo-48000-extended", 48000.0, PercussionProtection::Extended, false, 0.5, false},
    {"stereo-44100-extended", 44100.0, PercussionProtection::Extended, false, 0.5, false},
    {"stereo-96000-off", 96000.0, PercussionProtection::Off, false, 0.5, false},
    {"stereo-96000-standard", 96000.0, PercussionProtection::Standard, false, 0.5, false},
    {"stereo-96000-extended", 96000.0, PercussionProtection::Extended, false, 0.5, false},
    {"mono-48000-off", 48000.0, PercussionProtection::Off, true, 0.5, false},
    {"stereo-48000-off-sensitivity-80", 48000.0, PercussionProtection::Off, false, 0.8, false},
    {"stereo-48000-standard-clicks-only", 48000.0, PercussionProtection::Standard, false, 0.5, true},
};

// A small linear congruential generator: the same numbers on every machine.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    // Uniform in [-0.5, 0.5).
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 16777216.0 - 0.5;
    }

private:
    std::uint32_t state_;
};

// Tones that swell and fade, surface hiss, a drum hit every half second (the
// same 20 ms of decaying noise each time, a grid the percussion protection
// hears) and clicks of varying width, height and polarity about every 0.18 s.
test::StereoAudio synthesize(double rate_hz) {
    const auto n = static_cast<std::size_t>(record_seconds * rate_hz);
    std::vector<double> left(n), right(n);
    Noise hiss(12345);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * (0.2 + 0.1 * k) * t);
            const double tone = envelope * std::sin(2.0 * std::numbers::pi * (165.0 * (k + 1) + 3.0 * k) * t);
            l += 0.05 * tone;
            r += (0.08 - 0.015 * k) * tone;
        }
        left[i] = l + 0.004 * hiss.next();
        right[i] = r + 0.004 * hiss.next();
    }
    const auto hit_length = static_cast<std::size_t>(0.02 * rate_hz);
    for (double at = 0.25; at < record_seconds; at += 0.5) {
        Noise drum(777);
        const auto start = static_cast<std::size_t>(at * rate_hz);
        for (std::size_t i = 0; i < hit_length && start + i < n; ++i) {
            const double v = 0.8 * drum.next() * std::exp(-static_cast<double>(i) / (0.004 * rate_hz));
            left[start + i] += v;
            right[start + i] += 0.9 * v;
        }
    }
    // Clicks: raised-cosine bumps of one to three samples at 48 kHz, sharp
    // against the music.
    Noise shapes(99);
    double sign = 1.0;
    for (double at = 0.11; at < record_seconds; at += 0.13 + 0.1 * (shapes.next() + 0.5)) {
        const auto start = static_cast<std::size_t>(at * rate_hz);
        const double height = sign * (0.45 + 0.5 * shapes.next());
        const auto width = static_cast<std::size_t>((shapes.next() + 0.5) * 3.0 * rate_hz / 48000.0) + 1;
        for (std::size_t i = 0; i < width && start + i < n; ++i) {
            const double shape = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 1) / (width + 1));
            left[start + i] += height * shape;
            right[start + i] += 0.7 * height * shape;
        }
        sign = -sign;
    }
    test::StereoAudio record = test::StereoAudio::silence(n);
    for (std::size_t i = 0; i < n; ++i) {
        record.left[i] = static_cast<float>(left[i]);
        record.right[i] = static_cast<float>(right[i]);
    }
    return record;
}

std::uint64_t fnv1a(std::uint64_t hash, const std::vector<float>& samples) {
    for (float x : samples) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 0x100000001b3u;
        }
    }
    return hash;
}

// Output samples whose bits differ from the input `latency` samples earlier.
std::size_t changed(const std::vector<float>& in, const std::vector<float>& out, std::size_t latency) {
    std::size_t count = 0;
    for (std::size_t i = latency; i < out.size(); ++i) {
        count += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(in[i - latency]) ? 1 : 0;
    }
    return count;
}

struct Failure {
    std::string what;
};

// The case's reference line: "<name> <hash> changed=<samples>".
std::string run(const ClapLibrary& library, const Case& c) {
    TestHost host;
    const clap::PluginFactory* factory = library.factory();
    PluginHandle plugin(factory->create_plugin(factory, host.host(), identity::id));
    if (!plugin || !plugin->init(plugin.get())) throw Failure{"the plug-in could not be created"};
    if (c.mono) {
        const auto* configs = extension<clap::PluginAudioPortsConfig>(plugin.get(), clap::ext_audio_ports_config);
        if (!configs->select(plugin.get(), 1)) throw Failure{"the mono configuration was refused"};
    }
    using plugin::ParamId;
    EventList settings;
    settings.add_param_value(plugin::info(ParamId::Protection).host_id, static_cast<double>(c.protection));
    settings.add_param_value(plugin::info(ParamId::Sensitivity).host_id, c.sensitivity);
    settings.add_param_value(plugin::info(ParamId::Monitor).host_id, c.clicks_only ? 1.0 : 0.0);
    const auto* params = extension<clap::PluginParams>(plugin.get(), clap::ext_params);
    params->flush(plugin.get(), settings.events(), discarding_output_events());
    if (!plugin->activate(plugin.get(), c.rate_hz, 1, block_frames) || !plugin->start_processing(plugin.get()))
        throw Failure{"the plug-in could not be activated"};
    const auto* latency_ext = extension<clap::PluginLatency>(plugin.get(), clap::ext_latency);
    const std::size_t latency = latency_ext->get(plugin.get());

    const test::StereoAudio in = synthesize(c.rate_hz);
    test::StereoAudio out{in.left, c.mono ? std::vector<float>{} : in.right};
    const EventList none;
    for (std::size_t at = 0; at < in.left.size(); at += block_frames) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block_frames, in.left.size() - at));
        std::array<float*, 2> io{out.left.data() + at, c.mono ? nullptr : out.right.data() + at};
        const std::span<float* const> channels(io.data(), c.mono ? 1 : 2);
        const std::array<const float*, 2> input{io[0], io[1]};
        const std::span<const float* const> in_channels(input.data(), channels.size());
        if (process_block(plugin.get(), in_channels, channels, frames, none) != clap::process_continue)
            throw Failure{"process failed"};
    }
    plugin->stop_processing(plugin.get());
    plugin->deactivate(plugin.get());

    const std::uint64_t hash = fnv1a(fnv1a(0xcbf29ce484222325u, out.left), out.right);
    const std::size_t touched = changed(in.left, out.left, latency) + (c.mono ? 0 : changed(in.right, out.right, latency));
    char line[160];
    std::snprintf(line, sizeof line, "%s %016llx changed=%zu", c.name, static_cast<unsigned long long>(hash),
                  touched);
    return line;
}

// Reference lines by case name; lines starting with '#' are comments.
std::map<std::string, std::string> read_reference(const char* path) {
    std::ifstream file(path);
    if (!file) throw Failure{std::string("cannot read ") + path};
    std::map<std::string, std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        lines[line.substr(0, line.find(' '))] = line;
    }
    return lines;
}

void write_reference(const char* path, const std::vector<std::string>& lines) {
    std::ofstream file(path);
    file << "# The plug-in's output on a fixed record, one case a line: name, FNV-1a hash of the\n"
            "# output bytes, samples that differ from the delayed input. Written by\n"
            "# `cmake --build build --target update_clap_reference`; read by the test clap_output_reference.\n";
    for (const std::string& line : lines) file << line << '\n';
    if (!file) throw Failure{std::string("cannot write ") + path};
}

int main_checked(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--update")) {
        std::fprintf(stderr, "usage: clap_reference <plug-in> <reference file> [--update]\n");
        return 2;
    }
    const ClapLibrary library(argv[1]);
    if (library.factory() == nullptr) throw Failure{"cannot load the plug-in: " + library.error()};

    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(run(library, c));
    if (argc == 4) {
        write_reference(argv[2], lines);
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        return 0;
    }
    const auto reference = read_reference(argv[2]);
    int differences = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto stored = reference.find(cases[i].name);
        const bool same = stored != reference.end() && stored->second == lines[i];
        std::printf("%s %s\n", same ? "same     " : "DIFFERENT", lines[i].c_str());
        if (!same) {
            std::printf("   stored %s\n", stored == reference.end() ? "(nothing)" : stored->second.c_str());
            ++differences;
        }
    }
    if (reference.size() != lines.size()) {
        std::printf("the reference holds %zu cases, the run %zu\n", reference.size(), lines.size());
        ++differences;
    }
    return differences == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lathe::hosts

int main(int argc, char** argv) {
    try {
        return lathe::hosts::main_checked(argc, argv);
    } catch (const lathe::hosts::Failure& failure) {
        std::fprintf(stderr, "clap_reference: %s\n", failure.what.c_str());
        return 1;
    }
}
