// Detector throughput: how many times faster than real time the features and
// the streaming network process 48 kHz stereo on one core, for every kernel
// this processor can run (the plain scalar one included), and the share of
// this core's arithmetic ceiling at the default kernel's width that the
// network reaches. Each figure is the best of several short runs, the one
// least disturbed by other work on the machine.
#include <cstdio>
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

// Sums the logits so that the work cannot be optimised away.
struct Checksum {
    double sum = 0.0;
    void add(const std::optional<StereoLogits>& logits) {
        if (!logits) return;
        for (float v : logits->left) sum += v;
        for (float v : logits->right) sum += v;
    }
};

using StereoInputs = std::vector<std::array<NetInput, 2>>;

// The network's input for every sample, wired as the detector wires it.
StereoInputs network_inputs(const Model& model, const bench::SyntheticRecord& record) {
    FeatureState features(model.features);
    StereoInputs inputs(record.left.size());
    for (std::size_t n = 0; n < record.left.size(); ++n) {
        const FeaturePair l = features.channel(0, record.left[n]);
        const FeaturePair r = features.channel(1, record.right[n]);
        const auto l1 = static_cast<float>(l.g1);
        const auto r1 = static_cast<float>(r.g1);
        inputs[n] = {NetInput{l1, static_cast<float>(l.g2), r1},
                     NetInput{r1, static_cast<float>(r.g2), l1}};
    }
    return inputs;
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
    const StereoInputs inputs = network_inputs(model, record);

    std::printf("Detector on %s: %.0f s of synthetic 48 kHz stereo, one thread, best of %zu runs\n",
                bench::processor_model().c_str(), audio_seconds, runs);
    std::printf("%-26s %9s %9s %12s   %s\n", "", "real time", "cpu time", "cpu per 1 s",
                "checksum");

    double feature_sum = 0.0;
    const bench::Timing feature_seconds = bench::best_of(runs, [&] {
        FeatureState features(model.features);
        feature_sum = 0.0;
        for (std::size_t n = 0; n < length; ++n) {
            feature_sum += features.channel(0, record.left[n]).g1;
            feature_sum += features.channel(1, record.right[n]).g1;
        }
    });
    report("features alone", feature_seconds, feature_sum);

    double default_factor = 0;
    double default_network_seconds = 0;
    for (net::Kernel kernel : {net::Kernel::avx512, net::Kernel::avx2, net::Kernel::scalar}) {
        if (!net::available(kernel)) continue;
        const std::string name = net::kernel_name(kernel);
        Checksum network_sum;
        const bench::Timing network_seconds = bench::best_of(runs, [&] {
            StreamingNet network(model, kernel);
            network_sum = {};
            for (const auto& frame : inputs) network_sum.add(network.push(frame[0], frame[1]));
        });
        Checksum detector_sum;
        const bench::Timing detector_seconds = bench::best_of(runs, [&] {
            Detector detector(model, kernel);
            detector_sum = {};
            for (std::size_t n = 0; n < length; ++n) {
                detector_sum.add(detector.push(record.left[n], record.right[n]));
            }
        });
        report("network alone, " + name, network_seconds, network_sum.sum);
        report("detector, " + name, detector_seconds, detector_sum.sum);
        if (kernel == net::resolve(net::Kernel::automatic)) {
            default_factor = bench::realtime_factor(audio_seconds, detector_seconds.cpu_seconds);
            default_network_seconds = network_seconds.cpu_seconds;
        }
    }
    const net::Kernel widest = net::resolve(net::Kernel::automatic);
    std::printf("default kernel here: %s\n", net::kernel_name(widest));

    // How much of this core's arithmetic the network's kernels use.
    const double ceiling = bench::multiply_add_ceiling(widest);
    const std::size_t per_sample = StreamingNet(model, widest).multiply_adds_per_frame() / logits_per_frame;
    const double network_rate =
        static_cast<double>(inputs.size() * per_sample) / default_network_seconds;
    std::printf("arithmetic ceiling, %s: %.2f G multiply-adds/s (independent multiplies and adds, no FMA);\n"
                "the network reaches %.2f G (%zu multiply-adds per stereo sample), %.0f %% of it\n",
                net::kernel_name(widest), ceiling / 1e9, network_rate / 1e9, per_sample,
                100.0 * network_rate / ceiling);
    bench::print_figure("detector.48000.realtime_factor", default_factor);
    return 0;
}
