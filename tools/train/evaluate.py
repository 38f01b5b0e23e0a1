"""Event-level scoring of detector logits the way the engine forms regions.

A candidate region grows while logits exceed the lower threshold (gaps of up to
`merge` detector samples continue it); it is accepted when its peak exceeds the
upper threshold and its padded length fits `max_region`. A click counts as found
when one accepted padded region covers the whole span where it stands out: a
region that covers its peak and stops short of its ring leaves it audible.

The settings are the trainer's own and fixed: the ones the loss aims at (upper
threshold 2.75, where the percussion protector's event detector judges the
logits, lower threshold 0.75), so that checkpoints of one run compare alike.
The engine's settings come later from the search (tools/tune).
"""
import numpy as np
import torch

from network import DELAY_SAMPLES
from features import network_input

MERGE, PRE, POST, MAX_REGION = 8, 2, 8, 480
THRESHOLD, EXT_DROP = 2.75, 2.0
LOWER = THRESHOLD - EXT_DROP
CHUNK = 1 << 20
WARMUP = 4096  # more than the receptive field, a multiple of the stride


def regions(judged, hi=THRESHOLD, lo=LOWER):
    """Accepted padded regions [a, b) over `judged` (value n judges sample n)."""
    idx = np.flatnonzero(judged > lo)
    if len(idx) == 0:
        return np.zeros((0, 2), np.int64)
    cut = np.flatnonzero(np.diff(idx) > MERGE) + 1
    starts, ends = idx[np.r_[0, cut]], idx[np.r_[cut - 1, len(idx) - 1]]
    peaks = np.maximum.reduceat(judged[idx], np.r_[0, cut])
    a = np.maximum(starts - PRE, 0)
    b = ends + POST + 1
    keep = (peaks > hi) & (b - a <= MAX_REGION)
    return np.stack([a[keep], b[keep]], axis=1)


@torch.no_grad()
def stream_logits(model, left, right):
    """Logits of both channels for a whole stream, shape [2, T]: what the
    engine's incremental network emits, computed in overlapping chunks."""
    rows = torch.from_numpy(network_input(left, right))
    length = rows.shape[-1] - rows.shape[-1] % 4
    out = torch.empty(2, length)
    for begin in range(0, length, CHUNK):
        lead = min(begin, WARMUP)
        end = min(length, begin + CHUNK)
        out[:, begin:end] = model(rows[:, :, begin - lead:end])[:, lead:]
    return out.numpy()


def judged(logits):
    """Per-sample scores: logit L judges sample L - DELAY_SAMPLES."""
    return logits[..., DELAY_SAMPLES:]


def found(region_list, span):
    """Whether one region covers all of `span` [lo, hi)."""
    if len(region_list) == 0:
        return False
    lo, hi = span
    i = np.searchsorted(region_list[:, 0], lo, side="right") - 1
    return i >= 0 and region_list[i, 0] <= lo and hi <= region_list[i, 1]


def score(defect_sets, clean_sets, shift=0.0):
    """Found share of labelled clicks and pops (not the grains of crackle, which
    would outnumber them), false alarms per minute and share of samples
    touched on clean audio, for logits shifted by `shift`.

    defect_sets: list of (judged [2, n], events, rate); clean_sets: list of
    (judged [2, n], rate)."""
    hits = total = 0
    for scores, events, _ in defect_sets:
        per_channel = [regions(scores[c] + shift) for c in range(2)]
        for ch, peak, _, _, kind, span in events:
            if peak < scores.shape[1] and kind != "crackle":
                total += 1
                hits += found(per_channel[ch], span)
    alarms = touched = samples = minutes = 0.0
    for scores, rate in clean_sets:
        for c in range(2):
            r = regions(scores[c] + shift)
            alarms += len(r)
            touched += float(np.sum(np.minimum(r[:, 1], scores.shape[1]) - r[:, 0]))
        samples += 2 * scores.shape[1]
        minutes += scores.shape[1] / rate / 60
    return hits / max(1, total), alarms / max(minutes, 1e-9), touched / max(samples, 1)
