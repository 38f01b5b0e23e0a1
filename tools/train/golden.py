#!/usr/bin/python3
"""Golden vectors for the C++ detector: a synthetic stereo clip, its features
and the logits of the committed model, as little-endian binary files.

    /usr/bin/python3 tools/train/golden.py --model resources/model \
        --out lathe-core/tests/data/golden

clip.f32      [T][2]      the samples, left and right
features.f64  [T][2][2]   g1, g2 of each channel, from the engine's exact ring
logits.f32    [T/4][2][4] the logits returned by pushes 3, 7, 11, ...

The logits come from the batch network in 64-bit arithmetic on the 32-bit
weights and features; a sample-by-sample transcription of the streaming network
checks them first, so the batch form and the streaming form agree.
"""
import argparse
import pathlib

import numpy as np
import torch

from export import read_model
from features import stream_features
from network import Parvolin, STEM_K, STRIDE

CLIP_SAMPLES = 4608  # past two feature windows, so the ring wraps and re-sums
SEED = 5


def synthetic_clip(rate=48000):
    """Two chords with a noise floor, a fade-in and a few clicks: nothing from a package."""
    rng = np.random.default_rng(SEED)
    t = np.arange(CLIP_SAMPLES) / rate
    clip = np.zeros((2, CLIP_SAMPLES))
    for ch in range(2):
        for freq in rng.uniform(80, 2000, 4):
            clip[ch] += 0.05 * np.sin(2 * np.pi * freq * t + rng.uniform(0, 6.3))
        clip[ch] += 1e-3 * rng.standard_normal(CLIP_SAMPLES)
    clip *= np.minimum(1.0, t / 0.01)
    for ch, pos, amp in ((0, 1200, 0.4), (1, 2600, -0.3), (0, 3900, 0.25), (1, 3900, 0.2)):
        clip[ch, pos:pos + 3] += amp * np.array([0.5, 1.0, 0.4])
    return clip.astype(np.float32)


def streaming_logits(tensors, rows):
    """The engine's push loop, transcribed: rows [2, 3, T] -> [T/4, 2, 4]."""
    w = {k: v.astype(np.float64) for k, v in tensors.items()}
    blocks = sum(1 for k in w if k.endswith(".dil.weight"))
    windows = np.zeros((2, 3, STEM_K))
    history = [np.zeros((2, 2 * 2**i, w["stem.bias"].size)) for i in range(blocks)]
    slots = [0] * blocks
    out = []
    for j in range(rows.shape[2] // STRIDE):
        windows[:, :, STEM_K - STRIDE:] = rows[:, :, STRIDE * j:STRIDE * (j + 1)]
        hidden = np.maximum(0, np.einsum("ork,brk->bo", w["stem.weight"], windows) + w["stem.bias"])
        for i in range(blocks):
            d, s = 2**i, slots[i]
            taps = np.stack([history[i][:, s], history[i][:, (s + d) % (2 * d)], hidden], axis=2)
            history[i][:, s] = hidden
            slots[i] = (s + 1) % (2 * d)
            dilated = np.maximum(0, np.einsum("oit,bit->bo", w[f"blocks.{i}.dil.weight"], taps)
                                 + w[f"blocks.{i}.dil.bias"])
            mixed = dilated @ w[f"blocks.{i}.mix.weight"][:, :, 0].T + w[f"blocks.{i}.mix.bias"]
            hidden = np.maximum(0, mixed + hidden)
        head = np.maximum(0, hidden @ w["head1.weight"][:, :, 0].T + w["head1.bias"])
        out.append(head @ w["head2.weight"][:, :, 0].T + w["head2.bias"])
        windows = np.roll(windows, -STRIDE, axis=2)
    return np.array(out)


def main():
    parser = argparse.ArgumentParser(description="Write the detector's golden vectors.")
    parser.add_argument("--model", default="resources/model")
    parser.add_argument("--out", default="lathe-core/tests/data/golden")
    args = parser.parse_args()
    clip = synthetic_clip()
    feats = np.stack([np.stack(stream_features(clip[ch])) for ch in range(2)])  # [2, 2, T]
    narrowed = feats.astype(np.float32)
    rows = np.stack([np.stack([narrowed[0, 0], narrowed[0, 1], narrowed[1, 0]]),
                     np.stack([narrowed[1, 0], narrowed[1, 1], narrowed[0, 0]])]).astype(np.float64)
    tensors = read_model(args.model)
    model = Parvolin().double()
    model.load_tensors({k: v.astype(np.float64) for k, v in tensors.items()})
    with torch.no_grad():
        batch = model(torch.from_numpy(rows)).numpy()  # [2, T]
    logits = batch.reshape(2, -1, STRIDE).transpose(1, 0, 2)  # [T/4, 2, 4]
    reference = streaming_logits(tensors, rows)
    gap = np.max(np.abs(reference - logits))
    if gap > 1e-9:
        raise SystemExit(f"batch and streaming networks differ by {gap}")
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    clip.T.astype("<f4").tofile(out / "clip.f32")
    feats.transpose(2, 0, 1).astype("<f8").tofile(out / "features.f64")
    logits.astype("<f4").tofile(out / "logits.f32")
    print(f"wrote {out}: {CLIP_SAMPLES} samples, logits in [{logits.min():.3f}, {logits.max():.3f}]")


if __name__ == "__main__":
    main()
