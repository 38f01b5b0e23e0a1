// The size plan: latency, rings and scratch from the model, the level and the rate.
#include "engine_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "lathe/invariant.h"
#include "lathe/rate.h"
#include "lathe/saturate.h"

namespace lathe::engine {

namespace {

// Samples the protector needs beyond its look-ahead: the coincidence window,
// the grid's hit tolerance and the settling of its event detector.
std::uint64_t protector_latency(const ProtectConfig& config, double rate_hz,
                                std::uint64_t factor) noexcept {
    const double seconds = (config.coincidence + config.lookahead) + config.hit_tolerance;
    return saturating_add(to_u64_saturating(std::ceil(seconds * rate_hz)),
                          protector_settle_samples * factor);
}

}  // namespace

ProtectConfig protect_config(std::uint8_t level) noexcept {
    constexpr double standard_lookahead_s = 1.0;
    constexpr double extended_lookahead_s = 2.0;
    ProtectConfig config;
    config.lookahead = level == 1 ? standard_lookahead_s : extended_lookahead_s;
    return config;
}

Plan plan(const PostConfig& post, std::uint8_t protection, float rate) noexcept {
    const bool valid = std::isfinite(rate) && rate > 0.0f;
    Plan p{};
    p.factor = rate_factor(rate);
    p.rate_hz = valid ? static_cast<double>(rate) : native_rate_hz;
    const std::uint64_t m = p.factor;
    const std::uint64_t decimator_delay = m > 1 ? decimator_half_taps * m : 0;
    const std::uint64_t protector_term =
        protection != 0 ? protector_latency(protect_config(protection), p.rate_hz, m) : 0;
    p.latency = saturating_add(base_latency_samples * m + decimator_delay, protector_term);
    p.lsar = LsarConfig{ar_order, left_context_samples * m, right_context_samples * m,
                        max_window_samples * m};

    // The ring holds the longest region with the contrast context on both
    // sides, the repair's left context, the latency and a block of headroom.
    constexpr std::uint64_t headroom_samples = 256;
    const std::uint64_t region_span =
        saturating_add(saturating_mul(m, post.max_region), saturating_mul(2 * m, post.contrast_context));
    const std::uint64_t left_context = std::max(p.lsar.left_context, ar_order);
    const std::uint64_t right_context = std::max(p.lsar.right_context, ar_order);
    const std::uint64_t ring_need =
        saturating_add(saturating_add(region_span, left_context + headroom_samples), p.latency);
    p.ring_capacity = ring_need > (std::uint64_t{1} << 63) ? std::numeric_limits<std::uint64_t>::max() : std::bit_ceil(ring_need);
    // One window may be as long as the latency.
    p.max_span = std::max(p.lsar.max_window, p.latency);
    p.window_capacity = saturating_add(p.max_span, left_context + right_context + ar_order);
    // The contrast gate's copy: the region, its context on both sides and the
    // neighbours the curvature needs at both ends.
    p.contrast_capacity = saturating_add(region_span, 4);
    return p;
}

std::uint64_t plan_bytes(const Plan& p) noexcept {
    const auto times = [](std::uint64_t count, std::uint64_t bytes) { return saturating_mul(count, bytes); };
    constexpr std::uint64_t channels = 2;
    // Per channel and slot: the raw float, the working double and the mask byte.
    const std::uint64_t rings = times(times(p.ring_capacity, channels), sizeof(float) + sizeof(double) + 1);
    const std::uint64_t window = times(p.window_capacity, sizeof(double) + 1);
    const std::uint64_t contrast = times(p.contrast_capacity, sizeof(float) + sizeof(double));
    // The solver's band matrix of order + 1 rows, its two vectors and its list
    // of missing samples, each over the longest span and its order.
    const std::uint64_t span = saturating_add(p.max_span, p.lsar.order);
    const std::uint64_t solver = times(span, (p.lsar.order + 1 + 2) * sizeof(double) + sizeof(std::size_t));
    return saturating_add(saturating_add(rings, window), saturating_add(contrast, solver));
}

Plan checked_plan(const PostConfig& post, std::uint8_t protection, float rate) {
    const Plan p = plan(post, protection, rate);
    const std::uint64_t bytes = plan_bytes(p);
    if (bytes > max_plan_bytes) {
        stop_program("Declicker: max_region %llu and contrast_context %llu at %g Hz and protection %u plan "
                     "%llu bytes or more, beyond the %llu bytes an engine may take",
                     static_cast<unsigned long long>(post.max_region),
                     static_cast<unsigned long long>(post.contrast_context), static_cast<double>(rate),
                     static_cast<unsigned>(protection), static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(max_plan_bytes));
    }
    return p;
}

}  // namespace lathe::engine
