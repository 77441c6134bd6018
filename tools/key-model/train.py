"""Fits one key network of the reader's shape (five 5x5 convolutions of 16
channels, a dense layer of 48 units averaged over frames, 24 keys) to the
log spectrograms of rendered sets, and writes it in the reader's format 2.

    python3 train.py OUT.json --seed 1 --sets train [--val val] [--epochs 14]

The run is reproducible: one seed drives the data split, the crops, the
transpositions and the initial weights, and it uses three threads."""

import argparse
import base64
import json
import math
import os
import sys
import time

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ.get("KEY_MODEL_WORK", os.path.join(HERE, "work"))
BANDS = 120
CHANNELS = 16
LAYERS = 5
HIDDEN = 48


class KeyNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.convs = nn.ModuleList(
            [nn.Conv2d(1 if i == 0 else CHANNELS, CHANNELS, 5, padding=2) for i in range(LAYERS)])
        self.dense = nn.Linear(CHANNELS * BANDS, HIDDEN)
        self.out = nn.Linear(HIDDEN, 24)

    def forward(self, x):  # x: [batch, frames, bands], already normalised
        # Channels-last convolutions run about twice as fast on the CPU.
        h = x.unsqueeze(1).contiguous(memory_format=torch.channels_last)
        for conv in self.convs:
            h = torch.relu(conv(h))
        b, c, t, f = h.shape
        # Per frame, channel-major features: channel c, band b at c * 120 + b.
        h = h.permute(0, 2, 1, 3).reshape(b, t, c * f)
        h = torch.relu(self.dense(h)).mean(dim=1)
        return self.out(h)


def load_set(name):
    d = os.path.join(WORK, name)
    with open(os.path.join(d, "features.json")) as f:
        index = json.load(f)["clips"]
    data = np.fromfile(os.path.join(d, "features.f32"), dtype="<f4").reshape(-1, BANDS)
    return [(data[c["frameOffset"]:c["frameOffset"] + c["frames"]], c["label"]) for c in index]


def transpose(bands, label, semitones):
    """The same music a few semitones up or down: bands move by two a
    semitone, the emptied edge is silence."""
    shift = 2 * semitones
    out = np.zeros_like(bands)
    if shift > 0:
        out[:, shift:] = bands[:, :-shift]
    elif shift < 0:
        out[:, :shift] = bands[:, -shift:]
    else:
        out[:] = bands
    tonic, minor = label % 12, label // 12
    return out, (tonic + semitones) % 12 + 12 * minor


def batches(clips, rng, batch_size, mean, std):
    order = rng.permutation(len(clips))
    for start in range(0, len(order) - batch_size + 1, batch_size):
        frames = int(rng.integers(24, 49))
        xs, ys = [], []
        for i in order[start:start + batch_size]:
            bands, label = clips[i]
            if len(bands) > frames:
                a = int(rng.integers(0, len(bands) - frames + 1))
                bands = bands[a:a + frames]
            bands, label = transpose(bands, label, int(rng.integers(-6, 6)))
            x = np.zeros((frames, BANDS), dtype=np.float32)
            x[:len(bands)] = bands
            xs.append((x - mean) / std)
            ys.append(label)
        yield torch.from_numpy(np.stack(xs)), torch.tensor(ys)


def accuracy(model, clips, mean, std):
    model.eval()
    right = 0
    with torch.no_grad():
        for bands, label in clips:
            x = torch.from_numpy(((bands - mean) / std).astype(np.float32))[None]
            right += int(model(x).argmax(1).item() == label)
    model.train()
    return right / max(1, len(clips))


def tensor_json(t):
    values = t.detach().cpu().numpy().astype("<f4")
    return {"shape": list(values.shape), "base64": base64.b64encode(values.tobytes()).decode("ascii")}


def export(model, mean, std, path):
    doc = {
        "format": 2,
        "config": {"channels": CHANNELS, "layers": LAYERS, "hidden": HIDDEN},
        "normalise": {"mean": float(mean), "std": float(std)},
        "convs": [{"weight": tensor_json(c.weight), "bias": tensor_json(c.bias)} for c in model.convs],
        "dense": {"weight": tensor_json(model.dense.weight), "bias": tensor_json(model.dense.bias)},
        "out": {"weight": tensor_json(model.out.weight), "bias": tensor_json(model.out.bias)},
    }
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--sets", nargs="+", default=["train"])
    parser.add_argument("--val", default=None)
    parser.add_argument("--share", type=float, default=0.85, help="share of the training pool this network sees")
    parser.add_argument("--epochs", type=int, default=14)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--threads", type=int, default=3)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    pool = [clip for name in args.sets for clip in load_set(name)]
    keep = rng.permutation(len(pool))[: int(round(args.share * len(pool)))]
    clips = [pool[i] for i in sorted(keep)]
    stacked = np.concatenate([c[0] for c in clips])
    mean, std = float(stacked.mean()), float(stacked.std())
    del stacked
    val = load_set(args.val) if args.val else []
    print(f"seed {args.seed}: {len(clips)} of {len(pool)} clips, mean {mean:.4f}, std {std:.4f}", flush=True)

    model = KeyNet().to(memory_format=torch.channels_last)
    steps = args.epochs * (len(clips) // args.batch)
    optimiser = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=args.lr, total_steps=steps, pct_start=0.15)
    loss_of = nn.CrossEntropyLoss(label_smoothing=0.05)
    started = time.time()
    for epoch in range(args.epochs):
        total, count = 0.0, 0
        for x, y in batches(clips, rng, args.batch, mean, std):
            optimiser.zero_grad()
            loss = loss_of(model(x), y)
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(y)
            count += len(y)
        line = f"epoch {epoch + 1}/{args.epochs}: loss {total / max(1, count):.3f}"
        if val:
            line += f", validation exact {accuracy(model, val, mean, std):.3f}"
        print(f"{line} ({time.time() - started:.0f} s)", flush=True)
    export(model, mean, std, args.out)
    print(f"wrote {args.out}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
