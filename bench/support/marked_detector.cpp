#include "marked_detector.h"

#include <utility>

namespace lathe::bench {

std::vector<std::uint8_t> mark_events(const std::vector<std::size_t>& starts, std::size_t width,
                                      std::size_t input_length, std::uint64_t factor) {
    std::vector<std::uint8_t> marked(input_length / factor + 1, 0);
    for (const std::size_t s : starts) {
        for (std::uint64_t n = s / factor; n <= (s + width - 1) / factor && n < marked.size(); ++n) {
            marked[n] = 1;
        }
    }
    return marked;
}

MarkedDetector::MarkedDetector(const Model& model, std::vector<std::uint8_t> marked)
    : MarkedDetector(model, marked, marked) {}

MarkedDetector::MarkedDetector(const Model& model, std::vector<std::uint8_t> left, std::vector<std::uint8_t> right)
    : detector_(model), left_(std::move(left)), right_(std::move(right)) {}

std::optional<StereoLogits> MarkedDetector::push(float left, float right) noexcept {
    const std::uint64_t k = pushes_++;
    std::optional<StereoLogits> frame = detector_.push(left, right);
    if (!frame) return frame;
    for (std::size_t v = 0; v < logits_per_frame; ++v) {
        const std::int64_t n = judged_sample_index(k, v, detector_.delay());
        auto logit = [n](const std::vector<std::uint8_t>& marks) {
            return n >= 0 && static_cast<std::size_t>(n) < marks.size() && marks[n] != 0 ? mark_logit : quiet_logit;
        };
        frame->left[v] = logit(left_);
        frame->right[v] = logit(right_);
    }
    return frame;
}

void MarkedDetector::reset() noexcept {
    detector_.reset();
    pushes_ = 0;
}

}  // namespace lathe::bench
