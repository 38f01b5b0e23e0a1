#include "lathe/lsar.h"
#include "lathe/invariant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace lathe {
namespace {

// Lifting the zero-lag term a little keeps the recursion stable on contexts
// that are nearly perfectly predictable (pure tones).
constexpr double diagonal_lift = 1.000001;
// Below this energy the context is silence and carries no spectral shape.
constexpr double silent_energy = 1e-20;

void reset_to_identity(std::span<double> coeffs) noexcept {
    std::fill(coeffs.begin(), coeffs.end(), 0.0);
    coeffs[0] = 1.0;
}

// Symmetric Hann weight of sample i in a segment of `length` > 1 samples:
// zero at both ends, so the segment's edges add no leakage of an abrupt cut.
double hann_weight(std::size_t i, std::size_t length) noexcept {
    const double phase = static_cast<double>(2 * i + 1) - static_cast<double>(length);
    return 0.5 + 0.5 * std::cos(std::numbers::pi * phase / static_cast<double>(length - 1));
}

std::vector<double> hann_window(std::size_t length) {
    std::vector<double> window(length, 1.0);
    if (length > 1) {
        for (std::size_t i = 0; i < length; ++i) window[i] = hann_weight(i, length);
    }
    return window;
}

// autocorr[lag] += the sum of y[i] y[i + lag] over ascending i, from -0.0.
// Several lags run side by side so that their independent sums overlap in
// the pipeline; each lag keeps its own ascending order, so the bits are those
// of one lag at a time.
void add_lagged_products(std::span<const double> y, std::span<double> autocorr) noexcept {
    constexpr std::size_t lag_block = 8;
    const std::size_t n = y.size();
    const std::size_t lag_count = std::min(autocorr.size(), n);
    const auto finish = [&](double sum, std::size_t lag, std::size_t from) {
        for (std::size_t i = from; i + lag < n; ++i) sum += y[i] * y[i + lag];
        autocorr[lag] += sum;
    };
    std::size_t lag = 0;
    for (; lag + lag_block <= lag_count; lag += lag_block) {
        std::array<double, lag_block> sums;
        sums.fill(-0.0);
        const std::size_t shared = n - (lag + lag_block - 1);  // every lag of the block in range
        for (std::size_t i = 0; i < shared; ++i) {
#pragma GCC unroll 8
            for (std::size_t l = 0; l < lag_block; ++l) sums[l] += y[i] * y[i + lag + l];
        }
        for (std::size_t l = 0; l < lag_block; ++l) finish(sums[l], lag + l, shared);
    }
    for (; lag < lag_count; ++lag) finish(-0.0, lag, 0);
}

// `window` is empty (computed here) or holds the segment's Hann weights.
void add_windowed_autocorr_with(std::span<const double> segment, std::span<const double> window,
                                std::span<double> autocorr, std::vector<double>& scratch) noexcept {
    const std::size_t length = segment.size();
    if (length == 0 || autocorr.empty()) return;
    scratch.assign(segment.begin(), segment.end());
    if (length > 1) {
        for (std::size_t i = 0; i < length; ++i) {
            scratch[i] *= window.empty() ? hann_weight(i, length) : window[i];
        }
    }
    add_lagged_products(scratch, autocorr);
}

}  // namespace

namespace lsar {

bool ar_from_autocorr(std::span<const double> autocorr, std::span<double> coeffs,
                      std::span<double> scratch) noexcept {
    if (autocorr.empty() || coeffs.size() != autocorr.size() || scratch.size() < autocorr.size()) {
        stop_program("lathe::lsar: autocorrelation, coefficients and scratch differ in length");
    }
    const std::size_t order = autocorr.size() - 1;
    reset_to_identity(coeffs);
    const double r0 = autocorr[0];
    if (!(r0 > silent_energy) || !std::isfinite(r0)) return false;

    double err = r0 * diagonal_lift;
    for (std::size_t i = 1; i <= order; ++i) {
        if (!(err > 0.0) || !std::isfinite(err)) {
            reset_to_identity(coeffs);
            return false;
        }
        double acc = 0.0;
        for (std::size_t j = 1; j < i; ++j) acc += coeffs[j] * autocorr[i - j];
        const double reflection = -(autocorr[i] + acc) / err;
        std::copy_n(coeffs.begin(), i, scratch.begin());
        for (std::size_t j = 1; j < i; ++j) coeffs[j] = scratch[j] + reflection * scratch[i - j];
        coeffs[i] = reflection;
        err = err * (1.0 - reflection * reflection);
    }
    if (!std::all_of(coeffs.begin(), coeffs.end(), [](double a) { return std::isfinite(a); })) {
        reset_to_identity(coeffs);
        return false;
    }
    return true;
}

void add_windowed_autocorr(std::span<const double> segment, std::span<double> autocorr,
                           std::vector<double>& scratch) noexcept {
    add_windowed_autocorr_with(segment, {}, autocorr, scratch);
}

}  // namespace lsar

LsarSolver::LsarSolver(const LsarConfig& config, std::uint64_t max_span)
    : order_(config.order),
      left_context_(config.left_context),
      right_context_(config.right_context),
      max_window_(config.max_window),
      max_span_(max_span),
      coeffs_(config.order + 1, 0.0),
      autocorr_(config.order + 1, 0.0),
      previous_(config.order + 1, 0.0),
      left_window_(hann_window(config.left_context)),
      right_window_(hann_window(config.right_context)),
      overlap_(config.order + 1, 0.0),
      band_((config.order + 1) * (max_span + config.order), 0.0),
      rhs_(max_span + config.order, 0.0),
      known_(max_span + config.order, 0.0) {
    segment_.reserve(std::max<std::uint64_t>({config.left_context, config.right_context, 1}));
    missing_.reserve(max_span + config.order);
}

LsarSolver LsarSolver::with_max_span(const LsarConfig& config, std::uint64_t max_span) {
    return LsarSolver(config, max_span);
}

std::size_t LsarSolver::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(LsarSolver) + missing_.capacity() * sizeof(std::size_t);
    for (const std::vector<double>* v : {&coeffs_, &autocorr_, &previous_, &segment_, &left_window_,
                                         &right_window_, &overlap_, &band_, &rhs_, &known_}) {
        bytes += v->capacity() * sizeof(double);
    }
    return bytes;
}

bool LsarSolver::try_fill(std::span<double> x, std::span<const std::uint8_t> mask,
                          std::size_t start, std::size_t end) noexcept {
    const std::size_t n = x.size();
    if (start < order_ || end < start || end > n || n - end < order_ || mask.size() < n ||
        end - start > max_span_) {
        return false;
    }
    estimate_model(x, start, end);
    collect_missing(mask, start, end);
    if (missing_.empty()) return true;
    form_known_errors(x, mask, start, end);
    form_normal_equations(start, end);
    if (!factor_band()) return false;
    substitute();
    const std::size_t count = missing_.size();
    if (!std::all_of(rhs_.begin(), rhs_.begin() + count,
                     [](double z) { return std::isfinite(z); })) {
        return false;
    }
    if (runs_away(x, start, end)) return false;
    for (std::size_t j = 0; j < count; ++j) x[missing_[j]] = rhs_[j];
    return true;
}

// A fill well louder than every sample of its context and of the gap it
// replaces is the model running away: when a region ends inside a click, the
// click's tail stands in the right context, and the fill has been seen to
// swing past full scale over music at a third of it. Left as it is, the window
// keeps no more error than the defect brought. The margin lets a fill restore
// a crest of the music that the defect hid, a little above its surroundings.
constexpr double runaway_margin = 1.25;

bool LsarSolver::runs_away(std::span<const double> x, std::size_t start,
                           std::size_t end) const noexcept {
    const auto [from, to] = context_around(x.size(), start, end);
    double loudest = 0.0;
    for (std::size_t q = from; q < to; ++q) loudest = std::max(loudest, std::abs(x[q]));
    const double bound = runaway_margin * loudest;
    return std::any_of(rhs_.begin(), rhs_.begin() + missing_.size(),
                       [bound](double z) { return std::abs(z) > bound; });
}

std::pair<std::size_t, std::size_t> LsarSolver::context_around(std::size_t length, std::size_t start,
                                                              std::size_t end) const noexcept {
    return {start > left_context_ ? start - left_context_ : 0,
            end + std::min<std::size_t>(right_context_, length - end)};
}

void LsarSolver::estimate_model(std::span<const double> x, std::size_t start,
                                std::size_t end) noexcept {
    std::fill(autocorr_.begin(), autocorr_.end(), 0.0);
    const auto [left_begin, right_end] = context_around(x.size(), start, end);
    // A segment no longer than the order cannot show a lag-p correlation.
    // Full-length contexts, the usual case, take their window from the cache.
    const auto add_context = [&](std::span<const double> context,
                                 std::span<const double> full_window) {
        if (context.size() <= order_) return;
        const bool full = context.size() == full_window.size();
        add_windowed_autocorr_with(context, full ? full_window : std::span<const double>{},
                                   autocorr_, segment_);
    };
    add_context(x.subspan(left_begin, start - left_begin), left_window_);
    add_context(x.subspan(end, right_end - end), right_window_);
    // On failure (silent context) the filter stays (1, 0, ..., 0), which fills
    // the gap with zeros: the quietest guess.
    static_cast<void>(lsar::ar_from_autocorr(autocorr_, coeffs_, previous_));
}

void LsarSolver::collect_missing(std::span<const std::uint8_t> mask, std::size_t start,
                                 std::size_t end) noexcept {
    missing_.clear();
    for (std::size_t q = start; q < end + order_; ++q) {
        if (mask[q] != 0) missing_.push_back(q);
    }
}

void LsarSolver::form_known_errors(std::span<const double> x, std::span<const std::uint8_t> mask,
                                   std::size_t start, std::size_t end) noexcept {
    // The order samples before start count as known, flagged or not: the
    // solver only reshapes the gap, never the history it continues from.
    for (std::size_t t = start; t < end + order_; ++t) {
        double acc = 0.0;
        for (std::size_t lag = order_ + 1; lag-- > 0;) {
            const std::size_t q = t - lag;
            if (q < start || mask[q] == 0) acc += coeffs_[lag] * x[q];
        }
        known_[t - start] = acc;
    }
}

double LsarSolver::filter_overlap(std::size_t distance, std::size_t terms) const noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i <= terms; ++i) sum += coeffs_[i] * coeffs_[i + distance];
    return sum;
}

void LsarSolver::form_normal_equations(std::size_t start, std::size_t end) noexcept {
    const std::size_t width = order_ + 1;
    const std::size_t last_error = end + order_ - 1;
    const std::size_t count = missing_.size();
    // Away from the window's end every entry sums the whole filter overlap at
    // its distance: computed once, the same terms in the same order.
    for (std::size_t d = 0; d <= order_; ++d) overlap_[d] = filter_overlap(d, order_ - d);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t u = missing_[j];
        const std::size_t tail = last_error - u;  // errors after u's own one
        double* row = &band_[width * j];
        for (std::size_t k = 0; k <= order_; ++k) {
            const std::size_t distance = k <= j ? u - missing_[j - k] : width;
            double entry = 0.0;
            if (distance <= order_) {
                const std::size_t terms = order_ - distance;
                entry = tail >= terms ? overlap_[distance] : filter_overlap(distance, tail);
            }
            row[k] = entry;
        }
        double projection = 0.0;
        const std::size_t terms = std::min<std::size_t>(order_, tail);
        for (std::size_t i = 0; i <= terms; ++i) projection += coeffs_[i] * known_[u + i - start];
        rhs_[j] = -projection;
    }
}

bool LsarSolver::factor_band() noexcept {
    const std::size_t width = order_ + 1;
    const std::size_t count = missing_.size();
    for (std::size_t k = 0; k < count; ++k) {
        double* row = &band_[width * k];
        const std::size_t first = k > order_ ? k - order_ : 0;
        for (std::size_t l = first; l <= k; ++l) {
            const double* other = &band_[width * l];
            double shared = 0.0;
            for (std::size_t m = first; m < l; ++m) shared += row[k - m] * other[l - m];
            const double value = row[k - l] - shared;
            if (l < k) {
                row[k - l] = value / other[0];
            } else {
                if (!(value > 0.0) || !std::isfinite(value)) return false;
                row[0] = std::sqrt(value);
            }
        }
    }
    return true;
}

void LsarSolver::substitute() noexcept {
    const std::size_t width = order_ + 1;
    const std::size_t count = missing_.size();
    for (std::size_t k = 0; k < count; ++k) {
        const double* row = &band_[width * k];
        const std::size_t first = k > order_ ? k - order_ : 0;
        double acc = 0.0;
        for (std::size_t m = first; m < k; ++m) acc += row[k - m] * rhs_[m];
        rhs_[k] = (rhs_[k] - acc) / row[0];
    }
    for (std::size_t k = count; k-- > 0;) {
        const std::size_t last = std::min(k + order_, count - 1);
        double acc = 0.0;
        for (std::size_t r = k + 1; r <= last; ++r) acc += band_[width * r + (r - k)] * rhs_[r];
        rhs_[k] = (rhs_[k] - acc) / band_[width * k];
    }
}

}  // namespace lathe
