"""Writes the small rendered pieces the page's tests read, with a soundfont
the networks never trained on (TimGM6mb):

    python3 make_fixtures.py ../../tests/data/keybpm

Each name says the key and tempo it was written in, run together so that the
reader's file-name hints do not see them and the audio has to speak."""

import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

from music import make_piece
from render import RATE, render_pieces

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
# name, seed, tonic, mode, tempo, bars, drums
FIXTURES = [
    ("piece-Eminor100", 501, 4, "minor", 100.0, 4, "backbeat"),
    ("piece-AbMajor124", 502, 8, "major", 124.0, 8, "four"),
    ("piece-Dminor90", 504, 2, "minor", 90.0, 4, "half"),
]


def write_wav16(path, mono):
    pcm = np.clip(np.round(mono * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    pieces = [make_piece(seed, tonic=t, mode=m, bpm=b, texture="band", bars=bars, drums=d)
              for _, seed, t, m, b, bars, d in FIXTURES]
    with tempfile.TemporaryDirectory() as tmp:
        for (name, *_), piece, stereo in zip(FIXTURES, pieces, render_pieces(SOUNDFONT, pieces, tmp)):
            mono = stereo.mean(axis=1)
            mono = 0.8 * mono / (np.abs(mono).max() + 1e-12)
            wav = os.path.join(out_dir if name.endswith("100") else tmp, name + ".wav")
            write_wav16(wav, mono)
            # One lossless and one lossy fixture besides the WAV, for the browser's decoders.
            if name.endswith("124"):
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, os.path.join(out_dir, name + ".flac")], check=True)
            elif name.endswith("90"):
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-b:a", "96k", os.path.join(out_dir, name + ".mp3")], check=True)
            print(f"{name}: {piece.duration:.1f} s, {piece.texture}, programs {piece.programs}")


if __name__ == "__main__":
    main()
