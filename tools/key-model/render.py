"""Renders a set of made-up pieces with one General MIDI soundfont through
FluidSynth at the reader's rate (22,050 Hz), mixes each to mono with noise at
random levels, and writes the clips as one float32 file with a manifest.

    python3 render.py NAME SOUNDFONT FIRST_SEED COUNT [--jobs 3]

Pieces are rendered many to a MIDI file, one after another with silent gaps,
because loading a large soundfont costs more than rendering a piece."""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import mido
import numpy as np

from music import make_piece, piece_label

RATE = 22050
TICKS_PER_BEAT = 960
TEMPO_US = 500000  # one MIDI beat is half a second, so a tick is 1/1920 s
GAP = 3.0
PER_BATCH = 40
HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ.get("KEY_MODEL_WORK", os.path.join(HERE, "work"))


def ticks(seconds):
    return int(round(seconds * TICKS_PER_BEAT * 1e6 / TEMPO_US))


def batch_midi(pieces, path):
    events = []  # (tick, order, message)
    starts = []
    t = 0.5
    for piece in pieces:
        starts.append(t)
        base = t
        for ch in range(16):
            events.append((ticks(base - 0.3), 0, mido.Message("control_change", channel=ch, control=121, value=0)))
        bend = int(round(8192 + piece.detune_cents / 200.0 * 8192))
        for ch, program in piece.programs.items():
            if program is not None:
                events.append((ticks(base - 0.2), 1, mido.Message("program_change", channel=ch, program=program)))
        for ch in list(piece.programs) + [9]:
            events.append((ticks(base - 0.2), 1, mido.Message("pitchwheel", channel=ch, pitch=max(-8192, min(8191, bend - 8192)))))
            events.append((ticks(base - 0.2), 1, mido.Message("control_change", channel=ch, control=7, value=100)))
        for n in piece.notes:
            events.append((ticks(base + n.start), 3, mido.Message("note_on", channel=n.channel, note=n.pitch, velocity=n.velocity)))
            events.append((ticks(base + n.start + n.length), 2, mido.Message("note_off", channel=n.channel, note=n.pitch, velocity=0)))
        end = base + piece.duration
        for ch in range(16):
            events.append((ticks(end + 0.05), 2, mido.Message("control_change", channel=ch, control=123, value=0)))
        t = end + GAP
    events.sort(key=lambda e: (e[0], e[1]))
    mid = mido.MidiFile(ticks_per_beat=TICKS_PER_BEAT)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=TEMPO_US, time=0))
    now = 0
    for tick, _, message in events:
        track.append(message.copy(time=max(0, tick - now)))
        now = max(now, tick)
    track.append(mido.MetaMessage("end_of_track", time=ticks(1.0)))
    mid.save(path)
    return starts


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, fmt, channels, bits = 12, None, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack("<H", body[24:26])[0]
        elif cid == b"data":
            if fmt == 3 and bits == 32:
                samples = np.frombuffer(body, dtype="<f4")
            elif fmt == 1 and bits == 16:
                samples = np.frombuffer(body, dtype="<i2").astype(np.float32) / 32768.0
            else:
                raise ValueError(f"{path}: WAV format {fmt}/{bits} is not read here")
            return samples.reshape(-1, channels).astype(np.float32)
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path} has no data")


def finish_clip(stereo, piece, seed):
    """Mono mix, noise at a random level for some clips, a random peak level."""
    rng = np.random.default_rng(seed)
    mono = stereo.mean(axis=1).astype(np.float64)
    peak = np.abs(mono).max()
    if peak <= 0:
        return mono.astype(np.float32)
    mono /= peak
    if rng.random() < 0.5:
        rms = np.sqrt(np.mean(mono ** 2))
        snr_db = rng.uniform(12, 40)
        noise = rng.standard_normal(len(mono))
        if rng.random() < 0.5:  # pink: white noise shaped by 1/sqrt(f)
            spectrum = np.fft.rfft(noise)
            spectrum /= np.sqrt(np.maximum(np.arange(len(spectrum)), 1))
            noise = np.fft.irfft(spectrum, n=len(noise))
        noise *= rms / (np.sqrt(np.mean(noise ** 2)) + 1e-12) * 10 ** (-snr_db / 20)
        mono = mono + noise
    mono *= rng.uniform(0.25, 0.95) / (np.abs(mono).max() + 1e-12)
    return mono.astype(np.float32)


def render_pieces(soundfont, pieces, workdir):
    """The pieces' stereo audio, rendered in one FluidSynth run."""
    with tempfile.TemporaryDirectory(dir=workdir) as tmp:
        mid_path = os.path.join(tmp, "batch.mid")
        wav_path = os.path.join(tmp, "batch.wav")
        starts = batch_midi(pieces, mid_path)
        subprocess.run(["fluidsynth", "-ni", "-q", "-r", str(RATE), "-O", "float", "-T", "wav", "-g", "0.4",
                        "-F", wav_path, soundfont, mid_path], check=True, stdout=subprocess.DEVNULL)
        audio = read_wav(wav_path)
    out = []
    for piece, start in zip(pieces, starts):
        a = int(round(start * RATE))
        out.append(audio[a:a + int(round(piece.duration * RATE))])
    return out


def render_batch(soundfont, seeds, workdir):
    pieces = [make_piece(seed) for seed in seeds]
    rendered = render_pieces(soundfont, pieces, workdir)
    return [(seed, piece, finish_clip(audio, piece, seed)) for seed, piece, audio in zip(seeds, pieces, rendered)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name")
    parser.add_argument("soundfont")
    parser.add_argument("first_seed", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    out_dir = os.path.join(WORK, args.name)
    os.makedirs(out_dir, exist_ok=True)
    seeds = list(range(args.first_seed, args.first_seed + args.count))
    batches = [seeds[i:i + PER_BATCH] for i in range(0, len(seeds), PER_BATCH)]
    manifest = []
    offset = 0
    manifest_path = os.path.join(out_dir, "clips.json")

    def write_manifest():
        # Written after every batch, so a stopped run keeps what it rendered.
        with open(manifest_path + ".tmp", "w") as f:
            json.dump({"rate": RATE, "soundfont": os.path.basename(args.soundfont), "clips": manifest}, f)
        os.replace(manifest_path + ".tmp", manifest_path)

    with open(os.path.join(out_dir, "clips.f32"), "wb") as out, ThreadPoolExecutor(args.jobs) as pool:
        for done, clips in enumerate(pool.map(lambda s: render_batch(args.soundfont, s, out_dir), batches)):
            for seed, piece, samples in clips:
                out.write(samples.tobytes())
                manifest.append({
                    "seed": seed, "offset": offset, "length": len(samples), "label": piece_label(piece),
                    "tonic": piece.tonic, "mode": piece.mode, "bpm": piece.bpm, "duration": piece.duration,
                    "texture": piece.texture, "drums": piece.drums, "detune": round(piece.detune_cents, 2),
                    "programs": {str(k): v for k, v in piece.programs.items()},
                })
                offset += len(samples)
            out.flush()
            write_manifest()
            print(f"{args.name}: {done + 1}/{len(batches)} batches", file=sys.stderr, flush=True)
    write_manifest()

if __name__ == "__main__":
    main()
