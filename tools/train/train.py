#!/usr/bin/python3
"""Trains the click detector and exports the embedded model.

    /usr/bin/python3 tools/train/prepare_data.py
    /usr/bin/python3 tools/train/train.py --seed 1 --steps 3000 --eval-every 250 --pool-weight 1.0 \
        --threads 2 --out tools/train/runs/pool --export resources/model

The network sees the engine's features of random excerpts (material.py) with
synthetic defects (defects.py) and learns, per sample, the log-odds that the
sample belongs to a defect (weighted binary cross-entropy; positives weigh
POS_WEIGHT, negatives in percussive excerpts twice as much; with --pool-weight
also on the largest logit around each sample). Every `--eval-every` steps it is
scored on validation tracks the way the engine forms regions and a checkpoint is
saved; the final one is exported. Calibration shifts head 2's bias so that, at the engine's
base threshold 2.75 (lower threshold 0.75), clean validation audio raises at
most TARGET_ALARMS_PER_MINUTE false alarms; the shift is folded into the
exported weights, so the logits keep their meaning as log-odds around 2.75.
"""
import argparse
import json
import pathlib
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import evaluate
from defects import add_random_defects
from export import write_model
from features import network_input
from material import RATES, Material, clean_excerpt, example
from network import DELAY_SAMPLES, Parvolin

POS_WEIGHT = 4.0
POOL_HALF = 16
TARGET_ALARMS_PER_MINUTE = 2.0
SHIFTS = np.arange(-6.0, 6.01, 0.125)
VALID_SECONDS = 10
VALID_DEFECT_EXCERPTS = 24
VALID_CLEAN_EXCERPTS = 48
VALID_SEED = 20261216


class Batches(torch.utils.data.IterableDataset):
    """Endless batches of (rows [2B, 3, T], labels [2B, T], weights [2B, T]),
    drawn in a worker process from its own seeded generator."""

    def __init__(self, seed, size, length):
        super().__init__()
        self.seed, self.size, self.length = seed, size, length

    def __iter__(self):
        torch.set_num_threads(1)
        rng = np.random.default_rng(self.seed)
        material = Material("train")
        while True:
            rows, labels, weights = [], [], []
            for _ in range(self.size):
                noisy, label, weight = example(material, rng, RATES[rng.integers(len(RATES))], self.length)
                rows.append(network_input(noisy[0], noisy[1]))
                labels.append(label)
                weights.append(weight)
            yield (torch.from_numpy(np.concatenate(rows)), torch.from_numpy(np.concatenate(labels)),
                   torch.from_numpy(np.concatenate(weights)))


def loss_of(model, rows, labels, weights, pool_weight):
    """Per-sample weighted cross-entropy, plus (with `pool_weight`) the same on
    the largest logit within +-POOL_HALF samples: every defect sample wants a
    high peak nearby and every clean sample away from defects wants none, which
    is what region forming looks at."""
    logits = model(rows)[:, DELAY_SAMPLES:]
    target = labels[:, :logits.shape[1]]
    weight = weights[:, :logits.shape[1]] * torch.where(target > 0, POS_WEIGHT, 1.0)
    loss = F.binary_cross_entropy_with_logits(logits, target, reduction="none")
    total = (loss * weight).sum() / weight.sum()
    if pool_weight > 0:
        window = 2 * POOL_HALF + 1
        peaks = F.max_pool1d(logits[:, None], window, stride=1, padding=POOL_HALF)[:, 0]
        # Clean samples whose window reaches a defect or an ignored sample are left out.
        busy = F.max_pool1d((target + (weight == 0).float())[:, None], window, stride=1,
                            padding=POOL_HALF)[:, 0] > 0
        pool_w = torch.where(target > 0, weight, torch.where(busy, 0.0, weight))
        pooled = F.binary_cross_entropy_with_logits(peaks, target, reduction="none")
        total = total + pool_weight * (pooled * pool_w).sum() / pool_w.sum()
    return total


def validation_set(material):
    """Fixed excerpts of validation tracks, varied in level, noise and width:
    (defect_sets, clean_sets) of raw stereo audio. The clean set is music as it
    comes (band recordings with drums included), without the synthetic drum
    patterns of training, so that its alarm rate predicts the one on records."""
    rng = np.random.default_rng(VALID_SEED)
    defect_sets, clean_sets = [], []
    for i in range(VALID_DEFECT_EXCERPTS + VALID_CLEAN_EXCERPTS):
        rate = RATES[i % len(RATES)]
        clean, _ = clean_excerpt(material, rng, rate, VALID_SECONDS * rate, music_only=True)
        if i < VALID_DEFECT_EXCERPTS:
            defects = add_random_defects(clean, rate, rng, 5.0)
            defect_sets.append((defects.signal, defects.events, rate))
        else:
            clean_sets.append((clean, rate))
    return defect_sets, clean_sets


def validate(model, valid):
    """(best shift, found share, alarms per minute, touched share) at the most
    sensitive shift whose clean alarm rate stays within the target."""
    model.eval()
    defect_sets = [(evaluate.judged(evaluate.stream_logits(model, *audio)), events, rate)
                   for audio, events, rate in valid[0]]
    clean_sets = [(evaluate.judged(evaluate.stream_logits(model, *audio)), rate)
                  for audio, rate in valid[1]]
    model.train()
    best = (SHIFTS[0],) + evaluate.score(defect_sets, clean_sets, SHIFTS[0])
    for shift in SHIFTS[1:]:
        found, alarms, touched = evaluate.score(defect_sets, clean_sets, shift)
        if alarms > TARGET_ALARMS_PER_MINUTE:
            break
        best = (shift, found, alarms, touched)
    return best


def export(checkpoint, out_dir):
    """Calibrates the checkpoint on the validation set and writes it with the
    shift folded into head 2's bias."""
    state = torch.load(checkpoint)
    model = Parvolin()
    model.load_state_dict(state["model"])
    shift, found, alarms, touched = validate(model, validation_set(Material("valid")))
    tensors = model.tensors()
    tensors["head2.bias"] = (tensors["head2.bias"] + np.float32(shift)).astype(np.float32)
    write_model(tensors, out_dir)
    print(f"exported {checkpoint} (step {state['step']}) to {out_dir}: shift {shift:+.2f}, "
          f"found {100 * found:.1f} %, {alarms:.2f} false alarms per minute, "
          f"{100 * touched:.4f} % touched")


def train(args):
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    valid = validation_set(Material("valid"))
    batches = iter(torch.utils.data.DataLoader(Batches(args.seed, args.batch, args.length),
                                               batch_size=None, num_workers=1, prefetch_factor=4))
    model = Parvolin()
    optimiser = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, args.lr, total_steps=args.steps,
                                                   pct_start=0.05)
    best_found, log = -1.0, open(out / "log.jsonl", "a")
    started, running, waited = time.time(), None, 0.0
    for step in range(1, args.steps + 1):
        fetch = time.time()
        rows, labels, weights = next(batches)
        waited += time.time() - fetch
        loss = loss_of(model, rows, labels, weights, args.pool_weight)
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimiser.step()
        schedule.step()
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 20 == 0:
            print(f"step {step} loss {running:.4f} {time.time() - started:.0f}s"
                  f" (waited {waited:.0f}s for data)", flush=True)
        if step % args.eval_every == 0 or step == args.steps:
            shift, found, alarms, touched = validate(model, valid)
            record = {"step": step, "loss": running, "shift": float(shift), "found": found,
                      "alarms_per_min": alarms, "touched": touched, "seconds": time.time() - started}
            print(json.dumps(record), flush=True)
            log.write(json.dumps(record) + "\n")
            log.flush()
            state = {"model": model.state_dict(), "step": step, "shift": float(shift), "metrics": record}
            torch.save(state, out / "latest.pt")
            if found > best_found:
                best_found = found
                torch.save(state, out / "best.pt")
    if args.export:
        export(out / "latest.pt", args.export)


def main():
    parser = argparse.ArgumentParser(description="Train and export the click detector.")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=16384, help="excerpt length in samples")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--pool-weight", type=float, default=0.0,
                        help="weight of the cross-entropy on local logit peaks")
    parser.add_argument("--eval-every", type=int, default=250)
    parser.add_argument("--out", default=str(pathlib.Path(__file__).parent / "runs" / "main"))
    parser.add_argument("--export", help="write the best checkpoint's model to this folder")
    parser.add_argument("--export-only", metavar="CHECKPOINT", help="export a checkpoint and exit")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    if args.export_only:
        if not args.export:
            sys.exit("--export-only needs --export")
        export(args.export_only, args.export)
    else:
        train(args)


if __name__ == "__main__":
    main()
