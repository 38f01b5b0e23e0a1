#pragma once
// The stereo click-repair engine: stores the input, asks a score source for
// click logits, forms regions from them, optionally lets a percussion
// protector veto them, repairs the accepted regions by autoregressive
// interpolation and hands the signal out again a fixed latency later.
//
// Positions are either input positions (samples since construction or reset)
// or detector indices (after decimation by the factor m: input = index x m).
//
// Sections: rate factor and sizes; Decimator; Channel; Declicker.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lathe/lsar.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "lathe/protect.h"
#include "lathe/rate.h"
#include "lathe/ring.h"

namespace lathe {

namespace engine {

// Fixed part of the latency per unit of decimation, independent of the model.
inline constexpr std::uint64_t base_latency_samples = 1536;
// Extra latency per unit of decimation that the protector needs on top of
// its look-ahead, for its events to settle.
inline constexpr std::uint64_t protector_settle_samples = 2048;
// Order of the autoregressive repair model; windows that start closer than
// this to the stream start are never repaired.
inline constexpr std::uint64_t ar_order = 32;
// Repair contexts and the longest multi-region window, per unit of
// decimation, in input samples: about 21 ms, 11 ms and 10 ms at 48 kHz.
inline constexpr std::uint64_t left_context_samples = 1024;
inline constexpr std::uint64_t right_context_samples = 512;
inline constexpr std::uint64_t max_window_samples = 480;
// Half the decimating filter's length, and so its delay, per unit of decimation.
inline constexpr std::uint64_t decimator_half_taps = 32;
// Closed repair windows that may wait for their right context, per channel.
inline constexpr std::size_t queue_capacity = 64;

// Protector settings for a protection level: level 1 looks 1 s ahead, any
// higher level 2 s.
ProtectConfig protect_config(std::uint8_t level) noexcept;

// Everything construction derives from the model, the level and the rate.
struct Plan {
    std::uint64_t factor;          // m
    double rate_hz;                // working rate: the rate, or 48 kHz if invalid
    std::uint64_t latency;         // L, input samples
    std::uint64_t ring_capacity;   // N, a power of two
    std::uint64_t window_capacity; // W, longest window copy with its contexts
    std::uint64_t contrast_capacity; // K, raw samples around a candidate region
    std::uint64_t max_span;        // longest window the solver accepts
    LsarConfig lsar;               // repair settings
};

Plan plan(const PostConfig& post, std::uint8_t protection, float rate) noexcept;

}  // namespace engine

// Linear-phase low-pass in front of the detector at high rates: a
// Blackman-windowed sinc of 64 x m + 1 taps cutting at 0.45 of the decimated
// rate, evaluated only on the samples the detector keeps.
class Decimator {
public:
    explicit Decimator(std::uint64_t factor);

    // Takes one stereo input sample; returns the filtered pair when the
    // detector is due a sample (input 32 x m + j x m for detector index j).
    std::optional<std::pair<float, float>> push(float left, float right) noexcept;
    void reset() noexcept;

    std::span<const double> taps() const noexcept { return taps_; }
    std::uint64_t factor() const noexcept { return factor_; }
    // Group delay of the filter in input samples.
    std::uint64_t delay() const noexcept { return delay_; }
    // Ring length R per channel: the smallest power of two above 64 x m.
    std::size_t ring_size() const noexcept { return mask_ + 1; }
    std::size_t memory_bytes() const noexcept;

private:
    std::vector<double> taps_;
    std::vector<double> left_;   // 2 x R: each sample at slot and slot + R
    std::vector<double> right_;
    std::uint64_t factor_;
    std::uint64_t delay_;
    std::uint64_t mask_;
    std::uint64_t pos_ = 0;
};

// A half-open range of input positions.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// Closed repair windows waiting for their right context, oldest first.
using WindowQueue = Ring<Range, engine::queue_capacity>;

// Candidate region the hysteresis is growing, in detector indices.
struct OpenRegion {
    std::uint64_t start;
    std::uint64_t end;
    float peak;
};

// Per-channel state: rings, hysteresis, and the regions on their way to repair.
struct Channel {
    Channel(const PostConfig& post, std::uint64_t capacity);

    // Sets the upper threshold and derives the lower one from it.
    void set_threshold(float threshold) noexcept;
    // Detector index before which no region accepted from now on can start
    // (the open region counts only while it can still be accepted).
    std::uint64_t frontier() const noexcept;
    // Padded region [a, b) of an open region, in detector indices.
    DetectorSpan padded(const OpenRegion& r) const noexcept;
    bool acceptable_length(const OpenRegion& r) const noexcept;
    void reset() noexcept;

    std::optional<OpenRegion> open;
    double hi;
    double lo;
    double ext_drop;
    std::uint64_t merge;
    std::uint64_t pre;
    std::uint64_t post;
    std::uint64_t max_region;
    std::uint64_t next = 0;
    std::optional<Range> marked;
    std::optional<Range> window;
    std::vector<float> raw;
    std::vector<double> work;
    std::vector<std::uint8_t> flags;
    WindowQueue queue;
    std::uint64_t settled = 0;
    bool failed = false;
};

class Declicker {
public:
    // Builds the model's detector and the engine around it.
    static Declicker new_with(const Model& model, std::uint8_t protection, float rate);
    // The engine around any score source.
    static Declicker build(const Model& model, std::unique_ptr<ScoreSource> source,
                           std::uint8_t protection, float rate);

    Declicker(Declicker&&) noexcept;
    Declicker& operator=(Declicker&&) noexcept;
    ~Declicker();

    // Repairs left and right in place over the shorter length; each output
    // sample is the input `latency()` samples older.
    void process(std::span<float> left, std::span<float> right) noexcept;
    std::pair<float, float> step(float left, float right) noexcept;
    // Clears the stream state; settings and thresholds stay.
    void reset() noexcept;
    void set_threshold(float threshold) noexcept;

    std::uint64_t latency() const noexcept { return latency_; }
    std::uint64_t regions() const noexcept { return regions_; }
    std::uint64_t repaired() const noexcept { return repaired_; }
    std::uint64_t factor() const noexcept { return factor_; }
    bool has_protector() const noexcept { return protector_ != nullptr; }
    // Bytes held by the buffers of the engine, its solver and its protector;
    // the detector's weights and history are not counted.
    std::size_t memory_bytes() const noexcept;

    // Region bookkeeping, called by the streaming step.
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
    Declicker(const Model& model, std::unique_ptr<ScoreSource> source, std::uint8_t protection,
              const engine::Plan& plan);

    void store(std::uint64_t T, float left, float right) noexcept;
    void on_logits(std::uint64_t k, const StereoLogits& logits) noexcept;
    // Runs one logit through the channel's hysteresis; returns the padded
    // region it accepted and the contrast gate passed, in detector indices.
    std::optional<DetectorSpan> hysteresis(std::size_t c, std::uint64_t n, float x) noexcept;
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

}  // namespace lathe
