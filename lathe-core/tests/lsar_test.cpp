/*
 * Tests the solver that replaces flagged samples with the values that least disturb an
 * autoregressive model of the sound around them. A typical test builds a signal and a mask, lets
 * try_fill estimate the model from the samples on both sides and overwrite the flagged ones, then
 * compares the result with a known signal or a dense reference solution. That reference takes its
 * filter from solver.coeffs(), so it must run after the solver. When try_fill returns false the
 * samples must be unchanged bit for bit. The remaining tests drive the two steps of the estimate,
 * the windowed autocorrelation and the recursion that turns it into a filter, on their own.
 */
#include "lathe/lsar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "alloc_counter.h"

namespace lathe {
namespace {

// Besides the length of the filter, this is the number of samples a window needs before its start
// and after its end, because each prediction error reaches back 32 samples.
constexpr std::size_t order = 32;
// The model is estimated from up to 1024 samples before the window and 512 after it: a window of
// [1200, 1210) reads from 176 and up to 1722.
constexpr LsarConfig engine_config{order, 1024, 512, 480};

// Coloured noise (a resonant two-pole filter) under a tone: a broad but
// shaped spectrum, like music, that keeps the normal equations well posed.
std::vector<double> music_like(std::size_t length, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> x(length);
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
        // The filter's poles have radius sqrt(0.8), about 0.89. Being below 1, it keeps the output
        // from growing without bound.
        const double y = 1.6 * y1 - 0.8 * y2 + noise(rng);
        y2 = y1;
        y1 = y;
        x[t] = y + 0.3 * std::sin(2.0 * std::numbers::pi * 0.013 * static_cast<double>(t));
    }
    return x;
}

std::vector<double> sine(std::size_t length, double cycles_per_sample) {
    std::vector<double> x(length);
    for (std::size_t t = 0; t < length; ++t) {
        x[t] = std::sin(2.0 * std::numbers::pi * cycles_per_sample * static_cast<double>(t));
    }
    return x;
}

// Unlike ==, this treats a NaN as equal to the same NaN and tells 0.0 from -0.0. Sizes are
// compared first so that memcmp stays within both buffers.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Least squares min |A z - b| by Householder QR, independent of the solver's
// banded normal equations.
std::vector<double> dense_least_squares(std::vector<std::vector<double>> a, std::vector<double> b) {
    // Both arguments are copies that the reflections overwrite. There must be at least as many
    // rows as columns, and the columns must be independent, or the divisions by vv and by the
    // diagonal break down.
    const std::size_t rows = a.size();
    const std::size_t cols = a.empty() ? 0 : a[0].size();
    for (std::size_t k = 0; k < cols; ++k) {
        double norm = 0.0;
        for (std::size_t r = k; r < rows; ++r) norm += a[r][k] * a[r][k];
        norm = std::sqrt(norm);
        // Taking the sign opposite to the diagonal makes v[k] a sum of magnitudes, which avoids
        // cancellation. For the column (3, 4) alpha is -5 and v is (8, 4), and the reflection
        // turns the column into (-5, 0).
        const double alpha = a[k][k] > 0.0 ? -norm : norm;
        std::vector<double> v(rows, 0.0);
        for (std::size_t r = k; r < rows; ++r) v[r] = a[r][k];
        v[k] -= alpha;
        double vv = 0.0;
        for (std::size_t r = k; r < rows; ++r) vv += v[r] * v[r];
        // Subtracts twice the projection on v. Applying the same reflection to the remaining
        // columns and to b keeps the residual's length, so the minimiser stays the same. The dot
        // product must be complete before any element changes.
        const auto reflect = [&](auto&& element) {
            double dot = 0.0;
            for (std::size_t r = k; r < rows; ++r) dot += v[r] * element(r);
            for (std::size_t r = k; r < rows; ++r) element(r) -= 2.0 * dot / vv * v[r];
        };
        for (std::size_t c = k; c < cols; ++c)
            reflect([&](std::size_t r) -> double& { return a[r][c]; });
        reflect([&](std::size_t r) -> double& { return b[r]; });
    }
    std::vector<double> z(cols);
    // Back substitution on the triangle, last unknown first. The rows below it hold the residual
    // that no choice of z can reduce. The test comes before the decrement, so the unsigned index
    // stops cleanly after 0.
    for (std::size_t k = cols; k-- > 0;) {
        double acc = b[k];
        for (std::size_t c = k + 1; c < cols; ++c) acc -= a[k][c] * z[c];
        z[k] = acc / a[k][k];
    }
    return z;
}

// The prediction errors over [s, e + p) as a dense system in the flagged
// samples of [s, e + p), with the filter the solver estimated.
std::vector<double> dense_fill(const std::vector<double>& x, const std::vector<std::uint8_t>& mask,
                               std::size_t s, std::size_t e, std::span<const double> a) {
    // Flags before s are not collected, so those samples enter the equations as known values, just
    // as the solver must treat them.
    std::vector<std::size_t> missing;
    for (std::size_t q = s; q < e + order; ++q) {
        if (mask[q] != 0) missing.push_back(q);
    }
    const std::size_t rows = e + order - s;
    std::vector<std::vector<double>> system(rows, std::vector<double>(missing.size(), 0.0));
    std::vector<double> rhs(rows, 0.0);
    // Each row is the prediction error at t, the sum of a[j] * x[t - j]. Terms with a missing
    // sample go into the matrix, and known ones move to the right side with their sign turned. The
    // leading coefficient 1 puts each unknown in its own row t = q, which keeps the columns
    // independent. t - j needs s to be at least the order.
    for (std::size_t t = s; t < e + order; ++t) {
        for (std::size_t j = 0; j <= order; ++j) {
            const std::size_t q = t - j;
            const auto hit = std::find(missing.begin(), missing.end(), q);
            if (hit != missing.end()) {
                system[t - s][static_cast<std::size_t>(hit - missing.begin())] += a[j];
            } else {
                rhs[t - s] -= a[j] * x[q];
            }
        }
    }
    const std::vector<double> z = dense_least_squares(system, rhs);
    std::vector<double> filled = x;
    for (std::size_t i = 0; i < missing.size(); ++i) filled[missing[i]] = z[i];
    return filled;
}

struct Gap {
    std::size_t from, to;  // flagged positions [from, to)
};

struct DenseCase {
    const char* name;
    std::size_t start, end;
    std::vector<Gap> gaps;
    double random_density;  // fraction of [start, end + p) flagged at random on top
};

TEST(LsarSolver, MatchesDenseLeastSquares) {
    // Gaps 20 samples apart share prediction errors and must be solved together, while gaps 60
    // apart are beyond the filter's reach of 32. The window ending at 1120 also repairs flags up
    // to 1152. For the gap from 1095, the five flagged samples before 1100 must keep their values.
    // The longest span is 1580 - 1100 = 480, the maximum given to the solver.
    const std::vector<DenseCase> cases = {
        {"one gap", 1100, 1140, {{1100, 1140}}, 0.0},
        {"two gaps closer than p", 1100, 1160, {{1100, 1110}, {1130, 1160}}, 0.0},
        {"two gaps farther than p", 1100, 1200, {{1100, 1110}, {1170, 1200}}, 0.0},
        {"flags in the p samples after the end", 1100, 1120, {{1100, 1120}, {1125, 1140}}, 0.0},
        {"flag just before start stays known", 1100, 1130, {{1095, 1130}}, 0.0},
        {"random scattered flags", 1100, 1400, {}, 0.3},
        {"longest span, dense random flags", 1100, 1580, {}, 0.7},
    };
    const std::vector<double> original = music_like(2200, 7);
    std::mt19937_64 rng(11);
    for (const DenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> mask(original.size(), 0);
        for (const Gap& g : c.gaps) std::fill(mask.begin() + g.from, mask.begin() + g.to, 1);
        std::bernoulli_distribution flag(c.random_density);
        // Random flags are added to the fixed gaps without clearing them. They also cover the 32
        // samples after the end, which belong to the unknowns.
        for (std::size_t q = c.start; q < c.end + order; ++q) mask[q] |= flag(rng) ? 1 : 0;

        LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
        std::vector<double> x = original;
        ASSERT_TRUE(solver.try_fill(x, mask, c.start, c.end));
        // Takes the original signal, since x has been overwritten by now, and the filter that this
        // very solve estimated.
        const std::vector<double> expected =
            dense_fill(original, mask, c.start, c.end, solver.coeffs());
        // Walks the whole signal, not just the window, so a stray write anywhere would be caught.
        for (std::size_t q = 0; q < x.size(); ++q) {
            ASSERT_NEAR(x[q], expected[q], 1e-9) << "at " << q;
            if (q < c.start || q >= c.end + order || mask[q] == 0) {
                ASSERT_EQ(x[q], original[q]) << "unflagged sample changed at " << q;
            }
        }
    }
}

TEST(LsarSolver, EstimatesTheModelFromBothContexts) {
    struct Case {
        const char* name;
        std::size_t length, start, end;
        std::size_t left_begin, right_end;  // the context segments that count
        bool left_counts, right_counts;
    };
    // The left segment begins at start - 1024, but not before 0, and the right one ends at end +
    // 512, but not past the samples. In the last two cases a segment of exactly 32 samples, such
    // as 1242 - 1210, contributes nothing.
    const std::vector<Case> cases = {
        {"full contexts", 3000, 1200, 1210, 176, 1722, true, true},
        {"left context cut by the start of x", 3000, 700, 710, 0, 1222, true, true},
        {"right context cut by the end of x", 1400, 1200, 1210, 176, 1400, true, true},
        {"left context of the order's length is ignored", 3000, 32, 40, 0, 552, false, true},
        {"right context of the order's length is ignored", 1242, 1200, 1210, 176, 1242, true,
         false},
    };
    const std::vector<double> original = music_like(3000, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(original.begin(), original.begin() + c.length);
        std::vector<std::uint8_t> mask(x.size(), 0);
        std::fill(mask.begin() + c.start, mask.begin() + c.end, 1);
        LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
        ASSERT_TRUE(solver.try_fill(x, mask, c.start, c.end));

        std::vector<double> r(order + 1, 0.0), a(order + 1), scratch;
        // Reads from the untouched original, so the filled samples cannot leak into the expected
        // model.
        const std::span<const double> all(original);
        // Both contexts add into the same r, left before right. The coefficients are compared
        // exactly, and another order of additions could round differently.
        if (c.left_counts)
            lsar::add_windowed_autocorr(all.subspan(c.left_begin, c.start - c.left_begin), r,
                                        scratch);
        if (c.right_counts)
            lsar::add_windowed_autocorr(all.subspan(c.end, c.right_end - c.end), r, scratch);
        std::vector<double> previous(order + 1);
        ASSERT_TRUE(lsar::ar_from_autocorr(r, a, previous));
        EXPECT_TRUE(std::equal(a.begin(), a.end(), solver.coeffs().begin()));
    }
}

// A few steady tones: what an order-32 model predicts almost perfectly.
std::vector<double> chord(std::size_t length) {
    // A steady tone follows from its last two samples, so three tones need 6 of the 32
    // coefficients. Dividing by 3 keeps the sum within 1.
    std::vector<double> x(length, 0.0);
    for (const double frequency : {0.01, 0.023, 0.041}) {
        const std::vector<double> tone = sine(length, frequency);
        for (std::size_t t = 0; t < length; ++t) x[t] += tone[t] / 3.0;
    }
    return x;
}

// A tone that swells to its loudest crest at sample 2025 and fades again.
std::vector<double> swell(std::size_t length) {
    std::vector<double> x = sine(length, 0.01);
    for (std::size_t t = 0; t < length; ++t) {
        // At 0.01 cycles per sample, position 2025 is 20.25 cycles in, a positive crest. The gain
        // there is 1.5 and falls to about 1.18 at 300 samples away.
        const double from_crest = (static_cast<double>(t) - 2025.0) / 300.0;
        x[t] *= 1.0 + 0.5 * std::exp(-from_crest * from_crest);
    }
    return x;
}

TEST(LsarSolver, RestoresTonesUnderAClick) {
    struct Case {
        const char* name;
        std::vector<double> clean;
        std::size_t start, end;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"one flagged sample inside a long sine", sine(4096, 0.01), 2000, 2001, 1e-9},
        {"sixteen flagged samples inside a chord", chord(4096), 2000, 2016, 1e-5},
        // Restored a little above every sample around it.
        {"the loudest crest of a swelling tone", swell(4096), 2025, 2026, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.clean;
        std::vector<std::uint8_t> mask(x.size(), 0);
        for (std::size_t q = c.start; q < c.end; ++q) {
            // The click alternates in sign at 0.8, far from the clean value, so a sample left
            // unrepaired fails the tolerance by a wide margin.
            x[q] += (q % 2 == 0) ? 0.8 : -0.8;
            mask[q] = 1;
        }
        LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
        ASSERT_TRUE(solver.try_fill(x, mask, c.start, c.end));
        for (std::size_t q = c.start; q < c.end; ++q)
            EXPECT_NEAR(x[q], c.clean[q], c.tolerance) << q;
    }
}

// A region that ends inside a ringing click leaves the click's last cycles in
// the right context: the least-squares fill then swings far past everything
// around it, and the window is better left as it was.
TEST(LsarSolver, RefusesAFillFarLouderThanItsSurroundings) {
    // The click holds full level for 10 samples, then rings for 40 more, fading by a factor of e
    // every 3 samples while it completes a cycle every 5.
    constexpr std::size_t click_at = 2000, width = 10, ringing = 40;
    const std::vector<double> clean = music_like(4096, 2);
    std::vector<double> x = clean;
    for (std::size_t i = 0; i < width + ringing; ++i) {
        const double decay = i < width ? 1.0 : std::exp(-static_cast<double>(i - width) / 3.0);
        x[click_at + i] += decay * std::cos(2.0 * std::numbers::pi * 0.2 * static_cast<double>(i));
    }
    const std::vector<double> defective = x;
    const auto error = [&](const std::vector<double>& y) {
        double sum = 0.0;
        for (std::size_t q = click_at - 48; q < click_at + width + ringing + 48; ++q)
            sum += (y[q] - clean[q]) * (y[q] - clean[q]);
        return sum;
    };
    const auto loudest = [](const std::vector<double>& y, std::size_t from, std::size_t to) {
        double peak = 0.0;
        for (std::size_t q = from; q < to; ++q) peak = std::max(peak, std::abs(y[q]));
        return peak;
    };
    // The flags cover 1996 to 2007. The click's last two full-level samples, 2008 and 2009, and
    // its ringing therefore count as known and pull the fill towards them.
    const std::size_t from = click_at - 4, inside = click_at + 8;
    std::vector<std::uint8_t> mask(x.size(), 0);
    std::fill(mask.begin() + from, mask.begin() + inside, 1);

    LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
    EXPECT_FALSE(solver.try_fill(x, mask, from, inside));
    EXPECT_TRUE(same_bits(x, defective));
    // The model is available even though the fill was refused, which lets the dense reference
    // rebuild the fill that the solver turned down.
    const std::vector<double> runaway = dense_fill(x, mask, from, inside, solver.coeffs());
    // The flagged stretch of the rebuilt fill must exceed 1.25 times the loudest sample of the
    // damaged signal over both contexts and the gap. The swelling crest in the test above goes
    // just slightly past its neighbours and has to be accepted.
    EXPECT_GT(loudest(runaway, from, inside), 1.25 * loudest(x, from - 1024, inside + 512));
    EXPECT_GT(error(runaway), error(defective));
}

struct RejectCase {
    const char* name;
    std::size_t length, mask_length, start, end;
    bool accepted;
};

TEST(LsarSolver, ChecksTheWindowBeforeTouchingSamples) {
    constexpr std::size_t max_span = 100;
    // The limits follow from the order of 32 and the 400 samples: start must be at least 32, and
    // end + 32 may reach 400, so 368 is accepted and 369 is not. The span may equal max_span but
    // not pass it.
    const std::vector<RejectCase> cases = {
        {"start below the order", 400, 400, 31, 40, false},
        {"start at the order", 400, 400, 32, 40, true},
        {"end before start", 400, 400, 100, 99, false},
        {"end plus order past the samples", 400, 400, 300, 369, false},
        {"end plus order at the last sample", 400, 400, 300, 368, true},
        {"end beyond the samples", 400, 400, 300, 401, false},
        {"mask shorter than the samples", 400, 399, 100, 110, false},
        {"span at the maximum", 400, 400, 100, 100 + max_span, true},
        {"span one past the maximum", 400, 400, 100, 101 + max_span, false},
    };
    const std::vector<double> original = music_like(400, 5);
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(original.begin(), original.begin() + c.length);
        const std::vector<double> before = x;
        // With each sample flagged, a write made before the checks finish would change x and show
        // up in the comparison.
        std::vector<std::uint8_t> mask(c.mask_length, 1);
        LsarSolver solver = LsarSolver::with_max_span(engine_config, max_span);
        EXPECT_EQ(solver.try_fill(x, mask, c.start, c.end), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(same_bits(x, before));
        }
    }
}

TEST(LsarSolver, WindowWithoutFlagsIsLeftAlone) {
    std::vector<double> x = music_like(2000, 9);
    const std::vector<double> before = x;
    std::vector<std::uint8_t> mask(x.size(), 0);
    // The unknowns would lie in [1100, 1182), so these two flags sit just outside on either side.
    // Having nothing to repair counts as success.
    mask[1099] = 1;  // before the window: known by definition
    mask[1200] = 1;  // past end + p
    LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
    EXPECT_TRUE(solver.try_fill(x, mask, 1100, 1150));
    EXPECT_TRUE(same_bits(x, before));
}

TEST(LsarSolver, ContextWithoutShapeFillsZeros) {
    struct Case {
        const char* name;
        std::vector<double> x;
        std::size_t start, end;
    };
    // Leaves sound in 300 to 319 alone, so filling that gap with zeros is a visible change between
    // two silent contexts.
    std::vector<double> silent = music_like(600, 2);
    std::fill(silent.begin(), silent.begin() + 300, 0.0);
    std::fill(silent.begin() + 320, silent.end(), 0.0);
    const std::vector<Case> cases = {
        // 32 samples on each side: too short to carry a lag-32 correlation.
        {"contexts of the order's length", music_like(32 + 8 + 32, 4), 32, 40},
        {"silent contexts", silent, 300, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.x;
        std::vector<std::uint8_t> mask(x.size(), 0);
        std::fill(mask.begin() + c.start, mask.begin() + c.end, 1);
        LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
        ASSERT_TRUE(solver.try_fill(x, mask, c.start, c.end));
        // With the identity filter the prediction error at t is the sample itself, so the
        // least-squares answer for each missing sample is exactly 0.
        std::vector<double> identity(order + 1, 0.0);
        identity[0] = 1.0;
        EXPECT_TRUE(std::equal(identity.begin(), identity.end(), solver.coeffs().begin()));
        for (std::size_t q = c.start; q < c.end; ++q) EXPECT_EQ(x[q], 0.0);
    }
}

TEST(LsarSolver, NonFiniteHistoryFailsWithoutChangingSamples) {
    std::vector<double> x = music_like(2000, 6);
    // The NaN lies 10 samples before the window, inside both the left context and the reach of the
    // filter. The comparison below has to be by bits, since a NaN never equals itself.
    x[1090] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> before = x;
    std::vector<std::uint8_t> mask(x.size(), 0);
    std::fill(mask.begin() + 1100, mask.begin() + 1110, 1);
    LsarSolver solver = LsarSolver::with_max_span(engine_config, 480);
    EXPECT_FALSE(solver.try_fill(x, mask, 1100, 1110));
    EXPECT_TRUE(same_bits(x, before));
}

TEST(LsarSolver, FillingTheLongestGapAllocatesNothing) {
    constexpr std::size_t max_span = 1536;
    std::vector<double> x = music_like(1024 + max_span + 512, 8);
    std::vector<std::uint8_t> mask(x.size(), 0);
    // Also flags the 32 samples after the end, which gives the largest possible number of
    // unknowns: 1536 + 32 = 1568. The band alone then takes 33 * 1568 * 8 = 413,952 bytes.
    std::fill(mask.begin() + 1024, mask.begin() + 1024 + max_span + order, 1);
    LsarSolver solver = LsarSolver::with_max_span(engine_config, max_span);
    // The band of (p + 1) x (S + p) values dominates what is held.
    EXPECT_GE(solver.memory_bytes(), (order + 1) * (max_span + order) * sizeof(double));
    // Counting begins after the solver is built, so its working memory has to be reserved for the
    // longest span up front.
    test::AllocationScope scope;
    EXPECT_TRUE(solver.try_fill(x, mask, 1024, 1024 + max_span));
    EXPECT_EQ(scope.count(), 0u);
}

TEST(LsarArFromAutocorr, RecoversAFirstOrderProcess) {
    constexpr double rho = 0.9;
    std::vector<double> r(5);
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = std::pow(rho, static_cast<double>(k));
    std::vector<double> a(5), scratch(5);
    ASSERT_TRUE(lsar::ar_from_autocorr(r, a, scratch));
    const std::vector<double> expected = {1.0, -rho, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], expected[k], 1e-5) << k;
}

TEST(LsarArFromAutocorr, FailsToTheIdentityFilter) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases = {
        {0.0, 0.0, 0.0},    // silence
        {1e-20, 0.0, 0.0},  // at the silence floor
        {nan, 0.0, 0.0},   {inf, 0.0, 0.0},
        {1.0, 2.0, 0.0},  // not an autocorrelation: the error energy turns negative
        {1.0, nan, 0.0},  // non-finite coefficient
    };
    for (const auto& r : cases) {
        // Prefilled with 7 to show that a failure overwrites the whole output with the identity
        // filter. For {1, 2, 0} the first step leaves an error energy of 1 - 2 * 2 = -3.
        std::vector<double> a(3, 7.0), scratch(3);
        EXPECT_FALSE(lsar::ar_from_autocorr(r, a, scratch)) << r[0] << " " << r[1];
        EXPECT_EQ(a, (std::vector<double>{1.0, 0.0, 0.0}));
    }
}

TEST(LsarWindowedAutocorr, HannWeightsOfFiveSamples) {
    const double weights[] = {0.0, 0.5, 1.0, 0.5, 0.0};
    std::vector<double> scratch;
    // A single impulse isolates one weight. Lag 0 multiplies the windowed sample by itself, so the
    // weight appears squared: 0.25 for the second sample.
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<double> impulse(5, 0.0);
        impulse[i] = 1.0;
        std::vector<double> r(3, 0.0);
        lsar::add_windowed_autocorr(impulse, r, scratch);
        EXPECT_DOUBLE_EQ(r[0], weights[i] * weights[i]) << i;
    }
}

TEST(LsarWindowedAutocorr, EveryLagSumsInAscendingOrder) {
    const std::vector<double> samples = music_like(200, 13);
    std::vector<double> scratch;
    for (const std::size_t length : {2, 5, 8, 9, 10, 33, 40, 200}) {
        SCOPED_TRACE(length);
        const std::span<const double> segment(samples.data(), length);
        // Starts from 0.5 rather than 0 to show that results are added to what r holds and that
        // lags not shorter than the segment keep their value.
        std::vector<double> expected(order + 1, 0.5), r(order + 1, 0.5);
        std::vector<double> y(segment.begin(), segment.end());
        for (std::size_t i = 0; i < length; ++i) {
            // The Hann weight written around the segment's centre. For length 5 and i = 1 the
            // cosine is that of -pi / 2, which gives 0.5. The divisor length - 1 rules out a
            // single sample, so the lengths start at 2.
            y[i] *=
                0.5 +
                0.5 * std::cos(std::numbers::pi *
                               (2.0 * static_cast<double>(i) + 1.0 - static_cast<double>(length)) /
                               static_cast<double>(length - 1));
        }
        for (std::size_t lag = 0; lag < std::min(order + 1, length); ++lag) {
            // Negative zero is the start value that leaves any first product unchanged, including
            // -0.0, which a start from 0.0 would turn into 0.0. The sum is completed before it
            // joins expected, because adding product by product onto 0.5 would round differently.
            double sum = -0.0;
            for (std::size_t i = 0; i + lag < length; ++i) sum += y[i] * y[i + lag];
            expected[lag] += sum;
        }
        lsar::add_windowed_autocorr(segment, r, scratch);
        EXPECT_TRUE(same_bits(r, expected));
    }
}

TEST(LsarWindowedAutocorr, AddsUnnormalisedLagsUpToTheSegment) {
    std::vector<double> scratch;
    std::vector<double> r = {1.0, 1.0, 1.0, 1.0, 1.0};
    // Windowed (0, 0.5 * 2, 1 * 2, 0.5 * 2, 0) = (0, 1, 2, 1, 0).
    lsar::add_windowed_autocorr(std::vector<double>(5, 2.0), r, scratch);
    // From (0, 1, 2, 1, 0) lag 0 gives 1 + 4 + 1 = 6, lag 1 gives 2 + 2 = 4 and lag 2 gives 1,
    // with no division by the length. Lags 3 and 4 pair each sample with a zero and add nothing.
    EXPECT_EQ(r, (std::vector<double>{1.0 + 6.0, 1.0 + 4.0, 1.0 + 1.0, 1.0, 1.0}));

    std::vector<double> single = {0.0, 0.0};
    lsar::add_windowed_autocorr(std::vector<double>{3.0}, single, scratch);
    EXPECT_EQ(single, (std::vector<double>{9.0, 0.0}));  // one sample is not windowed
}

}  // namespace
}  // namespace lathe
