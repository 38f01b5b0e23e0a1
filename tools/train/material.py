"""Clean training material and the examples built from it.

An example is a stereo excerpt of clean material at 44.1 or 48 kHz, varied in
level, noise floor and stereo width, with synthetic defects (defects.py) added
to most of them. Percussion (steady grooves and random patterns played from the
drum kits, percussion loops, band recordings) appears both alone and under
music and carries no label: the detector must stay quiet on it.

Example distribution: music 60 %, a looped clip 10 %, a steady groove alone
15 %, a random drum pattern alone 7 %, held tones 5 %, noise floor alone 3 %;
drums under the music 30 % of the time (a groove two times in three); level
-45..-12 dB RMS; hiss 50 % (-70..-15 dB against the signal; the validation
music keeps -70..-35 dB); mono 15 %; 16-bit quantisation 30 %; a fade to
silence 10 %; no defects at all 35 %, otherwise 2..30 clicks per second plus
sometimes crackle and a pop. With `--high-rate-share` that share of the
examples is made at 88.2 or 96 kHz and decimated as the engine feeds its
detector at those rates (high_rate.py).

Hard negatives (hard_negatives.py) are clean excerpts on which the network
fired while training: each is named by the seed that draws it again
(`seeded_excerpt`), so that a pool of them is a list of numbers.
"""
import pathlib

import numpy as np
import scipy.signal
import soundfile

import high_rate
from defects import add_random_defects
from grooves import groove, kit_roles

DATA = pathlib.Path(__file__).resolve().parent / "data"
RATES = (44100, 48000)
HIT_MAX_S = 1.5
VALID_EVERY = 7
# Edges of excerpts, looped clips and cut drum hits are faded: a sample that
# starts or stops mid-waveform is a step, which is exactly a click, and must
# not appear unlabelled in clean material.
ATTACK_FADE_S = 0.001
EDGE_FADE_S = 0.010
# Negatives in percussive excerpts weigh this much more: drum hits are the
# transients a declicker must leave alone. Not more: a click in both channels
# with the same polarity looks like a centre-panned drum, and the network
# learned to leave those alone too when drums weighed four times.
PERCUSSION_WEIGHT = 2.0
# Negatives of the excerpts on which the network fired while training.
HARD_NEGATIVE_WEIGHT = 3.0
# Share of training excerpts whose channels carry different music.
HARD_PAN_SHARE = 0.2
# Hiss against the signal, dB. Up to -15 dB in training: in a quiet passage of a
# worn record the surface noise fills the high band, and a network that saw
# hiss only far under the music answered a click 28 dB over such a floor with a
# tenth of its usual logit.
HISS_DB = (-70.0, -35.0)
TRAINING_HISS_DB = (-70.0, -15.0)


def _files(rate, split, kind):
    """Files of one split; "valid" is every seventh training file (by name) and
    "train" the rest, so tuning never looks at the held-out benchmark tracks."""
    folder = "heldout" if split == "heldout" else "train"
    files = sorted((DATA / str(rate) / folder / kind).glob("*.wav"))
    if split == "heldout":
        return files
    if kind == "hits":
        kits = sorted({f.name.split("--")[0] for f in files})
        valid_kits = set(kits[VALID_EVERY // 2::VALID_EVERY])
        return [f for f in files if (f.name.split("--")[0] in valid_kits) == (split == "valid")]
    return [f for i, f in enumerate(files) if (i % VALID_EVERY == VALID_EVERY // 2) == (split == "valid")]


def _read_all(path, limit=None):
    audio, _ = soundfile.read(str(path), dtype="float32", always_2d=True, frames=limit or -1)
    return audio.T


def _faded(audio, rate, fade_in_s, fade_out_s):
    """`audio` [..., T] with raised-cosine fades at both ends."""
    audio = audio.copy()
    for seconds, end in ((fade_in_s, False), (fade_out_s, True)):
        if seconds <= 0:
            continue
        n = min(audio.shape[-1], max(1, int(seconds * rate)))
        ramp = (0.5 - 0.5 * np.cos(np.pi * (np.arange(n) + 0.5) / n)).astype(audio.dtype)
        if end:
            audio[..., -n:] *= ramp[::-1]
        else:
            audio[..., :n] *= ramp
    return audio


class Material:
    def __init__(self, split):
        self.music, self.music_frames, self.clips, self.kits, self.kit_roles = {}, {}, {}, {}, {}
        for rate in RATES:
            self.music[rate] = _files(rate, split, "music")
            if not self.music[rate]:
                raise SystemExit(f"no {split} music at {rate} Hz: run prepare_data.py first")
            self.music_frames[rate] = np.array([soundfile.info(str(f)).frames for f in self.music[rate]])
            self.clips[rate] = [_faded(_read_all(f), rate, EDGE_FADE_S, EDGE_FADE_S)
                                for f in _files(rate, split, "clips")]
            kits = {}
            for f in _files(rate, split, "hits"):
                hit = _faded(_read_all(f, int(HIT_MAX_S * rate))[0], rate, ATTACK_FADE_S, EDGE_FADE_S)
                kit, name = f.stem.split("--", 1)
                kits.setdefault(kit, []).append((name, hit))
            self.kits[rate] = [[hit for _, hit in named] for named in kits.values()]
            self.kit_roles[rate] = [kit_roles(named, rate) for named in kits.values()]

    def music_excerpt(self, rng, rate, length):
        frames = self.music_frames[rate]
        i = rng.choice(len(frames), p=frames / frames.sum())
        start = int(rng.integers(0, max(1, frames[i] - length)))
        audio, _ = soundfile.read(str(self.music[rate][i]), start=start, frames=length,
                                  dtype="float32", always_2d=True)
        return _fit(_faded(audio.T, rate, EDGE_FADE_S, 0.0), length)

    def clip_excerpt(self, rng, rate, length):
        clip = self.clips[rate][rng.integers(len(self.clips[rate]))]
        reps = length // clip.shape[1] + 2
        start = int(rng.integers(0, clip.shape[1]))
        return np.tile(clip, reps)[:, start:start + length]

    def drum_pattern(self, rng, rate, length):
        """A random sixteenth-note pattern of a few hits from one kit, panned."""
        kit = self.kits[rate][rng.integers(len(self.kits[rate]))]
        step = int(rate * 60.0 / rng.uniform(70, 180) / 4)
        out = np.zeros((2, length + int(HIT_MAX_S * rate)), np.float32)
        for _ in range(int(rng.integers(2, 6))):
            hit = kit[rng.integers(len(kit))]
            hit = hit / max(1e-9, np.max(np.abs(hit)))
            density = rng.uniform(0.1, 0.6)
            pan = rng.uniform(0.2, 1.0, 2)
            for pos in range(int(rng.integers(0, step)), length, step):
                if rng.random() < density:
                    out[:, pos:pos + len(hit)] += (rng.uniform(0.3, 1.0) * pan)[:, None] * hit
        return out[:, :length]

    def groove(self, rng, rate, length):
        """A steady groove of one kit (grooves.py)."""
        roles = self.kit_roles[rate][rng.integers(len(self.kit_roles[rate]))]
        return groove(roles, rng, rate, length)


def _fit(audio, length):
    if audio.shape[1] < length:
        audio = np.pad(audio, ((0, 0), (0, length - audio.shape[1])))
    return audio


def _rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)))) + 1e-12


def hiss(rng, length):
    """White to slightly darkened noise of unit RMS."""
    noise = scipy.signal.lfilter([1.0], [1.0, -rng.uniform(0.0, 0.9)], rng.standard_normal((2, length)))
    return noise / _rms(noise)


def held_tones(rng, rate, length):
    """[2, length]: one to six held tones that swell slowly, mixed differently
    into each channel, as an organ or a pad holds them. Nothing in their high
    band but the noise floor, and there a smooth click a dozen samples wide is
    as plain as a spike; music rarely leaves the high band that empty."""
    t = np.arange(length) / rate
    out = np.zeros((2, length))
    for _ in range(int(rng.integers(1, 7))):
        hz = np.exp(rng.uniform(np.log(55.0), np.log(2500.0)))
        swell = 0.6 + 0.4 * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t + rng.uniform(0, 2 * np.pi))
        tone = swell * np.sin(2 * np.pi * hz * t + rng.uniform(0, 2 * np.pi))
        out += rng.uniform(0.1, 1.0, 2)[:, None] * tone
    return out.astype(np.float32)


def clean_excerpt(material, rng, rate, length, music_only=False):
    """(clean [2, length] float32, has_percussion); `music_only` leaves out the
    looped clips, synthetic drum patterns and bare noise."""
    u = 0.0 if music_only else rng.random()
    percussion = False
    if u < 0.60:
        clean = material.music_excerpt(rng, rate, length)
        if not music_only and rng.random() < 0.3:
            drums = (material.groove if rng.random() < 2 / 3 else material.drum_pattern)(rng, rate, length)
            clean = clean + drums * (_rms(clean) / _rms(drums) * 10 ** (rng.uniform(-12, 6) / 20))
            percussion = True
    elif u < 0.70:
        clean = material.clip_excerpt(rng, rate, length)
    elif u < 0.85:
        clean, percussion = material.groove(rng, rate, length), True
    elif u < 0.92:
        clean, percussion = material.drum_pattern(rng, rate, length), True
    elif u < 0.97:
        clean = held_tones(rng, rate, length)
    else:
        clean = np.zeros((2, length), np.float32)
    if rng.random() < 0.15:
        clean = np.repeat(clean[:1], 2, axis=0)
    # Hard-panned stereo: an instrument's onset in one channel alone is music,
    # not a click, though most one-channel transients in the examples are
    # clicks. One channel is kept and the other comes from other music or a
    # groove, 20 dB under to 6 dB over it. (Turning a channel down would not
    # do: the features do not see a channel's level.) Drawn only for
    # training, so that the validation music stays as it was.
    if not music_only and rng.random() < HARD_PAN_SHARE:
        groove = rng.random() < 0.5
        other = (material.groove if groove else material.music_excerpt)(rng, rate, length)
        keep = int(rng.integers(2))
        panned = np.empty_like(clean)
        panned[keep] = clean[keep]
        panned[1 - keep] = other[1 - keep] * (_rms(clean[keep]) / _rms(other[1 - keep])
                                              * 10 ** (rng.uniform(-20, 6) / 20))
        clean, percussion = panned, percussion or groove
    clean = clean * (10 ** (rng.uniform(-45, -12) / 20) / _rms(clean))
    if rng.random() < 0.5 or not clean.any():
        level = _rms(clean) if clean.any() else 10 ** (rng.uniform(-10, 25) / 20)
        low, high = HISS_DB if music_only else TRAINING_HISS_DB
        clean = clean + hiss(rng, length) * (level * 10 ** (rng.uniform(low, high) / 20))
    if rng.random() < 0.1:
        ramp = np.clip(np.linspace(-1, 1, length) * rng.uniform(2, 20) + rng.uniform(-1, 1), 0, 1)
        clean = clean * (ramp if rng.random() < 0.5 else ramp[::-1])
    if rng.random() < 0.3:
        clean = np.round(clean * 32768) / 32768
    return clean.astype(np.float32), percussion


def seeded_excerpt(material, seed, length):
    """(clean [2, length], has_percussion, rate) drawn from its own seed."""
    rng = np.random.default_rng(seed)
    rate = RATES[rng.integers(len(RATES))]
    return clean_excerpt(material, rng, rate, length) + (rate,)


def example(material, rng, length, hard_negatives, labelling, high_rate_share=0.0):
    """(noisy [2, T], labels [2, T], weights [2, T]) with label 1 = defect; a
    fifth of them, while `hard_negatives` holds seeds, is one of those excerpts,
    and `high_rate_share` of the others is recorded at twice the rate and
    brought down to it as the engine's detector reads it."""
    factor = 1
    if len(hard_negatives) and rng.random() < 0.2:
        clean, _, rate = seeded_excerpt(material, int(rng.choice(hard_negatives)), length)
        weight = HARD_NEGATIVE_WEIGHT
    else:
        rate = RATES[rng.integers(len(RATES))]
        if high_rate_share > 0 and rng.random() < high_rate_share:
            factor = high_rate.FACTOR
        margin = high_rate.HALF_TAPS if factor > 1 else 0
        clean, percussion = clean_excerpt(material, rng, rate, length + 2 * margin)
        if factor > 1:
            clean = high_rate.upsampled(clean, factor)
        weight = PERCUSSION_WEIGHT if percussion else 1.0
    weights = np.full((2, length), weight, np.float32)

    def detector_view(signal, labels):
        if factor == 1:
            return signal, labels
        keep = slice(high_rate.HALF_TAPS, high_rate.HALF_TAPS + length)
        return (high_rate.decimated(signal, factor)[:, keep],
                high_rate.decimated_labels(labels, factor)[:, keep])

    if rng.random() < 0.35:
        clean, labels = detector_view(clean, np.zeros_like(clean))
        return clean, labels, weights
    defects = add_random_defects(clean, rate * factor, rng, rng.uniform(2, 30), labelling)
    noisy, labels = detector_view(defects.signal.astype(np.float32), defects.labels)
    weights[labels < 0] = 0.0
    return noisy, np.maximum(labels, 0), weights
