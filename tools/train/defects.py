"""Synthetic record defects with per-sample labels.

Every defect is added to a clean stereo signal and labelled per channel:
1 where the defect stands out (the detector should fire), 0 for clean samples,
IGNORE where a defect exists but is too faint to demand detection (and at the
fuzzy edges of a labelled span, and over the faint rest of a positive's extent:
a region may cover that or not), so those samples carry no loss. With a ring
share, a positive's span runs on over its ring as far as a fill that long still
helps.

Distributions (all draws from the generator passed in):
- click: width log-uniform over 1..32 samples half of the time and over
  1..300 samples otherwise (clicks a few samples wide are the most common on
  records, and the network was blind to them when they were rare); core shape a Hann, rectangle,
  fast-rise/slow-decay ramp or noisy burst; with probability 0.7 rung through a
  damped resonance of 0.5..12 kHz with a decay of 0.02..0.4 ms; random polarity;
  peak level uniform over -30..+20 dB against the clean signal's RMS over
  +-10 ms around it. Clicks below -20 dB are IGNORE, not positives.
- crackle: a stretch of 0.05..0.4 s with 20..600 tiny clicks per second
  (light surface crackle: denser bursts made its grains nine in ten of all
  positives, and the network learned that only a spike is a defect), widths
  log-uniform over 1..6 samples, levels around a stretch level of -15..+5 dB.
- pop: a low-frequency thump, a 40..400 Hz damped sine with a sharp onset,
  50..380 samples long, +0..+20 dB.
- channels: left only 30 %, right only 30 %, both 40 % (the other channel scaled
  by 0..-12 dB, the same polarity 80 % of the time): a dust particle or a
  scratch often disturbs both groove walls at once.

A click, crackle grain or pop is a positive only where repairing its labelled
span the way the engine does (repair.py) cuts the error around it to a quarter
or less (with the labelling's `frame_fill`, the span widened to whole frames of
the network, which judges samples four at a time and whose regions cover the
frame around a one-sample click, and by one sample before); where that repair
would leave the error as large as the defect's own, or larger, the span is
labelled clean, so that the detector learns to leave such defects alone; in
between it is ignored. Crackle grains under the music's local level are ignored
as well: nearly every one of them passes the repair test (a few samples fill
well), but a grain 5 or 15 dB under the music looks like the music's own small
transients, and with such grains among the positives the network learned to fire on those: over a run's first 3,500
steps the shift that keeps clean validation music under two alarms a minute
fell from -6 to -17.5, and the share of clicks found from 49 % to 12 %.
"""
import dataclasses

import numpy as np

import repair
from network import STRIDE

IGNORE = -1.0
CLICK_WIDTH_MAX = 300
CLICK_WIDTH_NARROW_MAX = 32
LEVEL_MIN_DB, LEVEL_MAX_DB = -30.0, 20.0
LABEL_MIN_DB = -20.0
# Crackle grains under this level against the local music are ignored.
CRACKLE_LABEL_MIN_DB = 0.0
LOCAL_RMS_HALF_S = 0.010
EDGE_FUZZ = 1
# Error after an exact repair against before: a positive at or below the first,
# a defect best left alone at or above the second.
WORTH_REPAIR = 0.25
NOT_WORTH_REPAIR = 1.0
# The fill that decides a label starts this many samples before the frame of
# the defect's first sample, as the engine's regions do.
FILL_PRE = 1
# Longest labelled span: the engine drops padded regions beyond 480 samples.
SPAN_MAX = 400


@dataclasses.dataclass(frozen=True)
class Labelling:
    """How a defect's worth and span are judged. `frame_fill`: the fill that
    decides a label covers the network's whole frames (else the exact span).
    `ring_share`: a click's or pop's positive span goes on over its ring while
    the ring stands above this share of the peak, where a fill that long still
    leaves less error (0: it stops at a tenth of the peak, and a loud click's
    ring may stand out of the music past it)."""
    frame_fill: bool = True
    ring_share: float = 0.0


def log_uniform(rng, lo, hi):
    return float(np.exp(rng.uniform(np.log(lo), np.log(hi))))


def click_waveform(rng, width, rate):
    """Unit-peak click of about `width` samples plus its ringing."""
    kind = rng.integers(4)
    n = np.arange(width)
    if width == 1 or kind == 0:
        core = np.hanning(width + 2)[1:-1]
    elif kind == 1:
        core = np.ones(width)
    elif kind == 2:
        rise = max(1, int(width * rng.uniform(0.05, 0.3)))
        core = np.minimum((n + 1) / rise, np.exp(-(n - rise).clip(0) / max(1.0, width / 3)))
    else:
        core = np.hanning(width + 2)[1:-1] * (1 + rng.uniform(0.5, 1.5) * rng.standard_normal(width))
    if rng.random() < 0.7:
        freq = log_uniform(rng, 500.0, 12000.0)
        tau = log_uniform(rng, 0.02e-3, 0.4e-3) * rate
        m = np.arange(int(6 * tau) + 2)
        ring = np.exp(-m / tau) * np.cos(2 * np.pi * freq * m / rate + rng.uniform(0, np.pi / 2))
        core = np.convolve(core, ring) * rng.uniform(0.5, 1.0) + np.pad(core, (0, len(ring) - 1))
    peak = np.max(np.abs(core))
    return core / peak if peak > 0 else core


def pop_waveform(rng, rate):
    length = int(rng.integers(50, 380))
    n = np.arange(length)
    freq = log_uniform(rng, 40.0, 400.0)
    onset = min(length, int(rng.integers(1, 4)))
    wave = np.sin(2 * np.pi * freq * n / rate + np.pi / 2 * rng.random())
    wave *= np.exp(-n / (length / rng.uniform(2.0, 4.0))) * np.minimum(1.0, (n + 1) / onset)
    wave[-8:] *= np.linspace(1, 0, 8)
    return wave / np.max(np.abs(wave))


class Defects:
    """Adds defects to `clean` [2, T] and keeps labels [2, T]."""

    def __init__(self, clean, rate, rng, labelling=Labelling()):
        self.rate = rate
        self.labelling = labelling
        self.rng = rng
        self.clean = clean
        self.signal = clean.copy()
        self.labels = np.zeros_like(clean)
        # (channel, peak position, level dB, width, kind, span [lo, hi) where it
        # stands out before its ring: what a region must cover to repair it)
        self.events = []
        half = int(LOCAL_RMS_HALF_S * rate)
        power = np.cumsum(np.pad(clean.astype(np.float64) ** 2, ((0, 0), (half + 1, half))), axis=1)
        self.local_rms = np.sqrt((power[:, 2 * half + 1:] - power[:, :-2 * half - 1]) / (2 * half + 1))
        self.floor_rms = np.maximum(1e-5, 0.05 * np.sqrt(np.mean(clean.astype(np.float64) ** 2)))

    def _channels(self):
        u = self.rng.random()
        if u < 0.3:
            return [(0, 1.0)]
        if u < 0.6:
            return [(1, 1.0)]
        gain = 10 ** (self.rng.uniform(-12, 0) / 20) * (1 if self.rng.random() < 0.8 else -1)
        first = int(self.rng.integers(2))
        return [(first, 1.0), (1 - first, gain)]

    def add(self, wave, start, level_db, channels=None, width=None, kind="click"):
        """Adds unit-peak `wave` at `start` with peak `level_db` against the local RMS."""
        length = min(len(wave), self.signal.shape[1] - start)
        if length <= 0:
            return
        wave = wave[:length] * (1 if self.rng.random() < 0.5 else -1)
        for ch, gain in channels or self._channels():
            ref = max(self.local_rms[ch, start], self.floor_rms)
            peak = ref * 10 ** (level_db / 20) * abs(gain)
            defect = wave * peak * np.sign(gain)
            self.signal[ch, start:start + length] += defect.astype(self.signal.dtype)
            level = level_db + 20 * np.log10(abs(gain))
            limit = max(0.1 * peak, min(0.5 * peak, 0.3 * ref))
            above = np.flatnonzero(np.abs(defect) >= limit)
            if len(above) == 0:  # cut off by the end of the excerpt before its peak
                self.labels[ch, start:start + length][self.labels[ch, start:start + length] == 0] = IGNORE
                continue
            lo, hi = start + above[0], min(start + above[-1] + 1, start + above[0] + SPAN_MAX)
            extent = (start, start + length)
            mark, after = self._mark(ch, level, (lo, hi), extent, kind)
            core_end = hi
            if mark == 1.0 and kind != "crackle" and self.labelling.ring_share > 0:
                hi = self._ring_end(ch, np.abs(defect) >= self.labelling.ring_share * peak, lo, hi, extent, after)
            fuzz = self.labels[ch, max(0, lo - EDGE_FUZZ):hi + EDGE_FUZZ]
            fuzz[fuzz == 0] = IGNORE
            span = self.labels[ch, lo:hi]
            span[span != 1.0] = mark
            if mark == 1.0:
                rest = self.labels[ch, start:start + length]
                rest[rest == 0] = IGNORE
                self.events.append((ch, start + int(np.argmax(np.abs(defect))), level, width or length, kind,
                                    (lo, core_end)))

    def _repair_error(self, ch, span, extent):
        """(error before, error after) of the engine's repair over `span`, or None."""
        filled = span
        if self.labelling.frame_fill:
            lo, hi = span
            filled = (max(0, lo - lo % STRIDE - FILL_PRE), min(self.signal.shape[1], -(-hi // STRIDE) * STRIDE))
        return repair.gain(self.clean[ch], self.signal[ch], filled, extent)

    def _mark(self, ch, level, span, extent, kind):
        """(label, error after repair) of a defect's span: the label is 1 when
        detecting it pays, 0 when its repair would do harm, IGNORE otherwise."""
        if level < (CRACKLE_LABEL_MIN_DB if kind == "crackle" else LABEL_MIN_DB):
            return IGNORE, None
        outcome = self._repair_error(ch, span, extent)
        if outcome is None:
            return IGNORE, None
        before, after = outcome
        if after <= WORTH_REPAIR * before:
            return 1.0, after
        return (0.0 if after >= NOT_WORTH_REPAIR * before else IGNORE), after

    def _ring_end(self, ch, ringing, lo, hi, extent, after):
        """End of a positive's span, taken on over its ring (`ringing`, over the
        extent) as far as it stands above the labelling's share of the peak,
        when a fill that long leaves less error than the one that stops at `hi`."""
        above = np.flatnonzero(ringing)
        longer = min(extent[0] + above[-1] + 1, lo + SPAN_MAX)
        if longer <= hi:
            return hi
        outcome = self._repair_error(ch, (lo, longer), extent)
        return longer if outcome is not None and outcome[1] < after else hi

    def click(self, start):
        widest = CLICK_WIDTH_NARROW_MAX if self.rng.random() < 0.5 else CLICK_WIDTH_MAX
        width = int(round(log_uniform(self.rng, 1, widest)))
        self.add(click_waveform(self.rng, width, self.rate), start,
                 self.rng.uniform(LEVEL_MIN_DB, LEVEL_MAX_DB), width=width)

    def crackle(self, start):
        duration = int(self.rng.uniform(0.05, 0.4) * self.rate)
        count = int(log_uniform(self.rng, 20, 600) * duration / self.rate)
        base_db = self.rng.uniform(-15, 5)
        channels = self._channels()
        for pos in np.sort(self.rng.integers(start, start + duration, count)):
            width = int(round(log_uniform(self.rng, 1, 6)))
            self.add(click_waveform(self.rng, width, self.rate), int(pos),
                     base_db + self.rng.uniform(-8, 8), channels, width, "crackle")

    def pop(self, start):
        wave = pop_waveform(self.rng, self.rate)
        self.add(wave, start, self.rng.uniform(0, 20), width=len(wave), kind="pop")


def add_random_defects(clean, rate, rng, clicks_per_second, labelling=Labelling()):
    """A mix of clicks, and sometimes crackle and a pop, spread over `clean`."""
    defects = Defects(clean, rate, rng, labelling)
    length = clean.shape[1]
    for _ in range(rng.poisson(clicks_per_second * length / rate)):
        defects.click(int(rng.integers(0, length)))
    if rng.random() < 0.3:
        defects.crackle(int(rng.integers(0, length)))
    if rng.random() < 0.15:
        defects.pop(int(rng.integers(0, length)))
    return defects
