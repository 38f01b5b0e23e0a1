"""Where a checkpoint fires on clean validation music: the raw logit peak of
each clean validation excerpt, highest first, and for the highest, where the
peak stands and how loud the other channel is there. The few excerpts at the
top set the validation shift (two alarms a minute), so they say what the
network takes for a click in music.

    /usr/bin/python3 tools/train/clean_peaks.py CHECKPOINT [CHECKPOINT ...] [--top N]
"""
import argparse

import numpy as np
import torch

import train
from material import Material
from network import Parvolin

# Samples at an excerpt's start where the features are still settling.
SETTLE = 2048
# Samples around a peak over which the channels' levels are compared.
AROUND = 480


def peaks(model, valid):
    """Per clean excerpt: (peak raw logit, channel, position)."""
    _, clean_sets, _ = valid.logits(model)
    out = []
    for judged, _ in clean_sets:
        scores = np.asarray(judged)[:, SETTLE:]
        ch, pos = np.unravel_index(np.argmax(scores), scores.shape)
        out.append((float(scores[ch, pos]), int(ch), int(pos) + SETTLE))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoints", nargs="+")
    parser.add_argument("--top", type=int, default=8)
    args = parser.parse_args()
    torch.set_flush_denormal(True)
    valid = train.Validation(Material("valid"))
    for path in args.checkpoints:
        model = Parvolin()
        state = torch.load(path, map_location="cpu")
        model.load_state_dict(state["model"] if "model" in state else state)
        found = peaks(model, valid)
        print(f"{path}: median excerpt peak {np.median([p for p, _, _ in found]):.2f}")
        for index in np.argsort([-p for p, _, _ in found])[:args.top]:
            peak, ch, pos = found[index]
            audio, rate = valid.clean[index]
            span = slice(max(0, pos - AROUND), pos + AROUND)
            own, other = (np.sqrt(np.mean(audio[c, span].astype(np.float64) ** 2)) for c in (ch, 1 - ch))
            print(f"  excerpt {index:3d}: peak {peak:6.2f} in channel {ch} at {pos / rate:6.3f} s, "
                  f"other channel {20 * np.log10((other + 1e-12) / (own + 1e-12)):+6.1f} dB")


if __name__ == "__main__":
    main()
