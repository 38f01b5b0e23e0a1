// Detector throughput: how many times faster than real time the features and
// the streaming network process 48 kHz stereo on one core, for the kernel the
// processor gets by default and for the plain scalar kernel.
#include <cstdio>
#include <vector>

#include "lathe/model.h"
#include "lathe/net.h"
#include "stopwatch.h"
#include "synthetic_record.h"

namespace {

using namespace lathe;

constexpr double rate_hz = 48000.0;
constexpr double audio_seconds = 20.0;
constexpr std::size_t runs = 3;

// Sums the logits so that the work cannot be optimised away.
struct Checksum {
    double sum = 0.0;
    void add(const std::optional<StereoLogits>& logits) {
        if (!logits) return;
        for (float v : logits->left) sum += v;
        for (float v : logits->right) sum += v;
    }
};

std::vector<std::array<NetInput, 2>> network_inputs(const Model& model,
                                                    const bench::SyntheticRecord& record) {
    FeatureState features(model.features);
    std::vector<std::array<NetInput, 2>> inputs(record.left.size());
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

}  // namespace

int main() {
    const Model model = Model::embedded();
    const bench::SyntheticRecord record =
        bench::synthesize_record({.seconds = audio_seconds, .rate_hz = rate_hz,
                                  .clicks_per_second = 2.0, .seed = 1});
    const std::size_t length = record.left.size();

    std::printf("Detector throughput on %.0f s of synthetic 48 kHz stereo, one core, best of %zu\n",
                audio_seconds, runs);
    std::printf("(real-time factor = audio duration / processing time)\n\n");

    const double feature_seconds = bench::best_seconds(runs, [&] {
        FeatureState features(model.features);
        double sum = 0.0;
        for (std::size_t n = 0; n < length; ++n) {
            sum += features.channel(0, record.left[n]).g1 + features.channel(1, record.right[n]).g1;
        }
        std::printf("  (features checksum %.6g)\n", sum);
    });
    std::printf("%-28s %8.1fx\n", "features alone", bench::realtime_factor(audio_seconds, feature_seconds));

    const auto inputs = network_inputs(model, record);
    for (net::Kernel requested : {net::Kernel::automatic, net::Kernel::scalar}) {
        const net::Kernel kernel = net::resolve(requested);
        const double net_seconds = bench::best_seconds(runs, [&] {
            StreamingNet network(model, kernel);
            Checksum checksum;
            for (const auto& frame : inputs) checksum.add(network.push(frame[0], frame[1]));
            std::printf("  (network checksum %.9g)\n", checksum.sum);
        });
        const double detector_seconds = bench::best_seconds(runs, [&] {
            Detector detector(model, kernel);
            Checksum checksum;
            for (std::size_t n = 0; n < length; ++n) {
                checksum.add(detector.push(record.left[n], record.right[n]));
            }
            std::printf("  (detector checksum %.9g)\n", checksum.sum);
        });
        std::printf("%-28s %8.1fx\n",
                    (std::string("network alone, ") + net::kernel_name(kernel)).c_str(),
                    bench::realtime_factor(audio_seconds, net_seconds));
        std::printf("%-28s %8.1fx\n",
                    (std::string("detector, ") + net::kernel_name(kernel)).c_str(),
                    bench::realtime_factor(audio_seconds, detector_seconds));
    }
    return 0;
}
