"""Detector input features: first and second difference, each divided by its
running geometric mean and squashed by an inverse hyperbolic sine.

Two forms compute the same thing in 64-bit floats:
- `stream_features` walks sample by sample with the running-sum ring, re-summed
  every `nw` samples, exactly as the engine does; it is slow and serves the
  golden vectors;
- `features` is the vectorised form used for training; its window sums come from
  a cumulative sum, which differs from the ring only by rounding (around 1e-12).
Both start as the engine does after a reset: the signal is preceded by zeros and
the means cover only the samples seen so far until the window has filled.
"""
import math

import numpy as np

EPS = 1e-6
FLOOR = 1e-5
NW = 2048
ASINH_SCALE = 8.0


def _window_mean(values, nw):
    """Mean over the last min(i + 1, nw) values for every index i."""
    csum = np.cumsum(values)
    sums = csum.copy()
    sums[nw:] = csum[nw:] - csum[:-nw]
    count = np.minimum(np.arange(1, len(values) + 1), nw).astype(np.float64)
    return sums / count


def features(x, eps=EPS, floor=FLOOR, nw=NW, scale=ASINH_SCALE):
    """(g1, g2) for one channel `x` (any float array), as float64 arrays."""
    x = np.asarray(x, dtype=np.float64)
    d = np.diff(x, prepend=0.0)
    dd = np.diff(d, prepend=0.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        gm1 = np.exp(_window_mean(np.log(np.abs(d) + eps), nw))
        gm2 = np.exp(_window_mean(np.log(eps + np.abs(dd)), nw))
        g1 = np.arcsinh((d / np.fmax(gm1, floor)) / scale)
        g2 = np.arcsinh((dd / np.fmax(gm2, floor)) / scale)
    return g1, g2


class _Ring:
    def __init__(self, nw):
        self.values = [0.0] * nw
        self.pos = 0
        self.count = 0
        self.sum = 0.0

    def push(self, v):
        nw = len(self.values)
        if self.count == nw:
            self.sum = self.sum - self.values[self.pos]
        else:
            self.count += 1
        self.values[self.pos] = v
        self.sum = v + self.sum
        self.pos += 1
        if self.pos == nw:
            self.pos = 0
            if self.count == nw:
                # Drop the rounding drift of the running sum once per window.
                total = -0.0
                for value in self.values:
                    total += value
                self.sum = total

    def mean(self):
        return self.sum / float(self.count)


def _fmax(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return max(a, b)


def stream_features(x, eps=EPS, floor=FLOOR, nw=NW, scale=ASINH_SCALE):
    """Sample-by-sample reference of `features` with the engine's exact ring."""
    d1, d2 = _Ring(nw), _Ring(nw)
    prev = prev_d = 0.0
    g1 = np.empty(len(x))
    g2 = np.empty(len(x))
    for i, sample in enumerate(np.asarray(x, dtype=np.float64)):
        d = float(sample) - prev
        dd = d - prev_d
        prev, prev_d = float(sample), d
        d1.push(math.log(abs(d) + eps))
        d2.push(math.log(eps + abs(dd)))
        gm1 = math.exp(d1.mean())
        gm2 = math.exp(d2.mean())
        g1[i] = math.asinh((d / _fmax(gm1, floor)) / scale)
        g2[i] = math.asinh((dd / _fmax(gm2, floor)) / scale)
    return g1, g2


def network_input(left, right, feature_fn=features):
    """Per-channel network input rows (own g1, own g2, other g1) as float32,
    shape [2, 3, T]: channel 0 is left, channel 1 right."""
    g1l, g2l = feature_fn(left)
    g1r, g2r = feature_fn(right)
    rows = np.stack([np.stack([g1l, g2l, g1r]), np.stack([g1r, g2r, g1l])])
    return rows.astype(np.float32)
