"""Hard negatives: clean training excerpts on which the network fires.

Every few thousand steps the current network runs over a fresh draw of clean
training material (music, grooves, drum patterns, clips, each from a seed of
its own); the excerpts whose judged logits, shifted as the latest validation
shifts them, rise above the lower threshold anywhere join a pool that the
example workers draw from with extra weight (material.example). The pool holds seeds, not audio, so it is small enough to
live in the checkpoint; the newest entries replace the oldest.
"""
import numpy as np
import torch

from material import seeded_excerpt
from features import network_input
from network import DELAY_SAMPLES

POOL_SIZE = 4096
# Samples at an excerpt's start where the features' running means are still
# filling; alarms there say nothing about the music.
SETTLE = 2048


@torch.no_grad()
def peak_logits(model, material, seeds, length, batch=16):
    """The largest judged logit of each seed's clean excerpt, past the settling start."""
    peaks = []
    model.eval()
    for begin in range(0, len(seeds), batch):
        rows = np.concatenate([network_input(*seeded_excerpt(material, int(s), length)[0])
                               for s in seeds[begin:begin + batch]])
        judged = model(torch.from_numpy(rows))[:, DELAY_SAMPLES + SETTLE:]
        peaks.extend(judged.reshape(-1, 2, judged.shape[-1]).amax(dim=(1, 2)).tolist())
    model.train()
    return np.array(peaks)


def mine(model, material, rng, pool, count, length, threshold):
    """`pool` with the seeds of `count` new clean excerpts added where the
    network's logits exceed `threshold`; (new pool, share that fired)."""
    seeds = rng.integers(0, 2**63 - 1, count, dtype=np.int64)
    fired = seeds[peak_logits(model, material, seeds, length) > threshold]
    return np.concatenate([pool, fired])[-POOL_SIZE:], len(fired) / count
