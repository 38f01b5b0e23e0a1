#!/usr/bin/python3
"""Trains the click detector and exports the embedded model.

    /usr/bin/python3 tools/train/train.py --seed 1 --steps 2500 --eval-every 250 --threads 2 \
        --out tools/train/runs/tight
    /usr/bin/python3 tools/train/train.py --export-only tools/train/runs/tight/latest.pt \
        --export resources/model

The network sees the engine's features of random excerpts (material.py) with
synthetic defects (defects.py) and learns what region forming needs of its
logits: above the lower threshold on the samples of every defect worth
repairing and below it elsewhere, with a peak above the upper threshold within
each such defect (loss_of). Every `--eval-every` steps it is scored on
validation tracks the way the engine forms regions and a checkpoint is saved.
Export folds a shift into head 2's bias and writes the region-forming settings;
both come from settings.json, which the search with the engine in the loop
(tools/tune) writes, so the threshold stays 2.75, where the percussion
protector's fixed event threshold judges the same logits.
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
from export import load_settings, with_shift, write_model
from features import network_input
from material import RATES, Material, clean_excerpt, example
from network import DELAY_SAMPLES, Parvolin

POS_WEIGHT = 4.0
# Every labelled sample wants its defect's strongest logit, within this many
# samples, above the upper threshold.
PEAK_HALF = 16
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


def loss_of(model, rows, labels, weights, peak_weight):
    """What region forming needs of the logits: above the lower threshold on the
    samples of a defect worth repairing and below it everywhere else, so that a
    region covers the defect and no more (weighted cross-entropy around the lower
    threshold); and, with `peak_weight`, a peak above the upper threshold within
    every such defect, so that its region is accepted."""
    logits = model(rows)[:, DELAY_SAMPLES:]
    target = labels[:, :logits.shape[1]]
    weight = weights[:, :logits.shape[1]] * torch.where(target > 0, POS_WEIGHT, 1.0)
    upper, lower = evaluate.THRESHOLD, evaluate.THRESHOLD - evaluate.EXT_DROP
    loss = F.binary_cross_entropy_with_logits(logits - lower, target, reduction="none")
    total = (loss * weight).sum() / weight.sum()
    if peak_weight > 0:
        window = 2 * PEAK_HALF + 1
        inside = torch.where(target > 0, logits, torch.full_like(logits, -1e4))
        peaks = F.max_pool1d(inside[:, None], window, stride=1, padding=PEAK_HALF)[:, 0]
        peak_w = torch.where(target > 0, weight, 0.0)
        missed = F.binary_cross_entropy_with_logits(peaks - upper, torch.ones_like(peaks), reduction="none")
        total = total + peak_weight * (missed * peak_w).sum() / peak_w.sum().clamp_min(1.0)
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


def validation_logits(model, valid):
    """(defect_sets, clean_sets) of judged logits for evaluate.score."""
    model.eval()
    defect_sets = [(evaluate.judged(evaluate.stream_logits(model, *audio)), events, rate)
                   for audio, events, rate in valid[0]]
    clean_sets = [(evaluate.judged(evaluate.stream_logits(model, *audio)), rate)
                  for audio, rate in valid[1]]
    model.train()
    return defect_sets, clean_sets


def validate(model, valid):
    """(best shift, found share, alarms per minute, touched share) at the most
    sensitive shift whose clean alarm rate stays within the target: how the
    checkpoints compare while training runs."""
    defect_sets, clean_sets = validation_logits(model, valid)
    best = (SHIFTS[0],) + evaluate.score(defect_sets, clean_sets, SHIFTS[0])
    for shift in SHIFTS[1:]:
        found, alarms, touched = evaluate.score(defect_sets, clean_sets, shift)
        if alarms > TARGET_ALARMS_PER_MINUTE:
            break
        best = (shift, found, alarms, touched)
    return best


def export(checkpoint, out_dir, shift):
    """Writes the checkpoint with `shift` folded into head 2's bias and the
    region-forming settings of settings.json, and reports what region forming
    in the trainer's form makes of it on the validation set."""
    state = torch.load(checkpoint)
    model = Parvolin()
    model.load_state_dict(state["model"])
    write_model(with_shift(model.tensors(), shift), out_dir)
    defect_sets, clean_sets = validation_logits(model, validation_set(Material("valid")))
    found, alarms, touched = evaluate.score(defect_sets, clean_sets, shift)
    print(f"exported {checkpoint} (step {state['step']}) to {out_dir}: shift {shift:+.3f}, "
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
        loss = loss_of(model, rows, labels, weights, args.peak_weight)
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
        export(out / "latest.pt", args.export, args.shift)


def main():
    parser = argparse.ArgumentParser(description="Train and export the click detector.")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=16384, help="excerpt length in samples")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--peak-weight", type=float, default=1.0,
                        help="weight of the cross-entropy on each defect's strongest logit")
    parser.add_argument("--eval-every", type=int, default=250)
    parser.add_argument("--out", default=str(pathlib.Path(__file__).parent / "runs" / "main"))
    parser.add_argument("--export", help="write the final checkpoint's model to this folder")
    parser.add_argument("--export-only", metavar="CHECKPOINT", help="export a checkpoint and exit")
    parser.add_argument("--shift", type=float, default=load_settings()["shift"],
                        help="shift folded into head 2's bias (default: settings.json's)")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    if args.export_only:
        if not args.export:
            sys.exit("--export-only needs --export")
        export(args.export_only, args.export, args.shift)
    else:
        train(args)


if __name__ == "__main__":
    main()
