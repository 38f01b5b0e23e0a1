// Construction of the engine, its sizes and the per-sample streaming step.
// The region bookkeeping and window solving live in engine_windows.cpp, the
// decimator in engine_decimator.cpp.
#include "lathe/engine.h"
#include "lathe/invariant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lathe/post.h"
#include "lathe/saturate.h"

namespace lathe {

namespace {

// Samples the protector needs beyond its look-ahead: the coincidence window,
// the grid's hit tolerance and the settling of its event detector.
std::uint64_t protector_latency(const ProtectConfig& config, double rate_hz,
                                std::uint64_t factor) noexcept {
    const double seconds = (config.coincidence + config.lookahead) + config.hit_tolerance;
    return saturating_add(to_u64_saturating(std::ceil(seconds * rate_hz)),
                          engine::protector_settle_samples * factor);
}

}  // namespace

ProtectConfig engine::protect_config(std::uint8_t level) noexcept {
    constexpr double standard_lookahead_s = 1.0;
    constexpr double extended_lookahead_s = 2.0;
    ProtectConfig config;
    config.lookahead = level == 1 ? standard_lookahead_s : extended_lookahead_s;
    return config;
}

engine::Plan engine::plan(const PostConfig& post, std::uint8_t protection, float rate) noexcept {
    const bool valid = std::isfinite(rate) && rate > 0.0f;
    Plan p{};
    p.factor = rate_factor(rate);
    p.rate_hz = valid ? static_cast<double>(rate) : native_rate_hz;
    const std::uint64_t m = p.factor;
    const std::uint64_t decimator_delay = m > 1 ? decimator_half_taps * m : 0;
    const std::uint64_t protector_term =
        protection != 0 ? protector_latency(engine::protect_config(protection), p.rate_hz, m) : 0;
    p.latency = saturating_add(base_latency_samples * m + decimator_delay, protector_term);
    p.lsar = LsarConfig{ar_order, left_context_samples * m, right_context_samples * m,
                        max_window_samples * m};

    // The ring holds the longest region with the contrast context on both
    // sides, the repair's left context, the latency and a block of headroom.
    constexpr std::uint64_t headroom_samples = 256;
    const std::uint64_t region_span = m * post.max_region + 2 * m * post.contrast_context;
    const std::uint64_t left_context = std::max(p.lsar.left_context, ar_order);
    const std::uint64_t right_context = std::max(p.lsar.right_context, ar_order);
    const std::uint64_t ring_need = saturating_add(region_span + left_context + headroom_samples, p.latency);
    p.ring_capacity = ring_need > (std::uint64_t{1} << 63) ? std::numeric_limits<std::uint64_t>::max() : std::bit_ceil(ring_need);
    // One window may be as long as the latency.
    p.max_span = std::max(p.lsar.max_window, p.latency);
    p.window_capacity = saturating_add(p.max_span, left_context + right_context + ar_order);
    // The contrast gate's copy: the region, its context on both sides and the
    // neighbours the curvature needs at both ends.
    p.contrast_capacity = region_span + 4;
    return p;
}

// ---------------------------------------------------------------- Channel

Channel::Channel(const PostConfig& post, std::uint64_t capacity)
    : hi(post.threshold),
      lo(0.0),
      ext_drop(post.ext_drop),
      merge(post.merge),
      pre(post.pre),
      post(post.post),
      max_region(post.max_region),
      raw(capacity),
      work(capacity),
      flags(capacity) {
    set_threshold(post.threshold);
}

void Channel::set_threshold(float threshold) noexcept {
    hi = threshold;
    // fmin ignores a NaN operand: a NaN drop leaves lo = hi, a NaN hi makes both NaN.
    lo = std::fmin(hi - ext_drop, hi);
}

DetectorSpan Channel::padded(const OpenRegion& r) const noexcept {
    return {saturating_sub(r.start, pre), r.end + post + 1};
}

bool Channel::acceptable_length(const OpenRegion& r) const noexcept {
    const DetectorSpan s = padded(r);
    return s.end - s.start <= max_region;
}

std::uint64_t Channel::frontier() const noexcept {
    std::uint64_t base = next;
    if (open && acceptable_length(*open)) {
        base = std::min(next, open->start);
    }
    return saturating_sub(base, pre);
}

void Channel::reset() noexcept {
    open.reset();
    next = 0;
    std::fill(raw.begin(), raw.end(), 0.0f);
    std::fill(work.begin(), work.end(), 0.0);
    std::fill(flags.begin(), flags.end(), std::uint8_t{0});
    marked.reset();
    window.reset();
    queue.clear();
    settled = 0;
    failed = false;
}

// ---------------------------------------------------------------- Declicker

Declicker Declicker::new_with(const Model& model, std::uint8_t protection, float rate) {
    return build(model, std::make_unique<Detector>(model), protection, rate);
}

Declicker Declicker::build(const Model& model, std::unique_ptr<ScoreSource> source,
                           std::uint8_t protection, float rate) {
    return Declicker(model, std::move(source), protection, engine::plan(model.post, protection, rate));
}

Declicker::Declicker(const Model& model, std::unique_ptr<ScoreSource> source,
                     std::uint8_t protection, const engine::Plan& plan)
    : channels_{Channel(model.post, plan.ring_capacity), Channel(model.post, plan.ring_capacity)},
      solver_(LsarSolver::with_max_span(plan.lsar, plan.max_span)),
      scratch_x_(plan.window_capacity, 0.0),
      scratch_mask_(plan.window_capacity, 0),
      contrast_x_(plan.contrast_capacity, 0.0f),
      source_(std::move(source)),
      post_config_(model.post),
      lsar_(plan.lsar),
      factor_(plan.factor),
      latency_(plan.latency),
      context_(model.post.contrast_context * plan.factor),
      mask_(plan.ring_capacity - 1) {
    if (!source_) {
        stop_program("Declicker: no score source");
    }
    delay_ = source_->delay();
    contrast_scratch_.reserve(plan.contrast_capacity);
    if (factor_ > 1) {
        decimator_.emplace(factor_);
    }
    if (protection != 0) {
        protector_ = std::make_unique<Protector>(engine::protect_config(protection), model.post,
                                                 factor_, plan.rate_hz);
    }
}

Declicker::Declicker(Declicker&&) noexcept = default;
Declicker& Declicker::operator=(Declicker&&) noexcept = default;
Declicker::~Declicker() = default;

Channel& Declicker::chan(std::size_t c) noexcept {
    if (c > 1) {
        stop_program("Declicker: channel %zu does not exist", c);
    }
    return channels_[c];
}

void Declicker::set_threshold(float threshold) noexcept {
    post_config_.threshold = threshold;
    for (Channel& ch : channels_) {
        ch.set_threshold(threshold);
    }
}

void Declicker::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto [l, r] = step(left[i], right[i]);
        left[i] = l;
        right[i] = r;
    }
}

void Declicker::store(std::uint64_t T, float left, float right) noexcept {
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

std::pair<float, float> Declicker::step(float left, float right) noexcept {
    const std::uint64_t T = t_;
    store(T, left, right);
    // From here on t_ counts the stored samples, this one included.
    t_ = T + 1;

    std::optional<std::pair<float, float>> detector_input;
    if (decimator_) {
        detector_input = decimator_->push(left, right);
    } else {
        detector_input.emplace(left, right);
    }
    if (detector_input) {
        const std::uint64_t k = pushes_++;
        if (const auto logits = source_->push(detector_input->first, detector_input->second)) {
            on_logits(k, *logits);
        }
    }
    if (protector_) {
        apply_decisions(std::nullopt);
    }
    solve_due(0);
    solve_due(1);

    float out[2] = {0.0f, 0.0f};
    if (T >= latency_) {
        const std::uint64_t o = T - latency_;
        for (std::size_t c = 0; c < 2; ++c) {
            if (protector_) {
                apply_decisions(std::pair{c, o});
            }
            solve_overdue(c, o);
            out[c] = static_cast<float>(channels_[c].work[o & mask_]);
        }
    }
    return {out[0], out[1]};
}

void Declicker::on_logits(std::uint64_t k, const StereoLogits& logits) noexcept {
    const LogitGroup* groups[2] = {&logits.left, &logits.right};
    for (std::size_t v = 0; v < logits_per_frame; ++v) {
        // The first logits judge the silence before the stream.
        if (k + v < delay_ + 3) {
            continue;
        }
        const std::uint64_t n = k + v - (delay_ + 3);
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = (*groups[c])[v];
            const std::optional<DetectorSpan> accepted = hysteresis(c, n, x);
            if (!protector_) {
                if (accepted) {
                    add_region(c, accepted->start * factor_, accepted->end * factor_);
                }
            } else {
                const auto energy = [this](std::size_t ch, std::uint64_t centre, std::uint64_t half) {
                    return energy_db(ch, centre, half);
                };
                const ForcedDecisions forced = protector_->on_score(
                    c, n, x, accepted, channels_[c].frontier(), EnergyCallback(energy));
                for (const Decision& d : forced) {
                    if (d.repair) {
                        add_region(d.channel, d.start, d.end);
                    }
                    refresh(d.channel);
                }
            }
            refresh(c);
        }
    }
}

std::optional<DetectorSpan> Declicker::hysteresis(std::size_t c, std::uint64_t n, float x) noexcept {
    Channel& ch = channels_[c];
    const double xd = x;
    std::optional<DetectorSpan> accepted;
    if (ch.open && n - ch.open->end <= ch.merge) {
        if (xd > ch.lo) {
            ch.open->end = n;
            ch.open->peak = std::max(x, ch.open->peak);
        }
    } else {
        if (ch.open) {
            const OpenRegion closed = *ch.open;
            ch.open.reset();
            if (static_cast<double>(closed.peak) > ch.hi && ch.acceptable_length(closed)) {
                accepted = ch.padded(closed);
            }
        }
        if (xd > ch.lo) {
            ch.open = OpenRegion{n, n, x};
        }
    }
    ch.next = n + 1;
    if (accepted && post_config_.min_contrast > 0.0f &&
        !passes_contrast(c, accepted->start * factor_, accepted->end * factor_)) {
        accepted.reset();
    }
    return accepted;
}

bool Declicker::passes_contrast(std::size_t c, std::uint64_t a, std::uint64_t b) noexcept {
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

double Declicker::energy_db(std::size_t c, std::uint64_t centre, std::uint64_t half) const noexcept {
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
    return 10.0 * std::log10(sum / static_cast<double>(hi - lo) + 1e-20);
}

void Declicker::reset() noexcept {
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

}  // namespace lathe
