"""Examples recorded at twice the detector's rate (88.2 and 96 kHz).

There the engine feeds the network through a decimating low-pass: a click of
a few samples reaches it smoothed, lower and shifted between its samples, with
the filter's ripple on both sides, a shape that examples at the detector's own
rate never show. These functions make such an example the same way: the
clean excerpt is brought up to twice its rate, the defects are added and
labelled there, and the result comes back down through the engine's filter;
detector sample j stands for input samples [j m, j m + m), as the engine's
regions do.
"""
import numpy as np
import scipy.signal

from defects import IGNORE

FACTOR = 2
# The engine's decimator: a Blackman-windowed sinc of 2 x HALF_TAPS x m + 1
# taps cutting at CUTOFF of the decimated rate, centred on input sample j m.
HALF_TAPS = 32
CUTOFF = 0.45


def decimator_taps(factor):
    span = 2 * HALF_TAPS * factor
    x = np.arange(span + 1, dtype=np.float64) - HALF_TAPS * factor
    w = CUTOFF / factor * 2.0 * np.pi
    with np.errstate(invalid="ignore", divide="ignore"):
        sinc = np.where(x == 0, 1.0, np.sin(x * w) / (x * w))
    theta = np.arange(span + 1) * 2.0 * np.pi / span
    taps = (0.42 - 0.5 * np.cos(theta) + 0.08 * np.cos(2.0 * theta)) * sinc
    return taps / taps.sum()


def upsampled(clean, factor=FACTOR):
    """`clean` [2, T] band-limited to `factor` times its rate, [2, factor T]."""
    return scipy.signal.resample_poly(clean.astype(np.float64), factor, 1, axis=1).astype(clean.dtype)


def decimated(signal, factor=FACTOR):
    """What the detector reads of `signal` [2, factor T]: [2, T], zeros
    assumed beyond both ends."""
    taps = decimator_taps(factor)
    full = np.stack([np.convolve(ch.astype(np.float64), taps) for ch in signal])
    delay = HALF_TAPS * factor
    return full[:, delay:delay + signal.shape[1]:factor].astype(signal.dtype)


def decimated_labels(labels, factor=FACTOR):
    """Labels [2, factor T] per detector sample [2, T]: a defect where any of
    its input samples is one, else ignored where any is ignored, else clean."""
    blocks = labels.reshape(labels.shape[0], -1, factor)
    return np.where((blocks > 0).any(axis=2), 1.0,
                    np.where((blocks == IGNORE).any(axis=2), IGNORE, 0.0)).astype(labels.dtype)
