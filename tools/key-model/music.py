"""Made-up pieces in known keys: chord progressions, bass lines, melodies and
drums, written as timed note events. Everything comes from one seeded random
source, so a seed names a piece exactly."""

import random
from dataclasses import dataclass, field

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]

# Progressions as scale degrees (0 = tonic). Minor progressions may raise the
# seventh for a major dominant, written as degree 4 with the flag "V".
MAJOR_PROGRESSIONS = [
    [0, 4, 5, 3], [0, 3, 4, 0], [0, 5, 3, 4], [1, 4, 0, 0], [0, 3, 0, 4],
    [0, 2, 3, 4], [0, 0, 3, 4], [3, 4, 0, 0], [0, 4, 3, 4], [0, 5, 1, 4],
    [0, 3, 5, 4], [5, 3, 0, 4],
]
MINOR_PROGRESSIONS = [
    [0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 4], [0, 3, 6, 2], [0, 5, 3, "V"],
    [0, 2, 6, 3], [0, 0, 3, "V"], [0, 3, 0, "V"], [5, 6, 0, 0], [0, 6, 5, 6],
    [0, 3, 5, "V"], [0, 4, 3, 0],
]

CHORD_PROGRAMS = [0, 1, 2, 4, 5, 6, 7, 16, 17, 18, 19, 24, 25, 26, 27, 46, 48, 49, 50, 52, 61, 62, 88, 89, 90, 91, 92, 94, 95]
BASS_PROGRAMS = [32, 33, 34, 35, 36, 37, 38, 39, 43, 0]
LEAD_PROGRAMS = [0, 8, 10, 11, 12, 13, 22, 24, 40, 41, 56, 57, 64, 65, 66, 68, 71, 72, 73, 75, 80, 81, 82, 85, 87]

KICK, SNARE, CLAP, HAT, OPEN_HAT, RIDE, TOM = 36, 38, 39, 42, 46, 51, 45


@dataclass
class Note:
    start: float  # seconds
    length: float
    pitch: int
    velocity: int
    channel: int


@dataclass
class Piece:
    tonic: int
    mode: str
    bpm: float
    duration: float
    programs: dict = field(default_factory=dict)  # channel -> GM program
    notes: list = field(default_factory=list)
    detune_cents: float = 0.0
    texture: str = ""
    drums: str = ""


def scale_of(mode):
    return MAJOR if mode == "major" else MINOR


def chord_pitches(tonic, mode, degree, seventh):
    scale = scale_of(mode)
    if degree == "V":  # the raised-seventh dominant of a minor key
        root = tonic + 7
        tones = [root, root + 4, root + 7] + ([root + 10] if seventh else [])
        return [p % 12 for p in tones], root % 12
    steps = [0, 2, 4] + ([6] if seventh else [])
    tones = [tonic + scale[(degree + s) % 7] + 12 * ((degree + s) // 7) for s in steps]
    return [p % 12 for p in tones], (tonic + scale[degree]) % 12


def place(pc, low, high, rng):
    """A pitch of class pc inside [low, high]."""
    options = [p for p in range(low, high + 1) if p % 12 == pc]
    return rng.choice(options)


def voicing(pcs, around, rng):
    pitches = []
    for pc in pcs:
        best = min((p for p in range(around - 8, around + 12) if p % 12 == pc), key=lambda p: abs(p - around - rng.random() * 6))
        pitches.append(best)
    return sorted(set(pitches))


def drum_pattern(style, bar_start, beat, rng, velocity):
    hits = []
    if style == "four":
        for b in range(4):
            hits.append((bar_start + b * beat, KICK, velocity))
            hits.append((bar_start + b * beat + beat / 2, OPEN_HAT if rng.random() < 0.8 else HAT, velocity - 30))
        hits += [(bar_start + beat, CLAP, velocity - 10), (bar_start + 3 * beat, CLAP, velocity - 10)]
    elif style == "backbeat":
        hits += [(bar_start, KICK, velocity), (bar_start + 2.5 * beat, KICK, velocity - 15),
                 (bar_start + beat, SNARE, velocity), (bar_start + 3 * beat, SNARE, velocity)]
        for e in range(8):
            hits.append((bar_start + e * beat / 2, HAT, velocity - 35 + (10 if e % 2 == 0 else 0)))
    elif style == "break":
        hits += [(bar_start, KICK, velocity), (bar_start + 0.75 * beat, KICK, velocity - 20),
                 (bar_start + 1.5 * beat, KICK, velocity - 10), (bar_start + beat, SNARE, velocity),
                 (bar_start + 2.75 * beat, SNARE, velocity - 25), (bar_start + 3 * beat, SNARE, velocity)]
        for e in range(16):
            if rng.random() < 0.7:
                hits.append((bar_start + e * beat / 4, HAT, velocity - 40))
    elif style == "half":
        hits += [(bar_start, KICK, velocity), (bar_start + 2 * beat, SNARE, velocity)]
        for e in range(4):
            hits.append((bar_start + e * beat, RIDE if rng.random() < 0.5 else HAT, velocity - 35))
    return hits


def make_piece(seed, tonic=None, mode=None, bpm=None, texture=None, bars=None, drums=None):
    rng = random.Random(seed)
    tonic = rng.randrange(12) if tonic is None else tonic
    mode = rng.choice(["major", "minor"]) if mode is None else mode
    bpm = round(rng.uniform(72, 168), 1) if bpm is None else bpm
    texture = texture or rng.choices(
        ["band", "band", "band", "keys", "chords", "bassline", "duo", "arp"],
        weights=[3, 3, 3, 2, 1.5, 0.6, 1.5, 1.2])[0]
    beat = 60.0 / bpm
    bar = 4 * beat
    bars = bars or rng.choice([4, 8, 8, 8, 12, 16])
    while bars * bar < 7.0:
        bars *= 2
    while bars * bar > 34.0 and bars > 4:
        bars //= 2
    piece = Piece(tonic, mode, bpm, bars * bar, texture=texture)
    piece.detune_cents = rng.uniform(-30, 30) if rng.random() < 0.3 else 0.0
    scale = scale_of(mode)
    progression = rng.choice(MAJOR_PROGRESSIONS if mode == "major" else MINOR_PROGRESSIONS)
    seventh = rng.random() < 0.3
    chords_per_bar = rng.choice([1, 1, 1, 2])
    swing = rng.uniform(0, 0.12) if rng.random() < 0.3 else 0.0
    human = lambda: rng.gauss(0, 0.006)

    has_chords = texture in ("band", "keys", "chords", "duo", "arp")
    has_bass = texture in ("band", "keys", "bassline", "duo", "arp")
    has_lead = texture in ("band", "bassline", "duo") or (texture == "keys" and rng.random() < 0.5)
    chosen = rng.choice(["four", "backbeat", "break", "half", None]) if texture in ("band", "bassline", "arp") else None
    drums = chosen if drums is None else drums
    piece.drums = drums or ""
    if texture == "keys":
        piece.programs = {0: rng.choice([0, 1, 2, 4, 5, 16]), 1: None}
        piece.programs[1] = piece.programs[0]
    else:
        piece.programs = {0: rng.choice(CHORD_PROGRAMS), 1: rng.choice(BASS_PROGRAMS), 2: rng.choice(LEAD_PROGRAMS)}
    comp = rng.choice(["block", "pulse", "arp", "stab"]) if texture != "arp" else "arp"
    chord_centre = rng.randrange(55, 66)
    lead_low = rng.choice([60, 64, 67, 72])
    bass_style = rng.choice(["roots", "eighths", "octaves", "walk", "syncop"])

    def add(start, length, pitch, velocity, channel):
        if start < piece.duration and 0 <= pitch < 128:
            piece.notes.append(Note(max(0.0, start + human()), max(0.05, min(length, piece.duration - start)),
                                    pitch, max(1, min(127, int(velocity))), channel))

    degree_cycle = []
    for b in range(bars):
        for c in range(chords_per_bar):
            degree_cycle.append(progression[(b * chords_per_bar + c) % len(progression)])
    # End on the tonic so pieces resolve like music does.
    if rng.random() < 0.6:
        degree_cycle[-1] = 0
    span = bar / chords_per_bar
    lead_prev = place(tonic, lead_low, lead_low + 12, rng)
    for i, degree in enumerate(degree_cycle):
        t0 = i * span
        pcs, root = chord_pitches(tonic, mode, degree, seventh)
        vel = rng.randint(70, 100)
        if has_chords:
            pitches = voicing(pcs, chord_centre, rng)
            if comp == "block":
                for p in pitches:
                    add(t0, span * 0.98, p, vel - 10, 0)
            elif comp == "pulse":
                step = beat / 2 if rng.random() < 0.5 else beat
                n = int(round(span / step))
                for k in range(n):
                    for p in pitches:
                        add(t0 + k * step, step * 0.8, p, vel - 15 + (8 if k % 2 == 0 else 0), 0)
            elif comp == "stab":
                for k, off in enumerate([0, 1.5, 2.5, 3.0][: 4 if chords_per_bar == 1 else 2]):
                    for p in pitches:
                        add(t0 + off * beat, beat * 0.4, p, vel, 0)
            else:
                step = beat / rng.choice([2, 4]) if span >= 2 * beat else beat / 4
                order = pitches + [pitches[0] + 12] if rng.random() < 0.5 else pitches + pitches[-2:0:-1]
                n = int(round(span / step))
                for k in range(n):
                    add(t0 + k * step + (swing * step if k % 2 else 0), step * 0.9, order[k % len(order)], vel - 12, 0)
        if has_bass:
            low = place(root, 33, 44, rng) if texture != "keys" else place(root, 36, 47, rng)
            ch = 1
            if bass_style == "roots":
                add(t0, span * 0.9, low, vel, ch)
            elif bass_style == "eighths":
                for k in range(int(round(span / (beat / 2)))):
                    add(t0 + k * beat / 2 + (swing * beat if k % 2 else 0), beat * 0.4, low, vel - (10 if k % 2 else 0), ch)
            elif bass_style == "octaves":
                for k in range(int(round(span / (beat / 2)))):
                    add(t0 + k * beat / 2, beat * 0.4, low + (12 if k % 2 else 0), vel, ch)
            elif bass_style == "walk":
                fifth = low + 7
                tones = [low, low + (pcs[1] - root) % 12, fifth, low + (pcs[1] - root) % 12]
                for k in range(int(round(span / beat))):
                    add(t0 + k * beat, beat * 0.9, tones[k % 4], vel - 5, ch)
            else:
                for off, d in [(0, 0.75), (0.75, 0.5), (1.5, 1.0), (2.5, 0.5), (3.0, 0.75)]:
                    if off * beat < span:
                        add(t0 + off * beat, d * beat * 0.9, low if off != 2.5 else low + 7, vel, ch)
        if has_lead:
            t = t0
            while t < t0 + span - 1e-6:
                length = rng.choice([beat / 2, beat / 2, beat, beat, 1.5 * beat, 2 * beat])
                length = min(length, t0 + span - t)
                if rng.random() < 0.2:
                    t += length
                    continue
                strong = abs((t - t0) % beat) < 1e-6
                if strong and rng.random() < 0.7:
                    target_pc = rng.choice(pcs)
                else:
                    target_pc = (tonic + rng.choice(scale)) % 12
                choices = [p for p in range(lead_low - 2, lead_low + 17) if p % 12 == target_pc]
                pitch = min(choices, key=lambda p: abs(p - lead_prev) + rng.random() * 4)
                add(t, length * 0.95, pitch, vel - rng.randint(0, 20), 2)
                lead_prev = pitch
                t += length
    if drums:
        dv = rng.randint(80, 115)
        for b in range(bars):
            for (time, note, v) in drum_pattern(drums, b * bar, beat, rng, dv):
                add(time, 0.1, note, v, 9)
    return piece


def piece_label(piece):
    return piece.tonic + (0 if piece.mode == "major" else 12)
