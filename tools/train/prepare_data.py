"""Decode clean material from Debian packages into float WAV files at 44.1 and
48 kHz under tools/train/data/<rate>/<split>/<kind>/.

Kinds: "music" (whole game soundtracks and band recordings), "clips" (short
instrument and percussion samples, looped), "hits" (single drum hits, mono, for
synthetic drum patterns). Whole tracks, clips and drum kits are held out (every
fifth in name order), never excerpts, so evaluation material is unseen.

Packages: wesnoth-1.16-music planetblupi-music-ogg fretsonfire-songs-muldjord
fretsonfire-songs-sectoid sonic-pi-samples hydrogen-drumkits.
"""
import argparse
import concurrent.futures
import pathlib
import subprocess

RATES = (44100, 48000)
HELD_OUT_EVERY = 5
HELD_OUT_INDEX = 2
DATA = pathlib.Path(__file__).resolve().parent / "data"
# Samples that are themselves clicks, scratches or crackle would teach the wrong thing.
CLIP_PREFIXES = ("ambi_", "bass_", "bd_", "drum_", "guit_", "loop_", "mehackit_",
                 "misc_", "perc_", "sn_", "tabla_")


def music_sources():
    """(name, [files mixed together]) for every music track."""
    tracks = []
    for path in sorted(pathlib.Path("/usr/share/games/wesnoth/1.16/data/core/music").glob("*.ogg")):
        tracks.append(("wesnoth-" + path.stem, [path]))
    for path in sorted(pathlib.Path("/usr/share/planetblupi/music").glob("*.ogg")):
        tracks.append(("blupi-" + path.stem, [path]))
    for song in sorted(pathlib.Path("/usr/share/games/fretsonfire/data/songs").glob("*/*")):
        stems = sorted(song.glob("*.ogg"))
        if stems:
            tracks.append(("fof-" + song.name.replace(" ", "_"), stems))
    return tracks


def clip_sources():
    root = pathlib.Path("/usr/share/sonic-pi/samples")
    return [(p.stem, [p]) for p in sorted(root.glob("*.flac")) if p.name.startswith(CLIP_PREFIXES)]


def hit_sources():
    """Drum hits grouped by kit: the kit decides the split."""
    root = pathlib.Path("/usr/share/hydrogen/data/drumkits")
    kits = []
    for kit in sorted(p for p in root.iterdir() if p.is_dir()):
        files = sorted(f for f in kit.iterdir() if f.suffix.lower() in (".wav", ".flac"))
        kits.append((kit.name.replace(" ", "_"), files))
    return kits


def split_of(index):
    return "heldout" if index % HELD_OUT_EVERY == HELD_OUT_INDEX else "train"


def decode(inputs, out, rate, channels):
    if out.exists():
        return
    out.parent.mkdir(parents=True, exist_ok=True)
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
    for path in inputs:
        cmd += ["-i", str(path)]
    if len(inputs) > 1:
        cmd += ["-filter_complex", f"amix=inputs={len(inputs)}:normalize=0"]
    cmd += ["-ac", str(channels), "-ar", str(rate), "-c:a", "pcm_f32le", str(out) + ".tmp.wav"]
    subprocess.run(cmd, check=True)
    pathlib.Path(str(out) + ".tmp.wav").rename(out)


def jobs():
    for rate in RATES:
        for kind, sources in (("music", music_sources()), ("clips", clip_sources())):
            for i, (name, files) in enumerate(sources):
                yield files, DATA / str(rate) / split_of(i) / kind / f"{name}.wav", rate, 2
        for i, (kit, files) in enumerate(hit_sources()):
            for f in files:
                out = DATA / str(rate) / split_of(i) / "hits" / f"{kit}--{f.stem}.wav"
                yield [f], out, rate, 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for future in [pool.submit(decode, *job) for job in jobs()]:
            future.result()


if __name__ == "__main__":
    main()
