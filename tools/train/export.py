#!/usr/bin/python3
"""Writes a detector model as the pair weights.json + weights.bin that the engine
embeds: a JSON header (one-blank indentation, fixed key order) listing 38 tensors
that lie back to back in a blob of little-endian 32-bit floats.

The trainer calls write_model() with its trained tensors. Run as a program, it
rewrites a model's region-forming settings and calibration from settings.json
(weights kept, the shift folded into head 2's bias), or writes a seeded
provisional initialisation that stands in until trained weights replace it:

    /usr/bin/python3 tools/train/export.py --from MODEL_DIR --out resources/model
    /usr/bin/python3 tools/train/export.py --provisional --seed 1 --out resources/model
"""
import argparse
import json
import math
import os
import pathlib
import sys

import numpy as np

NET_CONFIG = {"C": 24, "blocks": 8, "stem_k": 8, "stride": 4, "D": 512}
FEATURES = {"EPS": 1e-06, "FLOOR": 1e-05, "NW": 2048, "ASINH_SCALE": 8.0, "N_FEATURES": 3}
# The region-forming settings and the shift folded into head 2's bias, as the
# search with the engine in the loop chose them (tools/tune); in header order.
SETTINGS = pathlib.Path(__file__).resolve().parent / "settings.json"


def load_settings(path=SETTINGS):
    with open(path) as f:
        return json.load(f)


POST = load_settings()["post"]
# Samples one logit can see: the stem's taps plus, per block, two dilated frame
# steps of `stride` samples each.
RECEPTIVE_FIELD = NET_CONFIG["stem_k"] + NET_CONFIG["stride"] * 2 * (2 ** NET_CONFIG["blocks"] - 1)
# Prose for readers of the header; the engine ignores it.
LAYOUT = {
    "conv_weight": "[out, in, tap], row-major, f32 LE; tap 0 is the oldest",
    "stem": "causal conv, stem_k taps over 3 features, a frame per stride samples, ReLU",
    "blocks": "block i, d = 2^i frames: dil over h[t-2d], h[t-d], h[t], ReLU; mix 1x1; h = ReLU(mix + h)",
    "head": "head1 1x1, ReLU; head2 1x1: stride logits",
    "input": "channel input: own d1, d2, other d1",
}

HEADER_BYTES = 5136
BLOB_BYTES = 80464


def expected_shapes():
    """(name, shape) of every tensor, in the order the header lists them."""
    c, s, k = NET_CONFIG["C"], NET_CONFIG["stride"], NET_CONFIG["stem_k"]
    shapes = [("stem.weight", (c, 3, k)), ("stem.bias", (c,))]
    for i in range(NET_CONFIG["blocks"]):
        shapes += [
            (f"blocks.{i}.dil.weight", (c, c, 3)),
            (f"blocks.{i}.dil.bias", (c,)),
            (f"blocks.{i}.mix.weight", (c, c, 1)),
            (f"blocks.{i}.mix.bias", (c,)),
        ]
    shapes += [
        ("head1.weight", (c, c, 1)),
        ("head1.bias", (c,)),
        ("head2.weight", (s, c, 1)),
        ("head2.bias", (s,)),
    ]
    return shapes


def _checked_values(tensors):
    """The tensors as little-endian f32 arrays in header order; refuses missing,
    unknown, misshapen or non-finite tensors rather than writing a model the
    engine would reject."""
    shapes = expected_shapes()
    unknown = sorted(set(tensors) - {name for name, _ in shapes})
    if unknown:
        raise ValueError(f"unexpected tensors: {', '.join(unknown)}")
    arrays = []
    for name, shape in shapes:
        if name not in tensors:
            raise ValueError(f"missing tensor {name}")
        with np.errstate(over="ignore"):  # an overflow to infinity is reported just below
            values = np.asarray(tensors[name], dtype="<f4")
        if values.shape != shape:
            raise ValueError(f"tensor {name} has shape {list(values.shape)}, expected {list(shape)}")
        if not np.all(np.isfinite(values)):
            raise ValueError(f"tensor {name} holds a non-finite value (after conversion to f32)")
        arrays.append((name, values))
    return arrays


def header_text(arrays, post):
    layers = []
    offset = 0
    for name, values in arrays:
        layers.append({"name": name, "shape": list(values.shape), "offset": offset, "nbytes": values.nbytes})
        offset += values.nbytes
    header = {
        "format": "parvolin-v1-weights",
        "dtype": "f32le",
        "total_bytes": offset,
        "layers": layers,
        "net_config": NET_CONFIG,
        "D": NET_CONFIG["D"],
        "receptive_field": RECEPTIVE_FIELD,
        "features": FEATURES,
        "post": post,
        "layout": LAYOUT,
    }
    return json.dumps(header, indent=1)


def write_model(tensors, out_dir, post=None):
    """Writes weights.json and weights.bin into out_dir.

    tensors: dict name -> float32 array in the shapes of expected_shapes();
    post: the region-forming settings, POST unless given."""
    arrays = _checked_values(tensors)
    text = header_text(arrays, post or POST).encode("utf-8")
    blob = b"".join(values.tobytes(order="C") for _, values in arrays)
    if len(text) != HEADER_BYTES or len(blob) != BLOB_BYTES:
        raise AssertionError(f"header {len(text)} bytes, blob {len(blob)} bytes; "
                             f"the embedded layout has {HEADER_BYTES} and {BLOB_BYTES}")
    os.makedirs(out_dir, exist_ok=True)
    for file_name, data in (("weights.json", text), ("weights.bin", blob)):
        path = os.path.join(out_dir, file_name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


def read_model(folder):
    """The tensors of the model in `folder`, by name, as float32 arrays."""
    header = json.loads((pathlib.Path(folder) / "weights.json").read_text())
    blob = (pathlib.Path(folder) / "weights.bin").read_bytes()
    tensors = {}
    for layer in header["layers"]:
        values = np.frombuffer(blob, "<f4", layer["nbytes"] // 4, layer["offset"])
        tensors[layer["name"]] = values.reshape(layer["shape"]).copy()
    return tensors


def with_shift(tensors, shift):
    """The tensors with `shift` added to every logit: folded into head 2's bias."""
    shifted = dict(tensors)
    shifted["head2.bias"] = (tensors["head2.bias"] + np.float32(shift)).astype(np.float32)
    return shifted


def provisional_tensors(seed):
    """A seeded initialisation: every value uniform in +-1/sqrt(fan_in), the usual
    start for convolutions, so activations keep their scale through the blocks.
    Untrained: it detects nothing useful."""
    rng = np.random.default_rng(seed)
    shapes = expected_shapes()
    fan_in = {}
    for name, shape in shapes:
        if name.endswith(".weight"):
            fan_in[name.rsplit(".", 1)[0]] = math.prod(shape[1:])
    tensors = {}
    for name, shape in shapes:
        bound = 1.0 / math.sqrt(fan_in[name.rsplit(".", 1)[0]])
        tensors[name] = rng.uniform(-bound, bound, size=shape).astype(np.float32)
    return tensors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--from", dest="model", metavar="MODEL_DIR",
                        help="keep this model's weights: the settings and the shift of settings.json (the "
                             "search ran on this model's logits as they are) go into its header and head 2's bias")
    source.add_argument("--provisional", action="store_true",
                        help="write a seeded untrained initialisation (trained weights come from the trainer)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="output folder for weights.json and weights.bin")
    args = parser.parse_args(argv)
    if args.provisional:
        write_model(provisional_tensors(args.seed), args.out)
    else:
        write_model(with_shift(read_model(args.model), load_settings()["shift"]), args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
