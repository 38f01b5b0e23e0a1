// The engine: `Declicker` over its pipeline, the pipeline's construction
// and its per-sample streaming step. The region bookkeeping and window
// solving live in engine_windows.cpp, the size plan in engine_plan.cpp, the
// decimator in engine_decimator.cpp.
#include "lathe/engine.h"

#include <algorithm>
#include <cmath>

#include "engine_pipeline.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"
#include "lathe/saturate.h"

namespace lathe {
namespace engine {
namespace {

// The empty optional given to `advance` for a sample that sends nothing to the detector.
const std::optional<StereoLogits> no_logits;

}  // namespace

// Sizes every ring and scratch buffer from the plan. The ring capacity must be a power of two,
// because `mask_` is the capacity minus one and finds slots with `&`: with 1024 slots, position
// 1030 lands in slot 6. The contrast context is multiplied by the factor, since the raw rings hold
// input samples and not detector samples.
Pipeline::Pipeline(const Model& model, std::unique_ptr<ScoreSource> source, std::uint8_t protection,
                   const Plan& plan)
    : channels_{Channel(model.post, plan.ring_capacity), Channel(model.post, plan.ring_capacity)},
      solver_(LsarSolver::with_max_span(plan.lsar, plan.max_span)),
      scratch_x_(plan.window_capacity, 0.0),
      scratch_mask_(plan.window_capacity, 0),
      contrast_x_(plan.contrast_capacity, 0.0f),
      source_(std::move(source)),
      block_left_(block_samples),
      block_right_(block_samples),
      block_gives_(block_samples),
      block_logits_(block_samples),
      post_config_(model.post),
      lsar_(plan.lsar),
      factor_(plan.factor),
      latency_(plan.latency),
      context_(model.post.contrast_context * plan.factor),
      mask_(plan.ring_capacity - 1) {
    // Checked before `delay` is called through the pointer just below.
    if (!source_) {
        stop_program("Declicker: no score source");
    }
    delay_ = source_->delay();
    // Reserved for as many samples as `contrast_x_` holds, the most that `passes_contrast` hands
    // over.
    contrast_scratch_.reserve(plan.contrast_capacity);
    // At factor 1 there is no decimator, and the detector gets the input samples as they are.
    if (factor_ > 1) {
        decimator_.emplace(factor_);
    }
    // Protection 0 builds no protector; `on_logits` then turns an accepted region into a repair at
    // once, without waiting for a decision.
    if (protection != 0) {
        protector_ = std::make_unique<Protector>(protect_config(protection), model.post, factor_, plan.rate_hz);
    }
}

Channel& Pipeline::chan(std::size_t c) noexcept {
    if (c > 1) {
        stop_program("Declicker: channel %zu does not exist", c);
    }
    return channels_[c];
}

// The threshold is held both in `post_config_` and in each channel's region former, so all copies
// are written together.
void Pipeline::set_threshold(float threshold) noexcept {
    post_config_.threshold = threshold;
    for (Channel& ch : channels_) {
        ch.regions.set_threshold(threshold);
    }
}

// Cuts the input into pieces of at most `block_samples`, the size of the block buffers. If the
// spans differ in length, the samples past the shorter one are left untouched.
void Pipeline::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t start = 0; start < n; start += block_samples) {
        const std::size_t count = std::min(block_samples, n - start);
        process_block(left.subspan(start, count), right.subspan(start, count));
    }
}

// The detector's input and its logits depend on the input samples alone, not
// on anything the step decides, so a block's detector work may run ahead of
// its steps: the logits are the ones each step would have got.
void Pipeline::process_block(std::span<float> left, std::span<float> right) noexcept {
    // Without a decimator the detector reads the caller's buffers directly. That works because the
    // loop below overwrites them only after the whole block has been pushed.
    std::span<const float> detector_left = left;
    std::span<const float> detector_right = right;
    if (decimator_) {
        const std::size_t pairs = decimator_->push_block(left, right, block_gives_, block_left_, block_right_);
        detector_left = std::span(block_left_).first(pairs);
        detector_right = std::span(block_right_).first(pairs);
    }
    const std::span logits = std::span(block_logits_).first(detector_left.size());
    source_->push_block(detector_left, detector_right, logits);
    // The logits are packed, one entry for each detector sample, so they need their own index.
    // With `block_gives_` of 0, 1, 0, 1, input samples 1 and 3 take entries 0 and 1.
    std::size_t pair = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const bool pushed = !decimator_ || block_gives_[i] != 0;
        const auto [l, r] = advance(left[i], right[i], pushed, pushed ? logits[pair++] : no_logits);
        left[i] = l;
        right[i] = r;
    }
}

// Empty when the decimator gives no output at this sample.
std::optional<std::pair<float, float>> Pipeline::detector_input(float left, float right) noexcept {
    if (decimator_) {
        return decimator_->push(left, right);
    }
    return std::pair{left, right};
}

// Position T takes the slot of the position one ring length older, in all three rings of both
// channels. Whatever still needs that older sample must have used it by now.
void Pipeline::store(std::uint64_t T, float left, float right) noexcept {
    const std::uint64_t slot = T & mask_;
    const float in[2] = {left, right};
    for (std::size_t c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        ch.raw[slot] = in[c];
        ch.work[slot] = in[c];
        // An accepted region may reach past the newest sample: its later
        // samples are flagged as they arrive.
        ch.flags[slot] = ch.marked && ch.marked->start <= T && T < ch.marked->end ? 1 : 0;
    }
}

// The one-sample path: it asks the detector for this sample's logits first, then shares `advance`
// with `process_block`.
std::pair<float, float> Pipeline::step(float left, float right) noexcept {
    const auto input = detector_input(left, right);
    return advance(left, right, input.has_value(),
                   input ? source_->push(input->first, input->second) : no_logits);
}

// The order matters: the sample is stored, its logits may form regions, decisions are applied, due
// windows are solved, and only then does the sample `latency_` positions back leave from the
// working copy. A repair written after that point can no longer reach the output.
std::pair<float, float> Pipeline::advance(float left, float right, bool pushed,
                                          const std::optional<StereoLogits>& logits) noexcept {
    const std::uint64_t T = t_;
    store(T, left, right);
    // From here on t_ counts the stored samples, this one included.
    t_ = T + 1;

    if (pushed) {
        // Counts detector samples and not input samples. It moves on even when the source returns
        // no logits, so that k keeps its fixed relation to stream positions.
        const std::uint64_t k = pushes_++;
        if (logits) {
            on_logits(k, *logits);
        }
    }
    if (protector_) {
        apply_decisions(std::nullopt);
    }
    solve_due(0);
    solve_due(1);

    float out[2] = {0.0f, 0.0f};
    // Until the delay has filled, the output is silence. With a latency of 1000, steps 0 to 999
    // return zeros and step 1000 returns position 0. The test also keeps the unsigned subtraction
    // from wrapping.
    if (T >= latency_) {
        const std::uint64_t o = T - latency_;
        for (std::size_t c = 0; c < 2; ++c) {
            if (protector_) {
                apply_decisions(std::pair{c, o});
            }
            // The last chance to repair position o, so it must come before the read of `work`.
            solve_overdue(c, o);
            out[c] = static_cast<float>(channels_[c].work[o & mask_]);
        }
    }
    return {out[0], out[1]};
}

// Takes each logit of frame k to the detector position it judges and feeds it to that channel's
// region former. Without a protector an accepted region is added directly; with one, the protector
// sees every score and its forced decisions say what is repaired.
void Pipeline::on_logits(std::uint64_t k, const StereoLogits& logits) noexcept {
    const LogitGroup* groups[2] = {&logits.left, &logits.right};
    for (std::size_t v = 0; v < logits_per_frame; ++v) {
        // The first logits judge the silence before the stream.
        const std::int64_t judged = judged_sample_index(k, v, delay_);
        if (judged < 0) {
            continue;
        }
        // The cast is valid only after the negative check above; -1 would become the largest
        // 64-bit position.
        const auto n = static_cast<std::uint64_t>(judged);
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = (*groups[c])[v];
            const std::optional<DetectorSpan> accepted = form_region(c, n, x);
            if (!protector_) {
                if (accepted) {
                    // Regions are formed in detector positions but repaired in input positions: at
                    // factor 2, 100 to 110 becomes 200 to 220.
                    add_region(c, accepted->start * factor_, accepted->end * factor_);
                }
            } else {
                // Lets the protector measure levels in the raw rings, which the channels own.
                const auto energy = [this](std::size_t ch, std::uint64_t centre, std::uint64_t half) {
                    return energy_db(ch, centre, half);
                };
                // Called with or without an accepted region. The frontier is read after
                // `form_region` has pushed n, so it already takes this score into account.
                const ForcedDecisions forced = protector_->on_score(
                    c, n, x, accepted, channels_[c].regions.frontier(), EnergyCallback(energy));
                for (const Decision& d : forced) {
                    // A decision's range is already in input positions, so no factor is applied
                    // here.
                    if (d.repair) {
                        add_region(d.channel, d.start, d.end);
                    }
                    // Refreshes the channel the decision names, which need not be c, even when the
                    // decision is not to repair.
                    refresh(d.channel);
                }
            }
            refresh(c);
        }
    }
}

// A minimum contrast of 0 or less turns the gate off. Otherwise a region that fails it is dropped
// here, before the protector or the repair sees it.
std::optional<DetectorSpan> Pipeline::form_region(std::size_t c, std::uint64_t n, float x) noexcept {
    std::optional<DetectorSpan> accepted = channels_[c].regions.push(n, x);
    if (accepted && post_config_.min_contrast > 0.0f &&
        !passes_contrast(c, accepted->start * factor_, accepted->end * factor_)) {
        accepted.reset();
    }
    return accepted;
}

// Copies the region and its context out of the ring into a straight buffer for scoring. The copy
// is clipped to the stream start, the oldest sample still held, the newest sample and the buffer's
// size. For a region 100 to 110 with context 50 and 140 samples stored in a larger ring, it covers
// 50 to 140, and the region sits at 50 to 60 within it.
bool Pipeline::passes_contrast(std::size_t c, std::uint64_t a, std::uint64_t b) noexcept {
    const Channel& ch = channels_[c];
    const std::uint64_t now = t_;
    const std::uint64_t s0 = std::max(saturating_sub(a, context_), saturating_sub(now, mask_ + 1));
    const std::uint64_t e0 = std::min({b + context_, now, s0 + contrast_x_.size()});
    const std::uint64_t count = saturating_sub(e0, s0);
    for (std::uint64_t i = 0; i < count; ++i) {
        contrast_x_[i] = ch.raw[(s0 + i) & mask_];
    }
    const double score =
        post::contrast_with_scratch(std::span<const float>(contrast_x_).first(count),
                                    saturating_sub(a, s0), saturating_sub(b, s0), context_, contrast_scratch_);
    // A NaN score fails the comparison and so the gate.
    return score >= static_cast<double>(post_config_.min_contrast);
}

// Mean power in decibels over `half` samples on either side of the centre, both ends included,
// clipped to the stored stream: centre 10 and half 20 read positions 0 to 30. A constant 0.1 gives
// -20. The ring must still hold the range.
double Pipeline::energy_db(std::size_t c, std::uint64_t centre, std::uint64_t half) const noexcept {
    const Channel& ch = channels_[c];
    const std::uint64_t lo = saturating_sub(centre, half);
    const std::uint64_t hi = std::min(centre + half + 1, t_);
    if (hi <= lo) {
        return -200.0;
    }
    double sum = 0.0;
    for (std::uint64_t q = lo; q < hi; ++q) {
        const double v = ch.raw[q & mask_];
        sum += v * v;
    }
    // The small term keeps the logarithm finite: pure silence gives -200, the same as an empty
    // range.
    return 10.0 * std::log10(sum / static_cast<double>(hi - lo) + 1e-20);
}

// Positions and push counts restart at 0, so the source, decimator, channels and protector must
// restart with them, or logits would be matched to the wrong samples. The threshold in
// `post_config_` is kept.
void Pipeline::reset() noexcept {
    source_->reset();
    if (decimator_) {
        decimator_->reset();
    }
    for (Channel& ch : channels_) {
        ch.reset();
    }
    t_ = 0;
    pushes_ = 0;
    if (protector_) {
        protector_->reset();
    }
    regions_ = 0;
    repaired_ = 0;
}

std::size_t Pipeline::memory_bytes() const noexcept {
    // Members held inline are already within sizeof(Pipeline), so only what they own is added; the
    // source and the protector sit behind pointers and report their own size.
    std::size_t bytes = sizeof(Pipeline) + owned_bytes(solver_) + heap_bytes(scratch_x_) + heap_bytes(scratch_mask_) +
                        heap_bytes(contrast_x_) + heap_bytes(contrast_scratch_) + source_->memory_bytes() +
                        heap_bytes(block_left_) + heap_bytes(block_right_) + heap_bytes(block_gives_) +
                        heap_bytes(block_logits_);
    for (const Channel& ch : channels_) bytes += ch.buffer_bytes();
    if (decimator_) bytes += owned_bytes(*decimator_);
    if (protector_) bytes += protector_->memory_bytes();
    return bytes;
}

}  // namespace engine

// ---------------------------------------------------------------- Declicker

Declicker Declicker::new_with(const Model& model, std::uint8_t protection, float rate) {
    const engine::Plan plan = engine::checked_plan(model.post, protection, rate);  // before the detector allocates
    return Declicker(std::make_unique<engine::Pipeline>(model, std::make_unique<Detector>(model), protection, plan));
}

// Runs the same pipeline on a score source given by the caller. A null source stops the program in
// the pipeline's constructor.
Declicker Declicker::build(const Model& model, std::unique_ptr<ScoreSource> source,
                           std::uint8_t protection, float rate) {
    return Declicker(std::make_unique<engine::Pipeline>(model, std::move(source), protection,
                                                        engine::checked_plan(model.post, protection, rate)));
}

Declicker::Declicker(std::unique_ptr<engine::Pipeline> pipeline) noexcept : pipeline_(std::move(pipeline)) {}
// The moves and the destructor are defined here because deleting the pipeline needs its complete
// type. A moved-from `Declicker` has a null pipeline, so it may only be destroyed or assigned to;
// the methods below do not check.
Declicker::Declicker(Declicker&&) noexcept = default;
Declicker& Declicker::operator=(Declicker&&) noexcept = default;
Declicker::~Declicker() = default;

void Declicker::process(std::span<float> left, std::span<float> right) noexcept { pipeline_->process(left, right); }
void Declicker::reset() noexcept { pipeline_->reset(); }
void Declicker::set_threshold(float threshold) noexcept { pipeline_->set_threshold(threshold); }
std::uint64_t Declicker::latency() const noexcept { return pipeline_->latency(); }
std::uint64_t Declicker::regions() const noexcept { return pipeline_->regions(); }
std::uint64_t Declicker::repaired() const noexcept { return pipeline_->repaired(); }
std::uint64_t Declicker::factor() const noexcept { return pipeline_->factor(); }
std::size_t Declicker::memory_bytes() const noexcept { return sizeof(Declicker) + pipeline_->memory_bytes(); }

}  // namespace lathe
