#pragma once
// Least-squares autoregressive gap repair: an all-pole model is estimated from
// the context on both sides of a gap, and the missing samples are chosen so that
// the model's prediction error over the gap and its edges is as small as
// possible. All storage is taken when the solver is built, for the longest gap
// it will ever fill, so filling allocates nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lathe {

// Repair settings that the engine fixes when it is built.
struct LsarConfig {
    std::uint64_t order = 0;          // p, order of the autoregressive model
    std::uint64_t left_context = 0;   // samples before a gap used for the model
    std::uint64_t right_context = 0;  // samples after a gap used for the model
    std::uint64_t max_window = 0;     // longest repair window the engine builds (0: unlimited)
};

class LsarSolver {
public:
    // Storage for gaps (end - start) of up to `max_span` samples.
    static LsarSolver with_max_span(const LsarConfig& config, std::uint64_t max_span);

    // Replaces the flagged samples (mask 1) of x in [start, end + order) by the
    // least-squares interpolation and returns true. Returns false, with x
    // unchanged, when the window is rejected (start < order, end < start,
    // end + order beyond x, mask shorter than x, end - start > max_span), the
    // system cannot be solved, or its solution runs well louder than every
    // sample of the context and the gap. The order samples before start count as known.
    bool try_fill(std::span<double> x, std::span<const std::uint8_t> mask, std::size_t start,
                  std::size_t end) noexcept;

    std::uint64_t order() const noexcept { return order_; }
    std::uint64_t left_context() const noexcept { return left_context_; }
    std::uint64_t right_context() const noexcept { return right_context_; }
    std::uint64_t max_window() const noexcept { return max_window_; }
    std::uint64_t max_span() const noexcept { return max_span_; }
    // The prediction-error filter a0 = 1, a1 ... ap of the last fill.
    std::span<const double> coeffs() const noexcept { return coeffs_; }
    // Bytes held by the solver, its own record included.
    std::size_t memory_bytes() const noexcept;

private:
    LsarSolver(const LsarConfig& config, std::uint64_t max_span);

    // [first, last): the left context, the gap and the right context of the
    // model, within x's length.
    std::pair<std::size_t, std::size_t> context_around(std::size_t length, std::size_t start,
                                                       std::size_t end) const noexcept;
    void estimate_model(std::span<const double> x, std::size_t start, std::size_t end) noexcept;
    void collect_missing(std::span<const std::uint8_t> mask, std::size_t start,
                         std::size_t end) noexcept;
    void form_known_errors(std::span<const double> x, std::span<const std::uint8_t> mask,
                           std::size_t start, std::size_t end) noexcept;
    void form_normal_equations(std::size_t start, std::size_t end) noexcept;
    double filter_overlap(std::size_t distance, std::size_t terms) const noexcept;
    bool factor_band() noexcept;
    bool runs_away(std::span<const double> x, std::size_t start, std::size_t end) const noexcept;
    void substitute() noexcept;

    std::uint64_t order_;
    std::uint64_t left_context_;
    std::uint64_t right_context_;
    std::uint64_t max_window_;
    std::uint64_t max_span_;
    std::vector<double> coeffs_;        // p + 1
    std::vector<double> autocorr_;      // p + 1
    std::vector<double> previous_;      // p + 1, Levinson-Durbin scratch
    std::vector<double> segment_;       // one windowed context segment
    std::vector<double> left_window_;   // Hann weights of a full left context
    std::vector<double> right_window_;  // Hann weights of a full right context
    std::vector<double> overlap_;       // p + 1: sums of a(i) a(i + d) over the whole filter
    std::vector<std::size_t> missing_;  // positions to solve, ascending
    std::vector<double> band_;          // (p + 1) per missing sample: matrix, then its factor
    std::vector<double> rhs_;           // right-hand side, then the solution
    std::vector<double> known_;         // known part of each prediction error
};

namespace lsar {

// Levinson-Durbin: the prediction-error filter (coeffs[0] = 1) of order
// autocorr.size() - 1 from the autocorrelation r0 ... rp. `coeffs` and
// `scratch` hold as many values as `autocorr`. On failure (silent or
// non-finite input, an unstable recursion) coeffs is (1, 0, ..., 0) and the
// result is false.
bool ar_from_autocorr(std::span<const double> autocorr, std::span<double> coeffs,
                      std::span<double> scratch) noexcept;

// Adds the autocorrelation at lags 0 ... autocorr.size() - 1 of the
// Hann-windowed segment to `autocorr`, unnormalised, so that longer segments
// weigh more. `scratch` receives the windowed segment; its capacity is reused.
void add_windowed_autocorr(std::span<const double> segment, std::span<double> autocorr,
                           std::vector<double>& scratch) noexcept;

}  // namespace lsar
}  // namespace lathe
