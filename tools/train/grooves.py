"""Steady drum grooves played from one kit's hits.

A groove is what a drummer keeps up for bars on end: kick, snare and hi-hat on
a sixteenth grid at a common tempo, with swing, accents, a little timing
spread and now and then a fill on the toms or the snare. The detector must
leave every one of its hits alone, and the percussion protector recognises
such a beat; a handful of random hits (material.drum_pattern) shows neither.

Hits are sorted into roles by their file names; a kit that names none of them
is sorted by brightness instead (low: kick, middle: snare, high: hat).
"""
import numpy as np

# Name fragments of each role, looked for in the lower-cased words of a hit's
# name: fragments of four letters or more anywhere in a word ("pearlkick"),
# shorter ones at a word's start ("bd_01", "hh2").
ROLE_NAMES = {
    "kick": ("kick", "bd", "bass", "thump"),
    "snare": ("snare", "sn", "sd", "clap", "rim", "slap", "stick"),
    "hat": ("hihat", "hat", "hh", "ride", "rd", "shake", "clave"),
    "tom": ("tom", "ft", "t1", "t2", "conga", "bongo", "tone"),
}
ROLES = tuple(ROLE_NAMES)
# Sixteenths per bar (4/4) and bars per phrase; a fill closes some phrases.
STEPS_PER_BAR = 16
BARS_PER_PHRASE = 4


def role_of(name):
    """The role a hit name announces, or None."""
    lowered = name.lower()
    for sep in "-. ":
        lowered = lowered.replace(sep, "_")
    words = [w for w in lowered.split("_") if w]
    for role, fragments in ROLE_NAMES.items():
        for fragment in fragments:
            if any(fragment in w if len(fragment) >= 4 else w.startswith(fragment) for w in words):
                return role
    return None


def _brightness(hit, rate):
    spectrum = np.abs(np.fft.rfft(hit[:4096] if len(hit) >= 4096 else np.pad(hit, (0, 4096 - len(hit)))))
    freqs = np.fft.rfftfreq(4096, 1.0 / rate)
    return float(np.sum(spectrum * freqs) / (np.sum(spectrum) + 1e-12))


def kit_roles(named_hits, rate):
    """{role: [hits]} for a kit given as [(name, hit)]; every role gets at least
    one hit, by name where the kit names it, by brightness otherwise."""
    roles = {role: [] for role in ROLES}
    unnamed = []
    for name, hit in named_hits:
        role = role_of(name)
        (roles[role] if role else unnamed).append(hit)
    by_brightness = sorted((h for _, h in named_hits), key=lambda h: _brightness(h, rate))
    thirds = np.array_split(np.arange(len(by_brightness)), 3)
    for role, third in zip(("kick", "snare", "hat"), thirds):
        if not roles[role]:
            roles[role] = [by_brightness[i] for i in third] or by_brightness[:1]
    if not roles["tom"]:
        roles["tom"] = roles["snare"] + unnamed
    return roles


def _pattern(rng):
    """(kick, snare, hat) step lists of one bar in a style drawn at random."""
    style = rng.integers(4)
    if style == 0:    # rock / pop backbeat
        kick = [0, 8] + [s for s in (6, 10, 14) if rng.random() < 0.3]
        snare = [4, 12]
    elif style == 1:  # four on the floor
        kick = [0, 4, 8, 12]
        snare = [4, 12] if rng.random() < 0.7 else []
    elif style == 2:  # half time
        kick = [0] + [s for s in (3, 10, 11) if rng.random() < 0.4]
        snare = [8]
    else:             # broken beat
        kick = sorted({0} | {int(s) for s in rng.choice(16, int(rng.integers(1, 4)), replace=False)})
        snare = [4, 12] + [s for s in (7, 15) if rng.random() < 0.3]
    hat_every = int(rng.choice([1, 2, 2, 4]))
    hat = list(range(0, STEPS_PER_BAR, hat_every))
    return kick, snare, hat


def groove(roles, rng, rate, length):
    """A stereo groove [2, length] of unit peak from `roles` (kit_roles)."""
    bpm = rng.uniform(70, 170)
    sixteenth = rate * 60.0 / bpm / 4
    swing = rng.uniform(0.0, 0.33) if rng.random() < 0.5 else 0.0
    spread = rng.uniform(0.0, 0.004) * rate
    kick, snare, hat = _pattern(rng)
    chosen = {role: roles[role][rng.integers(len(roles[role]))] for role in ROLES}
    pans = {role: rng.uniform(0.3, 1.0, 2) for role in ROLES}
    pans["kick"][:] = pans["kick"].max()
    tail = max(len(h) for h in chosen.values())
    out = np.zeros((2, length + tail), np.float32)
    start = -int(rng.integers(0, STEPS_PER_BAR * BARS_PER_PHRASE)) * sixteenth
    step = 0
    while True:
        bar, within = divmod(step, STEPS_PER_BAR)
        at = start + step * sixteenth + (swing * sixteenth if within % 2 else 0.0)
        pos = int(round(at + rng.normal(0, spread / 3) if spread else at))
        if pos >= length:
            break
        fill = bar % BARS_PER_PHRASE == BARS_PER_PHRASE - 1 and within >= 8 and rng.random() < 0.5
        hits = []
        if fill:
            if rng.random() < 0.7:
                hits.append(("tom" if rng.random() < 0.6 else "snare", rng.uniform(0.5, 1.0)))
        else:
            if within in kick:
                hits.append(("kick", rng.uniform(0.7, 1.0)))
            if within in snare:
                hits.append(("snare", rng.uniform(0.7, 1.0)))
            if within in hat:
                accent = 1.0 if within % 4 == 0 else rng.uniform(0.35, 0.8)
                hits.append(("hat", accent * rng.uniform(0.8, 1.0)))
        for role, velocity in hits:
            if pos + len(chosen[role]) <= 0:
                continue
            hit = chosen[role] / max(1e-9, float(np.max(np.abs(chosen[role]))))
            lo = max(0, pos)
            seg = hit[lo - pos:]
            out[:, lo:lo + len(seg)] += (velocity * pans[role])[:, None] * seg
        step += 1
    out = out[:, :length]
    peak = float(np.max(np.abs(out)))
    return out / peak if peak > 0 else out
