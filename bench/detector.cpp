// Detector throughput: how many times faster than real time the features and
// the streaming network process 48 kHz stereo on one core, for every kernel
// this processor can run (the plain scalar one included), fed in blocks of
// 256 samples as the engine feeds it; and, for each vector kernel, the share
// of this core's arithmetic ceiling at that kernel's width that the network
// reaches. Each figure is the best of several short runs, the one least
// disturbed by other work on the machine.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lathe/model.h"
#include "lathe/net.h"
#include "figures.h"
#include "stopwatch.h"
#include "synthetic_record.h"
#include "vector_ceiling.h"

namespace {

using namespace lathe;

constexpr double rate_hz = 48000.0;
constexpr double audio_seconds = 2.0;
constexpr std::size_t runs = 25;
// What the engine hands the detector at once.
constexpr std::size_t block_samples = 256;

using Logits = std::vector<std::optional<StereoLogits>>;

// Sums the logits so that the work cannot be optimised away.
double checksum(const Logits& logits) {
    double sum = 0.0;
    for (const auto& frame : logits) {
        if (!frame) continue;
        for (float v : frame->left) sum += v;
        for (float v : frame->right) sum += v;
    }
    return sum;
}

// Feeds `length` samples to `push_block` in blocks, the results into `out`.
template <class PushBlock>
void in_blocks(std::size_t length, Logits& out, PushBlock push_block) {
    for (std::size_t start = 0; start < length; start += block_samples) {
        const std::size_t count = std::min(block_samples, length - start);
        push_block(start, count, std::span(out).subspan(start, count));
    }
}

struct NetworkInputs {
    std::vector<NetInput> left;
    std::vector<NetInput> right;
};

// The network's input for every sample, wired as the detector wires it.
NetworkInputs network_inputs(const Model& model, const bench::SyntheticRecord& record) {
    FeatureState features(model.features);
    NetworkInputs inputs{std::vector<NetInput>(record.left.size()), std::vector<NetInput>(record.left.size())};
    for (std::size_t n = 0; n < record.left.size(); ++n) {
        const FeaturePair l = features.channel(0, record.left[n]);
        const FeaturePair r = features.channel(1, record.right[n]);
        const auto l1 = static_cast<float>(l.g1);
        const auto r1 = static_cast<float>(r.g1);
        inputs.left[n] = {l1, static_cast<float>(l.g2), r1};
        inputs.right[n] = {r1, static_cast<float>(r.g2), l1};
    }
    return inputs;
}

// The network's time and the ceiling at its kernel's width.
struct Share {
    net::Kernel kernel;
    double network_seconds;
    double ceiling;
};

constexpr bench::Timing unmeasured{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};

bench::Timing faster(const bench::Timing& a, const bench::Timing& b) {
    return {std::min(a.wall_seconds, b.wall_seconds), std::min(a.cpu_seconds, b.cpu_seconds)};
}

void report(const std::string& what, const bench::Timing& timing, double checksum) {
    std::printf("%-26s %8.1fx %8.1fx %9.2f ms   %.9g\n", what.c_str(),
                bench::realtime_factor(audio_seconds, timing.wall_seconds),
                bench::realtime_factor(audio_seconds, timing.cpu_seconds),
                1e3 * timing.cpu_seconds / audio_seconds, checksum);
}

}  // namespace

int main() {
    const Model model = Model::embedded();
    const bench::SyntheticRecord record = bench::synthesize_record(
        {.seconds = audio_seconds, .rate_hz = rate_hz, .clicks_per_second = 2.0, .seed = 1});
    const std::size_t length = record.left.size();
    const NetworkInputs inputs = network_inputs(model, record);
    Logits logits(length);

    std::printf("Detector on %s: %.0f s of synthetic 48 kHz stereo in blocks of %zu samples, one thread,\n"
                "best of %zu runs\n",
                bench::processor_model().c_str(), audio_seconds, block_samples, runs);
    std::printf("%-26s %9s %9s %12s   %s\n", "", "real time", "cpu time", "cpu per 1 s",
                "checksum");

    double feature_sum = 0.0;
    std::vector<FeaturePair> left_features(block_samples);
    std::vector<FeaturePair> right_features(block_samples);
    FeatureState features(model.features);
    const bench::Timing feature_seconds = bench::best_of(runs, [&] { features.reset(); }, [&] {
        feature_sum = 0.0;
        for (std::size_t start = 0; start < length; start += block_samples) {
            const std::size_t count = std::min(block_samples, length - start);
            features.channel_block(0, std::span(record.left).subspan(start, count), left_features);
            features.channel_block(1, std::span(record.right).subspan(start, count), right_features);
            for (std::size_t i = 0; i < count; ++i) feature_sum += left_features[i].g1 + right_features[i].g1;
        }
    });
    report("features alone", feature_seconds, feature_sum);

    double default_factor = 0;
    std::vector<Share> shares;
    for (net::Kernel kernel : {net::Kernel::avx512, net::Kernel::avx2, net::Kernel::scalar}) {
        if (!net::available(kernel)) continue;
        const std::string name = net::kernel_name(kernel);
        // The network and, for a vector kernel, the ceiling at its width are
        // timed in turns, so that on a shared machine both see the same
        // moments.
        bench::Timing network = unmeasured;
        double ceiling = 0.0;
        StreamingNet net(model, kernel);
        for (std::size_t run = 0; run < runs; ++run) {
            network = faster(network, bench::best_of(1, [&] { net.reset(); }, [&] {
                in_blocks(length, logits, [&](std::size_t start, std::size_t count, auto out) {
                    net.push_block(std::span(inputs.left).subspan(start, count),
                                   std::span(inputs.right).subspan(start, count), out);
                });
            }));
            if (kernel != net::Kernel::scalar) ceiling = std::max(ceiling, bench::multiply_add_ceiling(kernel, 1));
        }
        report("network alone, " + name, network, checksum(logits));
        Detector detector(model, kernel);
        const bench::Timing detector_seconds = bench::best_of(runs, [&] { detector.reset(); }, [&] {
            in_blocks(length, logits, [&](std::size_t start, std::size_t count, auto out) {
                detector.push_block(std::span(record.left).subspan(start, count),
                                    std::span(record.right).subspan(start, count), out);
            });
        });
        report("detector, " + name, detector_seconds, checksum(logits));
        if (kernel != net::Kernel::scalar) shares.push_back({kernel, network.cpu_seconds, ceiling});
        if (kernel == net::resolve(net::Kernel::automatic)) {
            default_factor = bench::realtime_factor(audio_seconds, detector_seconds.cpu_seconds);
        }
    }
    std::printf("default kernel here: %s\n", net::kernel_name(net::resolve(net::Kernel::automatic)));

    // How much of this core's arithmetic the network's kernels use, each at
    // its own vector width.
    const std::size_t per_sample = StreamingNet(model).multiply_adds_per_frame() / logits_per_frame;
    std::printf("%zu multiply-adds per stereo sample; arithmetic ceiling: independent multiplies and adds, no FMA\n",
                per_sample);
    for (const Share& share : shares) {
        const double network_rate = static_cast<double>(length * per_sample) / share.network_seconds;
        std::printf("%-7s ceiling %7.2f G multiply-adds/s, the network reaches %6.2f G, %3.0f %% of it\n",
                    net::kernel_name(share.kernel), share.ceiling / 1e9, network_rate / 1e9,
                    100.0 * network_rate / share.ceiling);
    }
    bench::print_figure("detector.48000.realtime_factor", default_factor);
    return 0;
}
