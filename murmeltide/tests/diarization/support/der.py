"""Diarization error rate of a hypothesis RTTM against a reference RTTM (NIST definition).

Usage: der.py REFERENCE.rttm HYPOTHESIS.rttm [collar seconds, default 0.25]
Prints the DER as a fraction, then missed, false alarm and confusion seconds and the scored time.

Time is scored on a 1 ms grid. Within `collar` seconds either side of every reference turn's
start and end nothing is scored; overlapped speech is scored (each reference speaker counts).
Reference and hypothesis speakers are mapped one to one so that their overlap in scored time is
largest (scipy's linear_sum_assignment); error per instant is max(Nref, Nhyp) - Ncorrect.
"""
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

STEP = 0.001


def read(path):
    turns = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0] != "SPEAKER":
                continue
            start, duration = float(fields[3]), float(fields[4])
            turns.append((fields[7], start, start + duration))
    return turns


def activity(turns, frames):
    names = sorted({t[0] for t in turns})
    matrix = np.zeros((frames, len(names)), dtype=bool)
    for name, start, end in turns:
        matrix[int(round(start / STEP)):int(round(end / STEP)), names.index(name)] = True
    return matrix


def der(reference, hypothesis, collar):
    end = max([t[2] for t in reference + hypothesis] + [0.0])
    frames = int(np.ceil(end / STEP)) + 1
    ref = activity(reference, frames)
    hyp = activity(hypothesis, frames)
    scored = np.ones(frames, dtype=bool)
    c = int(round(collar / STEP))
    for _, start, stop in reference:
        for edge in (int(round(start / STEP)), int(round(stop / STEP))):
            scored[max(edge - c, 0):edge + c] = False
    ref, hyp = ref[scored], hyp[scored]
    n_ref, n_hyp = ref.sum(axis=1), hyp.sum(axis=1)
    correct = np.zeros(len(ref))
    if ref.shape[1] and hyp.shape[1]:
        overlap = ref.astype(np.float64).T @ hyp.astype(np.float64)
        rows, cols = linear_sum_assignment(-overlap)
        for r, h in zip(rows, cols):
            correct += ref[:, r] & hyp[:, h]
    missed = np.maximum(n_ref - n_hyp, 0).sum() * STEP
    false_alarm = np.maximum(n_hyp - n_ref, 0).sum() * STEP
    confusion = (np.minimum(n_ref, n_hyp) - correct).sum() * STEP
    total = n_ref.sum() * STEP
    return (missed + false_alarm + confusion) / total if total else 0.0, missed, false_alarm, confusion, total


if __name__ == "__main__":
    collar = float(sys.argv[3]) if len(sys.argv) > 3 else 0.25
    rate, missed, false_alarm, confusion, total = der(read(sys.argv[1]), read(sys.argv[2]), collar)
    print(f"{rate:.6f} {missed:.3f} {false_alarm:.3f} {confusion:.3f} {total:.3f}")
