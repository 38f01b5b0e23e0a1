"""Batches of training examples made in parallel worker processes, resumable.

Each of `streams` example streams owns a random generator; stream k makes
batches k, k + streams, k + 2 streams, ... of the run, and the loader hands
them over in that order, whatever the number of processes (a divisor of the
number of streams, so that a machine with fewer cores runs the same run). Every batch carries
its stream's generator state after making it, so that the trainer can record,
for each stream, where the next batch starts: a run that stops and resumes,
here or on another machine, draws exactly the batches it would have drawn.
"""
import signal

import numpy as np
import torch

from features import network_input
from material import Material, example


def initial_states(seed, streams):
    """Generator states of `streams` independent streams of run seed `seed`."""
    children = np.random.SeedSequence(seed).spawn(streams)
    return [np.random.Generator(np.random.PCG64(c)).bit_generator.state for c in children]


class ExampleStreams(torch.utils.data.IterableDataset):
    """Endless batches (rows [2B, 3, T], labels [2B, T], weights [2B, T],
    stream, state after the batch); worker w serves stream (first + w) % streams."""

    def __init__(self, states, first, size, length, hard_negatives, labelling, high_rate_share):
        super().__init__()
        self.labelling, self.high_rate_share = labelling, high_rate_share
        self.states, self.first = states, first
        self.size, self.length = size, length
        self.hard_negatives = np.asarray(hard_negatives, np.int64)

    def __iter__(self):
        # A stop (Ctrl-C reaches the whole process group) is the trainer's to
        # handle: it finishes its step and saves, then ends the workers itself.
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_IGN)
        torch.set_num_threads(1)
        info = torch.utils.data.get_worker_info()
        workers = info.num_workers if info else 1
        worker = info.id if info else 0
        streams = len(self.states)
        mine = [(self.first + w) % streams for w in range(worker, streams, workers)]
        rngs = {}
        for stream in mine:
            rngs[stream] = np.random.Generator(np.random.PCG64())
            rngs[stream].bit_generator.state = self.states[stream]
        material = Material("train")
        while True:
            for stream in mine:
                rng = rngs[stream]
                rows, labels, weights = [], [], []
                for _ in range(self.size):
                    noisy, label, weight = example(material, rng, self.length, self.hard_negatives, self.labelling,
                                                     self.high_rate_share)
                    rows.append(network_input(noisy[0], noisy[1]))
                    labels.append(label)
                    weights.append(weight)
                yield (torch.from_numpy(np.concatenate(rows)), torch.from_numpy(np.concatenate(labels)),
                       torch.from_numpy(np.concatenate(weights)), stream, rng.bit_generator.state)


def loader(states, first, size, length, hard_negatives, workers, labelling, high_rate_share):
    """An iterator over the streams' batches in run order; `workers` processes,
    a divisor of the number of streams, share the streams evenly."""
    if len(states) % workers:
        raise SystemExit(f"{workers} workers cannot share {len(states)} example streams evenly")
    streams = ExampleStreams(states, first, size, length, hard_negatives, labelling, high_rate_share)
    return iter(torch.utils.data.DataLoader(streams, batch_size=None, num_workers=workers, prefetch_factor=2))
