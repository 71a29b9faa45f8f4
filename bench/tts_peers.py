"""Peers of the synthesis front-end benchmarks.

Usage:
  tts_peers.py jieba DIR        jieba.finalseg.viterbi over every text of DIR/cases.txt (made by
                                the jieba agreement test's script), on the tables it exported
  tts_peers.py chain SAMPLES.f32 RATE
                                the output chain's three lfilter calls (high-pass 80 Hz, 6 kHz
                                shelf of -3 dB, 10 kHz low-pass) over the float32 samples

Each prints the seconds of its timed work (one warm-up run first), on one thread.
"""
import os
import struct
import sys
import time

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")


def jieba_peer(directory):
    import jieba.finalseg as finalseg

    states = "BMES"

    def floats(name, count):
        with open(os.path.join(directory, name), "rb") as f:
            return struct.unpack("<%df" % count, f.read(4 * count))

    start = dict(zip(states, floats("jieba_hmm_start.bin", 4)))
    t = floats("jieba_hmm_trans.bin", 16)
    trans = {a: {b: t[4 * i + j] for j, b in enumerate(states)} for i, a in enumerate(states)}
    emit = {s: {} for s in states}
    with open(os.path.join(directory, "jieba_hmm_emit.bin"), "rb") as f:
        data = f.read()
    for k in range(0, len(data), 20):
        cp, *row = struct.unpack_from("<I4f", data, k)
        for s, v in zip(states, row):
            emit[s][chr(cp)] = v
    with open(os.path.join(directory, "cases.txt"), encoding="utf-8") as f:
        texts = [line.split("\t", 1)[0] for line in f]
    for text in texts[:100]:
        finalseg.viterbi(text, states, start, trans, emit)
    t0 = time.perf_counter()
    for text in texts:
        finalseg.viterbi(text, states, start, trans, emit)
    print(time.perf_counter() - t0)


def chain_peer(path, rate):
    import numpy as np
    from scipy.signal import lfilter

    x = np.fromfile(path, dtype=np.float32)
    f = np.float32
    two_pi = f(6.283185)

    def first_order(cutoff, high):
        rc = f(1) / (f(cutoff) * two_pi)
        dt = f(1) / f(rate)
        if high:
            a = rc / (rc + dt)
            return [a, -a], [1, -a]
        a = dt / (rc + dt)
        return [a], [1, -(f(1) - a)]

    w0 = f(37699.11) / f(rate)
    A = f(10) ** (f(-3) / f(40))
    alpha = np.sin(w0) / f(1.414)
    c = np.cos(w0)
    s = np.sqrt(A)
    a0 = (A + 1) - (A - 1) * c + 2 * s * alpha
    shelf = ([A * ((A + 1) + (A - 1) * c + 2 * s * alpha) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
              A * ((A + 1) + (A - 1) * c - 2 * s * alpha) / a0],
             [1, 2 * ((A - 1) - (A + 1) * c) / a0, ((A + 1) - (A - 1) * c - 2 * s * alpha) / a0])
    stages = [first_order(80, True), shelf, first_order(10000, False)]

    def run():
        y = x
        for b, a in stages:
            y = lfilter(b, a, y).astype(np.float32)
        return y

    run()
    t0 = time.perf_counter()
    run()
    print(time.perf_counter() - t0)


if sys.argv[1] == "jieba":
    jieba_peer(sys.argv[2])
else:
    chain_peer(sys.argv[2], float(sys.argv[3]))
