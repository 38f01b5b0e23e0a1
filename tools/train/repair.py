"""The engine's gap repair in numpy, to tell which defects are worth repairing.

`fill` replaces a gap the way the engine's least-squares autoregressive repair
does: an all-pole model of order 32 from the Hann-windowed autocorrelation of
up to 1024 samples before the gap and 512 after it, then the gap's samples that
minimise the model's prediction error over the gap and its edges, unless they
run well louder than everything around them. `gain` compares a defect's error
around it (the defect +- 48 samples against the clean signal) before and after
such a repair of its labelled span: quiet defects in busy music come out worse,
however well they are found, and a detector that fires on them does harm.
"""
import numpy as np
import scipy.linalg

ORDER = 32
LEFT_CONTEXT = 1024
RIGHT_CONTEXT = 512
REGION_MARGIN = 48
RUNAWAY_MARGIN = 1.25


def _autocorr(segment, order):
    n = len(segment)
    if n <= order:
        return np.zeros(order + 1)
    w = 0.5 + 0.5 * np.cos(np.pi * (2 * np.arange(n) + 1 - n) / (n - 1))
    y = segment * w
    return np.array([np.dot(y[:n - k], y[k:]) for k in range(order + 1)])


def ar_coefficients(x, start, end, order=ORDER):
    """Prediction-error filter (1, a1 .. ap) from the context around [start, end)."""
    r = (_autocorr(x[max(0, start - LEFT_CONTEXT):start], order)
         + _autocorr(x[end:end + RIGHT_CONTEXT], order))
    if not np.isfinite(r[0]) or r[0] <= 1e-20:
        return np.r_[1.0, np.zeros(order)]
    column = r[:order].copy()
    column[0] *= 1.000001
    try:
        a = scipy.linalg.solve_toeplitz(column, -r[1:order + 1])
    except np.linalg.LinAlgError:
        return np.r_[1.0, np.zeros(order)]
    return np.r_[1.0, a] if np.all(np.isfinite(a)) else np.r_[1.0, np.zeros(order)]


def fill(x, start, end, order=ORDER):
    """`x` (float64, copied) with [start, end) replaced by the interpolation; None
    when the gap lies too close to either end of `x`."""
    if start < order or end + order > len(x) or end <= start:
        return None
    a = ar_coefficients(x, start, end, order)
    n = end - start
    rows = n + order
    # Row i is the prediction error at t = start + i, sum_k a_k x[t - k], over
    # the window x[start - p .. end + p); its columns p .. p + n are unknown.
    window = x[start - order:end + order].astype(np.float64)
    operator = np.zeros((rows, n + 2 * order))
    for k in range(order + 1):
        operator[np.arange(rows), np.arange(rows) + order - k] = a[k]
    matrix = operator[:, order:order + n]
    known = operator[:, :order] @ window[:order] + operator[:, order + n:] @ window[order + n:]
    solution, *_ = np.linalg.lstsq(matrix, -known, rcond=None)
    out = x.astype(np.float64).copy()
    # The engine leaves a window alone when its fill runs well louder than
    # every sample of the context and the gap.
    loudest = np.max(np.abs(out[max(0, start - LEFT_CONTEXT):end + RIGHT_CONTEXT]))
    if np.max(np.abs(solution)) > RUNAWAY_MARGIN * loudest:
        return out
    out[start:end] = solution
    return out


def gain(clean, noisy, span, extent, order=ORDER):
    """(error before, error after) over the defect's region, the defect's extent
    [a, b) +- 48 samples, when its labelled span [s, e) is repaired; None when
    it cannot be repaired."""
    s, e = span
    a, b = max(0, extent[0] - REGION_MARGIN), min(len(clean), extent[1] + REGION_MARGIN)
    lo, hi = max(0, s - LEFT_CONTEXT - order), min(len(clean), e + RIGHT_CONTEXT + order)
    repaired = fill(noisy[lo:hi], s - lo, e - lo, order)
    if repaired is None:
        return None
    before = np.sum((noisy[a:b].astype(np.float64) - clean[a:b]) ** 2)
    after_noisy = noisy.astype(np.float64)[a:b].copy()
    overlap = slice(max(a, lo), min(b, hi))
    after_noisy[overlap.start - a:overlap.stop - a] = repaired[overlap.start - lo:overlap.stop - lo]
    after = np.sum((after_noisy - clean[a:b]) ** 2)
    return before, after
