#!/usr/bin/python3
"""The voice measurement's levels and YIN pitch, written straight from their formulas in float64
with numpy, for the agreement tests and the levels benchmark.

  voice_reference.py measure SAMPLES.f32 TURNS.json  -> JSON on standard output:
      {"levels": [...], "frames": [...], "track": [...]}   (NaN written as null)
      levels: the 10 ms levels in dB; frames: the raw YIN frequency of every frame of the whole
      recording; track: the user's pitch in semitones above 55 Hz (loudness gate, band, outlier
      filter) over the "Me" turns of TURNS.json ([{"speaker", "start", "end"}, ...]).
  voice_reference.py levels SAMPLES.f32  -> the seconds the cumulative-sum levels took.

SAMPLES.f32 holds raw little-endian 32-bit float samples, mono, 16 kHz.
"""

import json
import math
import sys
import time

import numpy as np

RATE = 16000
HOP = 160
WINDOW = 1024
MIN_LAG = 40
MAX_LAG = 247
THRESHOLD = 0.1


def levels(x):
    """Level k: the energy of samples [160k - 160, 160k + 160) over 320, in dB, floor 1e-5."""
    x = np.asarray(x, dtype=np.float64)
    s = x.size
    count = s // HOP + 1
    cumulative = np.concatenate(([0.0], np.cumsum(x * x)))
    k = np.arange(count)
    hi = np.minimum(HOP * k + HOP, s)
    lo = np.maximum(HOP * k - HOP, 0)
    energy = cumulative[hi] - cumulative[lo]
    return 20 * np.log10(np.maximum(1e-5, np.sqrt(energy / 320)))


def pitch_frames(x, start, end):
    """The raw YIN frequency of each frame of [start, end), windows centred on their frame."""
    d = end - start
    if d < 1:
        return np.zeros(0)
    padded = np.zeros(d + WINDOW + MAX_LAG + 1)
    padded[WINDOW // 2:WINDOW // 2 + d] = x[start:end]
    count = d // HOP + 1
    index = HOP * np.arange(count)[:, None] + np.arange(WINDOW)[None, :]
    w = padded[index]  # count x 1024; beyond the window the signal is zero
    r = np.empty((count, MAX_LAG + 1))
    for tau in range(MAX_LAG + 1):
        r[:, tau] = np.sum(w[:, :WINDOW - tau] * w[:, tau:], axis=1)
    head = np.concatenate((np.zeros((count, 1)), np.cumsum(w[:, :MAX_LAG] ** 2, axis=1)), axis=1)
    diff = 2 * (r[:, :1] - r) - head
    diff[:, 0] = 0
    running = np.cumsum(diff[:, 1:], axis=1)  # s(tau) for tau = 1 ..
    taus = np.arange(1, MAX_LAG + 1)
    cmnd = diff[:, 1:] / (running / taus + 1.1754944e-38)
    c = cmnd[:, MIN_LAG - 1:]  # tau = 40 .. 247
    out = np.empty(count)
    last = c.shape[1] - 1
    for f in range(count):
        v = c[f]
        m = None
        if v[0] < v[1] and v[0] < THRESHOLD:
            m = 0
        else:
            for l in range(1, last):
                if v[l - 1] > v[l] and v[l] <= v[l + 1] and v[l] < THRESHOLD:
                    m = l
                    break
            if m is None and v[last - 1] > v[last] and v[last] < THRESHOLD:
                m = last
        if m is None:
            m = int(np.argmin(v))
        shift = 0.0
        if 1 <= m <= last - 1:
            a, b, e = v[m - 1], v[m], v[m + 1]
            o = (e - a) / 2
            q = a + e - 2 * b
            if abs(o) < abs(q):
                shift = -o / q
        out[f] = RATE / ((MIN_LAG + m) + shift)
    return out


def percentile(values, p):
    v = np.sort(values[~np.isnan(values)])
    if v.size == 0:
        return None
    pos = (v.size - 1) * (p / 100)
    i = math.floor(pos)
    j = min(i + 1, v.size - 1)
    return v[i] + (v[j] - v[i]) * (pos - i)


def track(x, level, turns):
    n = x.size
    count = n // HOP + 1
    table = np.ones(count)
    spans = [(t["start"], t["end"]) for t in turns if t["speaker"] == "Me"]
    if not spans:
        spans = [(0.0, n / RATE)]
    for start, end in spans:
        lo = max(int(math.trunc(start * RATE)) - HOP, 0)
        hi = min(int(math.trunc(end * RATE)) + HOP, n)
        if hi - lo < 2048:
            continue
        f = pitch_frames(x, lo, hi)
        base = lo // HOP
        k = min(f.size, count - base)
        table[base:base + k] = f[:k]
    used = min(level.size, count)
    gate = percentile(level[:used], 35)
    gate = math.inf if gate is None else gate
    s = np.full(count, np.nan)
    for i in range(used):
        if level[i] > gate and 65 < table[i] < 400:
            s[i] = 12 * math.log2(max(1.0, table[i]) / 55)
    r = s.copy()
    for i in range(count):
        if np.isnan(s[i]):
            continue
        around = s[max(0, i - 5):min(i + 5, count - 1) + 1]
        if abs(s[i] - np.median(around[~np.isnan(around)])) > 7.0:
            r[i] = np.nan
    return r


def listed(values):
    return [None if math.isnan(v) else float(v) for v in values]


def main():
    mode = sys.argv[1]
    x = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    if mode == "levels":
        began = time.perf_counter()
        levels(x)
        print(time.perf_counter() - began)
        return
    with open(sys.argv[3]) as f:
        turns = json.load(f)
    level = levels(x)
    json.dump({"levels": listed(level), "frames": listed(pitch_frames(x, 0, x.size)),
               "track": listed(track(x, level, turns))}, sys.stdout)


if __name__ == "__main__":
    main()
