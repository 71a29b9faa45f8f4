#!/usr/bin/env python3
"""Runs the output filters through scipy.signal.lfilter with the same float32 coefficients.

usage: filter_reference.py IN OUT [IN OUT ...]
Each IN holds one line "stage rate arg1 [arg2]" and then one sample per line; its OUT receives
one filtered sample per line."""
import sys

import numpy as np
from scipy.signal import lfilter

f = np.float32
TWO_PI = f(6.283185)


def high_pass(x, rate, cutoff):
    rc = f(1) / (f(cutoff) * TWO_PI)
    dt = f(1) / f(rate)
    a = rc / (rc + dt)
    y = x.astype(np.float64).copy()
    y[1:], _ = lfilter([a, -a], [1, -a], x[1:], zi=[-a * x[0]])
    return y


def low_pass(x, rate, cutoff):
    rc = f(1) / (f(cutoff) * TWO_PI)
    dt = f(1) / f(rate)
    a = dt / (rc + dt)
    y = x.astype(np.float64).copy()
    y[1:], _ = lfilter([a], [1, -(f(1) - a)], x[1:], zi=[(f(1) - a) * x[0]])
    return y


def high_shelf(x, w0, gain):
    A = f(10) ** (f(gain) / f(40))
    alpha = np.sin(f(w0)) / f(1.414)
    c = np.cos(f(w0))
    s = np.sqrt(A)
    b0 = A * ((A + 1) + (A - 1) * c + 2 * s * alpha)
    b1 = -2 * A * ((A - 1) + (A + 1) * c)
    b2 = A * ((A + 1) + (A - 1) * c - 2 * s * alpha)
    a0 = (A + 1) - (A - 1) * c + 2 * s * alpha
    a1 = 2 * ((A - 1) - (A + 1) * c)
    a2 = (A + 1) - (A - 1) * c - 2 * s * alpha
    return lfilter([b0 / a0, b1 / a0, b2 / a0], [1, a1 / a0, a2 / a0], x)


def run(source, target):
    with open(source) as src:
        head = src.readline().split()
        x = np.array([float(v) for v in src], dtype=np.float32)
    stage, rate, args = head[0], f(head[1]), [f(v) for v in head[2:]]
    if stage == "highpass":
        y = high_pass(x, rate, args[0])
    elif stage == "lowpass":
        y = low_pass(x, rate, args[0])
    elif stage == "pocket":  # high-pass 80 Hz, then the PocketTTS shelf's own coefficients
        y = high_pass(x, rate, 80).astype(np.float32)
        b = [f(0.84139514), f(0.085031606), f(0.14581876)]
        y = lfilter(b, [f(1), f(-0.10106043), f(0.17330593)], y)
    elif stage == "shelf":
        y = high_shelf(x, f(args[0]) * TWO_PI / rate, args[1])
    else:  # chain: high-pass 80 Hz, 6 kHz shelf below 0 dB, 10 kHz low-pass when asked
        y = high_pass(x, rate, 80).astype(np.float32)
        if args[0] < 0:
            y = high_shelf(y, f(37699.11) / rate, args[0]).astype(np.float32)
        if args[1] != 0:
            y = low_pass(y, rate, 10000)
    with open(target, "w") as out:
        out.write("\n".join(repr(float(v)) for v in y))


for i in range(1, len(sys.argv) - 1, 2):
    run(sys.argv[i], sys.argv[i + 1])
