"""A probe of the network alone: how strongly it answers plain clicks of given
width, height and channel layout over a tone mix with hiss and over music.

Each case puts 20 raised-cosine clicks, 2,048 samples apart, on a background
and takes, for each click, the largest shifted logit of the left channel within
+-8 samples of it; a click fires when that exceeds the upper threshold. The
table prints the median peak and the share that fired. Layouts: the left
channel only; both channels with the same polarity, the right at 0.6 of the
left (a centre-panned disturbance, as dust often makes); both with opposite
polarity (a vertical one).

A second table places one-sample clicks 0.5 high in the left channel at each
of the four places of the network's frame (it judges samples four at a time)
and gives the share that fires and the median count of samples within +-8 of
the click above the lower threshold: a region covers at least those, so that
a count above one or two stretches the fill of a one-sample click.

A third table is the first at twice the rate: background and clicks (the same
widths in samples of that rate) are made at 88.2 or 96 kHz and reach the
network through the engine's decimating filter, as they do in the engine.
"""
import numpy as np
import torch

import evaluate
import high_rate
from features import network_input
from network import STRIDE

WIDTHS = (1, 3, 7, 13)
HEIGHTS = (0.2, 0.5, 0.8)
LAYOUTS = (("left only", 0.0), ("both, same polarity", 0.6), ("both, opposite", -0.6))
CLICKS = 20
SPACING = 2048
LEAD = 4096
NEAR = 8
TONE_HZ = (110.0, 220.5, 331.0, 440.0, 660.0, 1320.0)
MUSIC_RMS = 0.1
SPREAD_HEIGHT = 0.5


def tone_mix(rate, length, rng):
    """The engine benchmark's background: six slowly swelling tones near 0.1
    of full scale in each channel, over hiss at about -50 dBFS."""
    t = np.arange(length) / rate
    left = np.zeros(length)
    right = np.zeros(length)
    for i, hz in enumerate(TONE_HZ):
        tone = (0.5 + 0.5 * np.sin(2 * np.pi * (0.13 + 0.07 * i) * t)) * np.sin(2 * np.pi * hz * t)
        left += (0.04 + 0.01 * i) * tone
        right += (0.10 - 0.01 * i) * tone
    return np.stack([left, right]) + rng.normal(0, 0.003, (2, length))


def click_positions(phase=0):
    return LEAD + SPACING * np.arange(CLICKS) + phase


def with_clicks(background, width, height, right_gain, phase=0, factor=1):
    """`background` [2, factor T] with the probe's clicks added, `phase` samples
    into the network's frame, as the network reads it: [2, T]."""
    audio = background.copy()
    shape = height * np.hanning(width + 2)[1:-1]
    for pos in factor * click_positions(phase):
        audio[0, pos:pos + width] += shape
        audio[1, pos:pos + width] += right_gain * shape
    return high_rate.decimated(audio, factor) if factor > 1 else audio


@torch.no_grad()
def near_clicks(model, audios, widths, shift, phases=None, batch=12):
    """For each stereo audio with clicks `widths` wide (at `phases`), the shifted
    logits of the left channel near each click, [clicks, samples], the network
    run over several at once."""
    rows = torch.from_numpy(np.concatenate([network_input(a[0], a[1]) for a in audios]))
    logits = torch.cat([model(rows[i:i + batch]) for i in range(0, len(rows), batch)])
    judged = evaluate.judged(logits.numpy())[0::2] + shift
    phases = phases or [0] * len(audios)
    return [np.array([scores[pos - NEAR:pos + width + NEAR] for pos in click_positions(phase)])
            for scores, width, phase in zip(judged, widths, phases)]


def backgrounds(music_excerpts, rate, factor=1):
    """[(name, background [2, factor T])] at `factor` times `rate`: the tone mix,
    then each music excerpt scaled to an RMS of 0.1."""
    length = LEAD + SPACING * CLICKS
    out = [("tone mix", tone_mix(rate * factor, length * factor, np.random.default_rng(7)))]
    for i, music in enumerate(music_excerpts):
        music = np.asarray(music[:, :length], np.float64)
        if factor > 1:
            music = high_rate.upsampled(music, factor)
        out.append((f"music {i + 1}", music * (MUSIC_RMS / (np.sqrt(np.mean(music**2)) + 1e-12))))
    return out


def probe(model, music_excerpts, rate, shift, threshold=evaluate.THRESHOLD, factor=1):
    """{(background, layout, width, height): (median peak, share fired)}, the
    audio made at `factor` times `rate`."""
    table = {}
    for name, background in backgrounds(music_excerpts, rate, factor):
        cases = [(layout, gain, width, height) for layout, gain in LAYOUTS for width in WIDTHS
                 for height in HEIGHTS]
        audios = [with_clicks(background, width, height, gain, factor=factor) for _, gain, width, height in cases]
        windows_of_cases = near_clicks(model, audios, [case[2] for case in cases], shift)
        for (layout, _, width, height), windows in zip(cases, windows_of_cases):
            peaks = windows.max(axis=1)
            table[(name, layout, width, height)] = (float(np.median(peaks)), float(np.mean(peaks > threshold)))
    return table


def spread(model, music_excerpts, rate, shift, threshold=evaluate.THRESHOLD, lower=evaluate.LOWER):
    """{(background, phase): (share fired, median samples above `lower` of those
    that fired)} for one-sample clicks at each place in the network's frame."""
    table = {}
    phases = list(range(STRIDE))
    for name, background in backgrounds(music_excerpts, rate):
        audios = [with_clicks(background, 1, SPREAD_HEIGHT, 0.0, phase) for phase in phases]
        for phase, windows in zip(phases, near_clicks(model, audios, [1] * len(phases), shift, phases)):
            fired = windows.max(axis=1) > threshold
            above = (windows[fired] > lower).sum(axis=1)
            table[(name, phase)] = (float(np.mean(fired)), float(np.median(above)) if len(above) else 0.0)
    return table


def weakest_share(table, min_height=0.5):
    """The lowest share fired over cells at least `min_height` high."""
    return min(share for (_, _, _, height), (_, share) in table.items() if height >= min_height)


def format_table(table):
    """Rows per background, layout and height; columns per width."""
    lines = [f"{'background':<10} {'layout':<20} {'height':>6} "
             + " ".join(f"{'width ' + str(w):>14}" for w in WIDTHS)]
    keys = sorted({(b, l, h) for b, l, _, h in table}, key=lambda k: (k[0] != "tone mix", k[0],
                                                                        [n for n, _ in LAYOUTS].index(k[1]), k[2]))
    for background, layout, height in keys:
        cells = [table[(background, layout, w, height)] for w in WIDTHS]
        lines.append(f"{background:<10} {layout:<20} {height:>6.1f} "
                     + " ".join(f"{median:>6.2f} ({100 * share:>3.0f} %)" for median, share in cells))
    return "\n".join(lines)


def format_spread(table):
    """Rows per background; columns per place in the frame."""
    names = sorted({b for b, _ in table}, key=lambda b: (b != "tone mix", b))
    lines = [f"one-sample clicks {SPREAD_HEIGHT} high by place in the frame: fired, samples above the lower threshold",
             f"{'background':<10} " + " ".join(f"{'place ' + str(p):>14}" for p in range(STRIDE))]
    for name in names:
        cells = [table[(name, p)] for p in range(STRIDE)]
        lines.append(f"{name:<10} " + " ".join(f"{100 * share:>5.0f} % {count:>5.1f}" for share, count in cells))
    return "\n".join(lines)


def report(model, music_excerpts, rate, shift):
    """The probe's table, the spread table and the probe's table at twice the
    rate as text, and the probe's table."""
    table = probe(model, music_excerpts, rate, shift)
    high = probe(model, music_excerpts, rate, shift, factor=high_rate.FACTOR)
    return (format_table(table) + "\n\n" + format_spread(spread(model, music_excerpts, rate, shift))
            + f"\n\nat {high_rate.FACTOR} x {rate / 1000:g} kHz, through the engine's decimating filter\n"
            + format_table(high)), table
