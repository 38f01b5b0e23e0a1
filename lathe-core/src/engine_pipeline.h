#pragma once
// The engine's workings behind `Declicker`: the per-sample streaming step,
// the region bookkeeping on the way to repair, and the parts it drives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine_channel.h"
#include "engine_decimator.h"
#include "engine_plan.h"
#include "lathe/lsar.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "lathe/protect.h"

namespace lathe::engine {

class Pipeline {
public:
    Pipeline(const Model& model, std::unique_ptr<ScoreSource> source, std::uint8_t protection, const Plan& plan);

    // Samples whose detector input goes to the score source at once.
    static constexpr std::size_t block_samples = 256;

    void process(std::span<float> left, std::span<float> right) noexcept;
    // One stereo sample in, the pair `latency()` samples older out.
    std::pair<float, float> step(float left, float right) noexcept;
    void reset() noexcept;
    void set_threshold(float threshold) noexcept;

    std::uint64_t latency() const noexcept { return latency_; }
    std::uint64_t regions() const noexcept { return regions_; }
    std::uint64_t repaired() const noexcept { return repaired_; }
    std::uint64_t factor() const noexcept { return factor_; }
    bool has_protector() const noexcept { return protector_ != nullptr; }
    std::size_t memory_bytes() const noexcept;

    // Region bookkeeping, called by the streaming step (engine_windows.cpp).
    void add_region(std::size_t c, std::uint64_t start, std::uint64_t end) noexcept;
    void refresh(std::size_t c) noexcept;
    void enqueue(std::size_t c, std::uint64_t start, std::uint64_t end) noexcept;
    bool solve_window(std::size_t c, std::uint64_t start, std::uint64_t end,
                      std::uint64_t limit, std::uint64_t count_end) noexcept;
    // Collects the protector's due decisions, or with a flush (channel,
    // output position) forces those the output has reached, and applies them.
    void apply_decisions(std::optional<std::pair<std::size_t, std::uint64_t>> flush) noexcept;

    // Level in dB of a channel's raw input over [centre - half, centre + half],
    // cut at the stream start and at the newest sample; -200 when empty. The
    // protector measures events and candidates with it.
    double energy_db(std::size_t c, std::uint64_t centre, std::uint64_t half) const noexcept;

    const Channel& channel(std::size_t c) const noexcept { return channels_[c]; }
    const LsarConfig& lsar() const noexcept { return lsar_; }
    std::uint64_t ring_capacity() const noexcept { return mask_ + 1; }
    std::size_t window_capacity() const noexcept { return scratch_x_.size(); }
    std::size_t contrast_capacity() const noexcept { return contrast_x_.size(); }
    const Decimator* decimator() const noexcept { return decimator_ ? &*decimator_ : nullptr; }

private:
    // The pair the detector reads for this input sample, if any.
    std::optional<std::pair<float, float>> detector_input(float left, float right) noexcept;
    // The step after the detector: the sample stored, the logits of its push
    // (when it was pushed) formed into regions, due and overdue windows
    // solved, the delayed pair out.
    std::pair<float, float> advance(float left, float right, bool pushed,
                                    const std::optional<StereoLogits>& logits) noexcept;
    // Up to block_samples samples: their detector input goes to the score
    // source in one block, then each sample advances.
    void process_block(std::span<float> left, std::span<float> right) noexcept;
    void store(std::uint64_t T, float left, float right) noexcept;
    void on_logits(std::uint64_t k, const StereoLogits& logits) noexcept;
    // Runs one logit through the channel's region forming; returns the padded
    // region it accepted and the contrast gate passed, in detector indices.
    std::optional<DetectorSpan> form_region(std::size_t c, std::uint64_t n, float x) noexcept;
    bool passes_contrast(std::size_t c, std::uint64_t a, std::uint64_t b) noexcept;
    std::uint64_t candidate_frontier(std::size_t c, bool lower_to_oldest) const noexcept;
    void close_marked(std::size_t c) noexcept;
    void merge_into_window(std::size_t c, Range r) noexcept;
    void solve_due(std::size_t c) noexcept;
    void solve_overdue(std::size_t c, std::uint64_t o) noexcept;
    bool solve_closed(std::size_t c, Range r) noexcept;
    Channel& chan(std::size_t c) noexcept;

    std::array<Channel, 2> channels_;
    std::unique_ptr<Protector> protector_;
    LsarSolver solver_;
    std::vector<double> scratch_x_;
    std::vector<std::uint8_t> scratch_mask_;
    std::vector<float> contrast_x_;
    std::vector<double> contrast_scratch_;
    Decisions decisions_;
    std::optional<Decimator> decimator_;
    std::unique_ptr<ScoreSource> source_;
    // One block's decimated detector input and the score source's answers.
    std::vector<float> block_left_;
    std::vector<float> block_right_;
    std::vector<std::uint8_t> block_gives_;  // per input sample: 1 when the decimator gave a pair
    std::vector<std::optional<StereoLogits>> block_logits_;
    std::uint64_t delay_;
    PostConfig post_config_;
    LsarConfig lsar_;
    std::uint64_t factor_;
    std::uint64_t latency_;
    std::uint64_t context_;
    std::uint64_t mask_;
    std::uint64_t t_ = 0;  // samples stored since construction or reset
    std::uint64_t pushes_ = 0;
    std::uint64_t regions_ = 0;
    std::uint64_t repaired_ = 0;
};

}  // namespace lathe::engine
