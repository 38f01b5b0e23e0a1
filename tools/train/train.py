#!/usr/bin/python3
"""Trains the click detector and exports the embedded model.

    /usr/bin/python3 tools/train/train.py --seed 3 --steps 40000 --out tools/train/runs/r3
    /usr/bin/python3 tools/train/train.py --resume tools/train/resume/r3.pt --out tools/train/runs/r3
    /usr/bin/python3 tools/train/train.py --export-only tools/train/runs/r3/best.pt \
        --export resources/model

The network sees the engine's features of random excerpts (material.py) with
synthetic defects (defects.py) and learns what region forming needs of its
logits: above the lower threshold on the samples of every defect worth
repairing and below it elsewhere, with a peak above the upper threshold within
each such defect (loss_of). Examples are made by worker processes
(examples.py); every `--mine-every` steps the network's false alarms on clean
training material join the examples as hard negatives (hard_negatives.py).
Every `--eval-every` steps it is scored on validation material the way the
engine forms regions, probed with plain clicks (probe.py), and the whole run
state is saved, and at least every `--save-minutes` besides, and when the run
stops (its last step, `--hours`, SIGINT or SIGTERM): `--resume` continues from
it exactly, on this machine or another.

Export folds a shift into head 2's bias and writes the region-forming settings;
both come from settings.json, which the search with the engine in the loop
(tools/tune) writes, so the threshold stays 2.75, where the percussion
protector's fixed event threshold judges the same logits.
"""
import argparse
import copy
import ctypes
import json
import math
import pathlib
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import evaluate
import examples
import hard_negatives
import probe
from defects import Labelling, add_random_defects
from export import load_settings, with_shift, write_model
from material import RATES, Material, clean_excerpt
from network import DELAY_SAMPLES, Parvolin

# Positives weigh this much more than clean samples: they are about one sample
# in two hundred of an example.
POS_WEIGHT = 8.0
# Clean samples this close to a positive span weigh `--edge-weight` times as
# much: the network judges samples four to a frame, and without them it tends
# to raise the whole frame around a one-sample click, so that the region and
# its fill grow three samples longer than the click.
EDGE_NEAR = 4
# Every labelled sample wants its defect's strongest logit, within this many
# samples, above the upper threshold (and, with a floor weight, its weakest
# above the lower one).
PEAK_HALF = 16
# Every stretch of this many clean samples wants its strongest logit under the
# upper threshold, samples this close to a defect aside.
CLEAN_STRETCH = 1024
CLEAN_MARGIN = 64
TARGET_ALARMS_PER_MINUTE = 2.0
SHIFTS = np.arange(-24.0, 6.01, 0.125)
VALID_SECONDS = 10
VALID_DEFECT_EXCERPTS = 24
VALID_CLEAN_EXCERPTS = 48
# The labelling a run uses unless told otherwise; an export reads a checkpoint
# scored before checkpoints recorded theirs as this one.
DEFAULT_LABEL_FILL = "frames"
# More clean music, from a generator of its own so that the draws above stay
# as they were: eight minutes allow only 16 alarms, too few to place the shift
# that allows two a minute.
VALID_MORE_CLEAN_EXCERPTS = 96
VALID_GROOVES = 24
VALID_SEED = 20261216
PROBE_RATE = 48000
PROBE_MUSIC = 2
MINE_EXCERPTS = 1024
WARMUP_STEPS = 500
# The weights that are scored, mined with and exported are an exponential
# average of the trained ones over about 1 / (1 - decay) steps: at the full
# learning rate the trained weights swing, and checkpoints 500 steps apart
# needed shifts 4.6 units apart for two alarms a minute.
AVERAGE_DECAY = 0.999
FINAL_LR_SHARE = 1 / 30


def loss_of(model, rows, labels, weights, peak_weight, clean_peak_weight, edge_weight=1.0, floor_weight=0.0):
    """What region forming needs of the logits: above the lower threshold on the
    samples of a defect worth repairing and below it everywhere else, so that a
    region covers the defect and no more (weighted cross-entropy around the lower
    threshold); with `peak_weight`, a peak above the upper threshold within
    every such defect, so that its region is accepted; with `floor_weight`, no
    logit of such a defect under the lower threshold, so that its region
    covers it to its ends (a region that stops short of a wide click's edge or
    its ring leaves it audible); and with `clean_peak_weight`, no peak above
    the upper threshold in clean music, since one logit there is a false
    alarm, however low the rest stand."""
    logits = model(rows)[:, DELAY_SAMPLES:]
    target = labels[:, :logits.shape[1]]
    weight = weights[:, :logits.shape[1]] * torch.where(target > 0, POS_WEIGHT, 1.0)
    if edge_weight != 1.0:
        near = F.max_pool1d((target > 0).float()[:, None], 2 * EDGE_NEAR + 1, stride=1, padding=EDGE_NEAR)[:, 0]
        weight = weight * torch.where((near > 0) & (target == 0), edge_weight, 1.0)
    loss = F.binary_cross_entropy_with_logits(logits - evaluate.LOWER, target, reduction="none")
    total = (loss * weight).sum() / weight.sum()
    if peak_weight > 0:
        total = total + peak_weight * defect_extreme_loss(logits, target, weight, evaluate.THRESHOLD, 1.0)
    if floor_weight > 0:
        total = total + floor_weight * defect_extreme_loss(logits, target, weight, evaluate.LOWER, -1.0)
    if clean_peak_weight > 0:
        total = total + clean_peak_weight * clean_peak_loss(logits, target, weight)
    return total


def defect_extreme_loss(logits, target, weight, threshold, sign):
    """Cross-entropy, wanting it above `threshold`, of the strongest (`sign` 1)
    or the weakest (-1) defect logit within PEAK_HALF samples of each labelled
    sample, weighted as that sample is."""
    inside = torch.where(target > 0, sign * logits, torch.full_like(logits, -1e4))
    extreme = sign * F.max_pool1d(inside[:, None], 2 * PEAK_HALF + 1, stride=1, padding=PEAK_HALF)[:, 0]
    defect_w = torch.where(target > 0, weight, 0.0)
    missed = F.binary_cross_entropy_with_logits(extreme - threshold, torch.ones_like(extreme), reduction="none")
    return (missed * defect_w).sum() / defect_w.sum().clamp_min(1.0)


def clean_peak_loss(logits, target, weight):
    """Cross-entropy of each clean stretch's strongest logit against the upper
    threshold, weighted as the stretch's samples are."""
    near_defect = F.max_pool1d(((target != 0) | (weight == 0)).float()[:, None], 2 * CLEAN_MARGIN + 1,
                               stride=1, padding=CLEAN_MARGIN)[:, 0] > 0
    usable = logits.shape[1] - logits.shape[1] % CLEAN_STRETCH
    clean = torch.where(near_defect, torch.full_like(logits, -1e4), logits)[:, :usable]
    peaks = clean.reshape(clean.shape[0], -1, CLEAN_STRETCH).amax(dim=2)
    stretch_w = torch.where(near_defect, 0.0, weight)[:, :usable].reshape(peaks.shape + (-1,)).amax(dim=2)
    stretch_w = torch.where(peaks > -1e3, stretch_w, 0.0)
    alarms = F.binary_cross_entropy_with_logits(peaks - evaluate.THRESHOLD, torch.zeros_like(peaks),
                                                reduction="none")
    return (alarms * stretch_w).sum() / stretch_w.sum().clamp_min(1.0)


def learning_rate_share(step, total):
    """Linear warm-up, then a cosine from the full rate down to a thirtieth."""
    if step < WARMUP_STEPS:
        return (step + 1) / WARMUP_STEPS
    done = min(1.0, (step - WARMUP_STEPS) / max(1, total - WARMUP_STEPS))
    return FINAL_LR_SHARE + (1 - FINAL_LR_SHARE) * 0.5 * (1 + math.cos(math.pi * done))


class Validation:
    """Fixed validation material: excerpts of validation tracks with defects,
    clean ones (music as it comes, band recordings with drums included, so that
    its alarm rate predicts the one on records), steady grooves of the
    validation kits, and music backgrounds for the probe."""

    def __init__(self, material, labelling=Labelling()):
        rng = np.random.default_rng(VALID_SEED)
        self.defects, self.clean, self.grooves = [], [], []
        for i in range(VALID_DEFECT_EXCERPTS + VALID_CLEAN_EXCERPTS):
            rate = RATES[i % len(RATES)]
            clean, _ = clean_excerpt(material, rng, rate, VALID_SECONDS * rate, music_only=True)
            if i < VALID_DEFECT_EXCERPTS:
                defects = add_random_defects(clean, rate, rng, 5.0, labelling)
                self.defects.append((defects.signal, defects.events, rate))
            else:
                self.clean.append((clean, rate))
        for i in range(VALID_GROOVES):
            rate = RATES[i % len(RATES)]
            self.grooves.append((0.3 * material.groove(rng, rate, VALID_SECONDS * rate), rate))
        self.probe_music = [material.music_excerpt(rng, PROBE_RATE, probe.LEAD + probe.SPACING * probe.CLICKS)
                            for _ in range(PROBE_MUSIC)]
        more = np.random.default_rng([VALID_SEED, 1])
        for i in range(VALID_MORE_CLEAN_EXCERPTS):
            rate = RATES[i % len(RATES)]
            self.clean.append((clean_excerpt(material, more, rate, VALID_SECONDS * rate, music_only=True)[0], rate))

    def logits(self, model):
        """(defect_sets, clean_sets, groove_sets) of judged logits for evaluate.score."""
        model.eval()
        judged = lambda audio: evaluate.judged(evaluate.stream_logits(model, *audio))
        sets = ([(judged(audio), events, rate) for audio, events, rate in self.defects],
                [(judged(audio), rate) for audio, rate in self.clean],
                [(judged(audio), rate) for audio, rate in self.grooves])
        model.train()
        return sets

    def score(self, model):
        """Scores at the most sensitive shift whose clean music alarm rate stays
        within the target: how the checkpoints compare while training runs."""
        defect_sets, clean_sets, groove_sets = self.logits(model)
        best = SHIFTS[0]
        for shift in SHIFTS[1:]:
            if evaluate.score(defect_sets, clean_sets, shift)[1] > TARGET_ALARMS_PER_MINUTE:
                break
            best = shift
        found, alarms, touched = evaluate.score(defect_sets, clean_sets, best)
        groove_alarms = evaluate.score([], groove_sets, best)[1]
        model.eval()
        text, table = probe.report(model, self.probe_music, PROBE_RATE, best)
        model.train()
        return {"shift": float(best), "found": found, "alarms_per_min": alarms, "touched": touched,
                "groove_alarms_per_min": groove_alarms, "probe_weakest": probe.weakest_share(table)}, text


def export(checkpoint, out_dir, shift):
    """Writes the checkpoint with `shift` folded into head 2's bias and the
    region-forming settings of settings.json, and reports what the trainer's
    region forming makes of it on the validation material, with the probe."""
    state = torch.load(checkpoint)
    model = Parvolin()
    model.load_state_dict(state["model"])
    write_model(with_shift(model.tensors(), shift), out_dir)
    valid = Validation(Material("valid"), Labelling(state.get("label_fill", DEFAULT_LABEL_FILL) == "frames"))
    defect_sets, clean_sets, groove_sets = valid.logits(model)
    found, alarms, touched = evaluate.score(defect_sets, clean_sets, shift)
    print(f"exported {checkpoint} (step {state['step']}) to {out_dir}: shift {shift:+.3f}, "
          f"found {100 * found:.1f} %, {alarms:.2f} false alarms per minute on music, "
          f"{evaluate.score([], groove_sets, shift)[1]:.2f} on grooves, {100 * touched:.4f} % touched")
    model.eval()
    print(probe.report(model, valid.probe_music, PROBE_RATE, shift)[0])


class Run:
    """Everything a run needs to go on where it stopped."""

    def __init__(self, args):
        torch.manual_seed(args.seed)
        self.args = args
        self.model = Parvolin()
        self.average = copy.deepcopy(self.model).requires_grad_(False)
        self.optimiser = torch.optim.AdamW(self.model.parameters(), lr=args.lr, weight_decay=1e-4)
        self.schedule = torch.optim.lr_scheduler.LambdaLR(
            self.optimiser, lambda step: learning_rate_share(step, self.args.steps))
        self.step = 0
        self.stream_states = examples.initial_states(args.seed, args.streams)
        self.mining_rng = np.random.default_rng([args.seed, 1])
        self.pool = np.zeros(0, np.int64)
        self.history = []
        self.best_found = -1.0

    def state(self):
        return {"model": self.model.state_dict(), "average": self.average.state_dict(),
                "optimiser": self.optimiser.state_dict(),
                "schedule": self.schedule.state_dict(), "step": self.step,
                "stream_states": self.stream_states, "mining_rng": self.mining_rng.bit_generator.state,
                "torch_rng": torch.get_rng_state(), "pool": self.pool, "history": self.history,
                "best_found": self.best_found, "args": vars(self.args)}

    @classmethod
    def resumed(cls, path, overrides, given):
        """The run saved at `path`; `overrides` replace its settings, and
        settings that the trainer gained after the run began come from `given`."""
        state = torch.load(path)
        gained = {k: v for k, v in given.items() if k not in state["args"]}
        if gained:
            print(f"settings the run did not have yet: {gained}", flush=True)
        args = argparse.Namespace(**{**gained, **state["args"], **overrides})
        run = cls(args)
        run.model.load_state_dict(state["model"])
        run.average.load_state_dict(state.get("average", state["model"]))
        run.optimiser.load_state_dict(state["optimiser"])
        run.schedule.load_state_dict(state["schedule"])
        run.step = state["step"]
        run.stream_states = state["stream_states"]
        run.mining_rng.bit_generator.state = state["mining_rng"]
        torch.set_rng_state(state["torch_rng"])
        run.pool, run.history, run.best_found = state["pool"], state["history"], state["best_found"]
        return run

    def start_from(self, scored):
        """Trains on from the averaged weights of a scored checkpoint, with a
        fresh optimiser and schedule: a fine-tune on a changed example mix."""
        weights = torch.load(scored)["model"]
        self.model.load_state_dict(weights)
        self.average.load_state_dict(weights)

    @torch.no_grad()
    def update_average(self):
        for average, trained in zip(self.average.parameters(), self.model.parameters()):
            average.lerp_(trained, 1.0 - AVERAGE_DECAY)

    def save(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_name(path.name + ".tmp")
        torch.save(self.state(), tmp)
        tmp.rename(path)


def train(run, out, checkpoint):
    """Trains `run` to its last step, saving it to `checkpoint` on the way."""
    args = run.args
    torch.set_num_threads(args.threads)
    out.mkdir(parents=True, exist_ok=True)
    labelling = Labelling(args.label_fill == "frames", args.ring_share)
    valid = Validation(Material("valid"), labelling)
    mining_material = Material("train")
    stop = []
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.append(True))
    batches = examples.loader(run.stream_states, run.step % args.streams, args.batch, args.length,
                              run.pool, args.workers, labelling, args.high_rate_share)
    log = open(out / "log.jsonl", "a")
    saved = started = time.time()
    running, waited, window_start, window_step = None, 0.0, started, run.step
    while run.step < args.steps and not stop and time.time() - started < 3600 * args.hours:
        fetch = time.time()
        rows, labels, weights, stream, stream_state = next(batches)
        waited += time.time() - fetch
        loss = loss_of(run.model, rows, labels, weights, args.peak_weight, args.clean_peak_weight,
                       args.edge_weight, args.floor_weight)
        run.optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(run.model.parameters(), 1.0)
        run.optimiser.step()
        run.schedule.step()
        run.update_average()
        run.stream_states[stream] = stream_state
        run.step += 1
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if run.step % 20 == 0:
            now = time.time()
            print(f"step {run.step} loss {running:.4f} {(run.step - window_step) / (now - window_start):.2f}"
                  f" steps/s, waited {waited:.0f} s for data, {now - started:.0f} s", flush=True)
            window_start, window_step = now, run.step
        if run.step % args.mine_every == 0:
            # The raw logits stand far from where the engine will judge them:
            # an alarm is a logit over the lower threshold after the latest
            # validation's shift.
            shift = run.history[-1]["shift"] if run.history else 0.0
            run.pool, share = hard_negatives.mine(run.average, mining_material, run.mining_rng, run.pool,
                                                  MINE_EXCERPTS, args.length, evaluate.LOWER - shift)
            print(f"hard negatives: {100 * share:.1f} % of clean excerpts fired at shift {shift:+.3f}, "
                  f"pool {len(run.pool)}", flush=True)
            del batches
            batches = examples.loader(run.stream_states, run.step % args.streams, args.batch, args.length,
                                      run.pool, args.workers, labelling, args.high_rate_share)
        if run.step % args.eval_every == 0 or run.step == args.steps:
            record, probe_text = valid.score(run.average)
            record.update(step=run.step, loss=running, hours=(time.time() - started) / 3600)
            print(json.dumps(record), flush=True)
            log.write(json.dumps(record) + "\n")
            log.flush()
            (out / f"probe-{run.step}.txt").write_text(probe_text + "\n")
            run.history.append(record)
            scored = {"model": run.average.state_dict(), "step": run.step, "metrics": record,
                      "label_fill": args.label_fill}
            if record["found"] > run.best_found:
                run.best_found = record["found"]
                torch.save(scored, out / "best.pt")
            torch.save(scored, out / f"step-{run.step}.pt")
        if run.step % args.eval_every == 0 or time.time() - saved > 60 * args.save_minutes:
            run.save(checkpoint)
            saved = time.time()
    run.save(checkpoint)
    print(f"saved step {run.step} to {checkpoint}", flush=True)


def keep_freed_memory():
    """Fixes glibc's allocation thresholds. Left adaptive, they change after an
    evaluation's large chunks so that every step hands its freed tensors back
    to the system and faults them in again: 140,000 page faults a second and a
    third of the speed, until the run restarts."""
    libc = ctypes.CDLL(None)
    m_trim_threshold, m_top_pad, m_mmap_threshold = -1, -2, -3
    libc.mallopt(m_mmap_threshold, 32 << 20)
    libc.mallopt(m_trim_threshold, (1 << 31) - 1)
    libc.mallopt(m_top_pad, 256 << 20)


def main():
    parser = argparse.ArgumentParser(description="Train and export the click detector.")
    parser.add_argument("--seed", type=int, default=3)
    parser.add_argument("--steps", type=int, default=40000)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=16384, help="excerpt length in samples")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--peak-weight", type=float, default=1.0,
                        help="weight of the cross-entropy on each defect's strongest logit")
    parser.add_argument("--clean-peak-weight", type=float, default=0.5,
                        help="weight of the cross-entropy on each clean stretch's strongest logit")
    parser.add_argument("--floor-weight", type=float, default=0.0,
                        help="weight of the cross-entropy on each defect's weakest logit")
    parser.add_argument("--edge-weight", type=float, default=1.0,
                        help="weight of clean samples within a few samples of a defect worth repairing")
    parser.add_argument("--label-fill", choices=("frames", "exact"), default=DEFAULT_LABEL_FILL,
                        help="the fill that decides whether a defect is worth detecting: over its "
                        "network frames, as the engine's regions now cover, or over its exact span")
    parser.add_argument("--ring-share", type=float, default=0.0,
                        help="a positive click's span goes on over its ring down to this share of its "
                        "peak where a fill that long helps (0: it stops at a tenth)")
    parser.add_argument("--high-rate-share", type=float, default=0.0,
                        help="share of examples recorded at 88.2 or 96 kHz and decimated as the engine does")
    parser.add_argument("--streams", type=int, default=12, help="example streams of the run")
    parser.add_argument("--eval-every", type=int, default=500)
    parser.add_argument("--mine-every", type=int, default=2000)
    parser.add_argument("--save-minutes", type=float, default=10.0)
    parser.add_argument("--hours", type=float, default=math.inf, help="stop, saving, after this long")
    parser.add_argument("--threads", type=int, default=3, help="threads of the network's training")
    parser.add_argument("--workers", type=int, default=4, help="processes making examples, "
                        "a divisor of --streams")
    parser.add_argument("--out", default=str(pathlib.Path(__file__).parent / "runs" / "main"),
                        help="folder for the log, the probe tables and the scored checkpoints")
    parser.add_argument("--checkpoint", help="the run state to save (default: the resumed one, "
                        "else OUT/latest.pt)")
    # A resumed run keeps its own weights, so it cannot also start from others.
    start = parser.add_mutually_exclusive_group()
    start.add_argument("--resume", metavar="CHECKPOINT", help="continue the run saved here")
    start.add_argument("--init", metavar="CHECKPOINT", help="start a new run from the weights of "
                       "this scored checkpoint (step-N.pt or best.pt)")
    parser.add_argument("--export", help="write the final checkpoint's model to this folder")
    parser.add_argument("--export-only", metavar="CHECKPOINT", help="export a checkpoint and exit")
    parser.add_argument("--shift", type=float, default=load_settings()["shift"],
                        help="shift folded into head 2's bias (default: settings.json's)")
    args = parser.parse_args()
    # Confident negatives drive gradients into subnormal numbers, which the CPU
    # handles a hundred times slower; set before the thread pool exists, so that
    # its threads inherit it.
    torch.set_flush_denormal(True)
    keep_freed_memory()
    if args.export_only:
        if not args.export:
            sys.exit("--export-only needs --export")
        export(args.export_only, args.export, args.shift)
        return
    out = pathlib.Path(args.out)
    # A resumed run saves where it came from, so that the committed state follows it.
    checkpoint = pathlib.Path(args.checkpoint or args.resume or out / "latest.pt")
    if args.resume:
        # What the machine offers may differ; what the run draws may not.
        run = Run.resumed(args.resume, {k: getattr(args, k) for k in ("threads", "workers", "save_minutes", "hours")},
                         vars(args))
        print(f"resuming {args.resume} at step {run.step} of {run.args.steps}", flush=True)
    else:
        run = Run(args)
        if args.init:
            run.start_from(args.init)
            print(f"starting from the weights of {args.init}", flush=True)
    train(run, out, checkpoint)
    if args.export:
        export(checkpoint, args.export, args.shift)


if __name__ == "__main__":
    main()
