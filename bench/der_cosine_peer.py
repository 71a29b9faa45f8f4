"""Peer of the speaker-scoring benchmarks: numpy (and scipy's assignment) on the same inputs.

Usage:
  der_cosine_peer.py der REFERENCE.f64 HYPOTHESIS.f64 STEP COLLAR OUTPUT.f64 REPETITIONS
      Segments are (speaker index, start, end) triples. Frame scoring under the optimal
      one-to-one mapping (scipy.optimize.linear_sum_assignment), the collar cut around every
      reference boundary; writes der, confusion, false alarm, miss and reference speech.
  der_cosine_peer.py cosine KNOWN.f32 M QUERIES.f32 Q OUTPUT.f64 REPETITIONS
      For each query in turn, the matrix-vector cosine distance to the M known unit vectors and
      the closest one; writes the closest indices.
Vectors have 256 values. Prints the seconds of each repetition after one warm-up.
"""
import sys
import time

import numpy as np
from scipy.optimize import linear_sum_assignment


def activity(segments, frames, speakers, step):
    keep = segments[:, 1] < segments[:, 2]
    s = segments[keep]
    first = np.clip(np.ceil(s[:, 1] / step - 0.5), 0, frames).astype(np.int64)
    last = np.clip(np.ceil(s[:, 2] / step - 0.5), 0, frames).astype(np.int64)
    who = s[:, 0].astype(np.int64)
    good = first < last
    edges = np.zeros((frames + 1, speakers), dtype=np.int32)
    np.add.at(edges, (first[good], who[good]), 1)
    np.add.at(edges, (last[good], who[good]), -1)
    return np.cumsum(edges[:-1], axis=0) > 0


def der(ref, hyp, step, collar):
    max_end = max(0.0, ref[:, 2].max(initial=0.0), hyp[:, 2].max(initial=0.0))
    frames = int(np.ceil(max_end / step) + 1)
    n_ref = int(ref[:, 0].max()) + 1
    n_hyp = int(hyp[:, 0].max()) + 1
    r = activity(ref, frames, n_ref, step)
    h = activity(hyp, frames, n_hyp, step)
    overlap = h.T.astype(np.float64) @ r.astype(np.float64)
    n = max(n_ref, n_hyp)
    top = overlap.max()
    cost = np.full((n, n), top)
    cost[:n_hyp, :n_ref] = top - overlap
    rows, cols = linear_sum_assignment(cost)
    mask = np.ones(frames, dtype=bool)
    if collar > 0:
        live = ref[ref[:, 1] < ref[:, 2]]
        times = np.concatenate([live[:, 1], live[:, 2]])
        half = collar * 0.5
        lo = np.clip(np.floor((times - half) / step), 0, frames).astype(np.int64)
        hi = np.clip(np.ceil((times + half) / step), 0, frames).astype(np.int64)
        edges = np.zeros(frames + 1, dtype=np.int32)
        np.add.at(edges, lo, 1)
        np.add.at(edges, hi, -1)
        mask = np.cumsum(edges[:-1]) == 0
    correct = np.zeros(frames, dtype=np.int64)
    for a, b in zip(rows, cols):
        if a < n_hyp and b < n_ref and overlap[a, b] > 0:
            correct += h[:, a] & r[:, b]
    rc = r.sum(axis=1)[mask]
    hc = h.sum(axis=1)[mask]
    correct = correct[mask]
    miss = np.maximum(0, rc - hc).sum() * step
    false_alarm = np.maximum(0, hc - rc).sum() * step
    confusion = (np.minimum(rc, hc) - correct).sum() * step
    total = rc.sum() * step
    value = (miss + false_alarm + confusion) / total if total > 0 else 0.0
    return np.array([value, confusion, false_alarm, miss, total])


def closest(known, queries):
    norms = np.linalg.norm(known, axis=1)
    out = np.empty(len(queries))
    for i, q in enumerate(queries):
        distances = 1.0 - (known @ q) / (norms * np.linalg.norm(q))
        out[i] = distances.argmin()
    return out


def timed(work, repetitions):
    work()
    for _ in range(repetitions):
        start = time.perf_counter()
        result = work()
        print(time.perf_counter() - start)
    return result


def main():
    mode = sys.argv[1]
    if mode == "der":
        ref = np.fromfile(sys.argv[2], dtype=np.float64).reshape(-1, 3)
        hyp = np.fromfile(sys.argv[3], dtype=np.float64).reshape(-1, 3)
        step, collar = float(sys.argv[4]), float(sys.argv[5])
        result = timed(lambda: der(ref, hyp, step, collar), int(sys.argv[7]))
        result.astype(np.float64).tofile(sys.argv[6])
    elif mode == "cosine":
        known = np.fromfile(sys.argv[2], dtype=np.float32).reshape(int(sys.argv[3]), 256)
        queries = np.fromfile(sys.argv[4], dtype=np.float32).reshape(int(sys.argv[5]), 256)
        result = timed(lambda: closest(known, queries), int(sys.argv[7]))
        result.astype(np.float64).tofile(sys.argv[6])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
