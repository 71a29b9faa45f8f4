"""Peer of the streaming Sortformer's speaker-cache compression benchmark, in numpy.

Usage:
  sortformer_state_numpy.py PREDS.f32 EMBEDDINGS.f32 SILENCE.f32 OUTPUT.f32 REPETITIONS COUNT N S D K
      COUNT caches of N frames (predictions [COUNT, N, S], embeddings [COUNT, N, D], the mean
      silence embedding [D]) compressed to K frames with the default preset's rates: log
      prediction scores, weak scores masked, the latest frames boosted, each speaker's top frames
      boosted strongly then weakly, the K best of the speaker-major scores with 3 silence frames
      per speaker, kept in frame order; writes the kept predictions [COUNT, K, S].

Prints the seconds of every timed repetition after one warm-up, on one thread.
"""
import os
import sys
import time

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")
import numpy  # noqa: E402

F32 = numpy.float32
LN2 = F32(0.6931472)
SIL = 3
THRESHOLD = F32(0.25)
BOOST_LATEST = F32(0.05)
STRONG, WEAK, MIN_POS = 0.75, 1.5, 0.5
MAX_INDEX = 99999


def ranked(x):
    """NaN ranks with -inf, as in the diarizer."""
    return numpy.where(numpy.isnan(x), F32(-numpy.inf), x)


def boost(scores, count, amount):
    for s in range(scores.shape[1]):
        column = scores[:, s]
        valid = numpy.nonzero(ranked(column) != -numpy.inf)[0]
        order = valid[numpy.argsort(-column[valid], kind="stable")][:count]
        column[order] += amount


def compress(preds, embeddings, silence, K):
    N, S = preds.shape
    share = F32(K // S - SIL)
    strong, weak, min_pos = int(F32(STRONG) * share), int(F32(WEAK) * share), int(F32(MIN_POS) * share)
    a = numpy.log(numpy.clip(preds, THRESHOLD, numpy.finfo(F32).max))
    b = numpy.log1p(-numpy.clip(preds, F32(0), F32(1) - THRESHOLD))
    scores = a - b + LN2 + b.sum(axis=1, keepdims=True, dtype=F32)
    speaking = preds > F32(0.5)
    positives = (speaking & (scores > 0)).sum(axis=0)
    scores[~speaking] = -numpy.inf
    scores[(scores <= 0) & (positives >= min_pos)[None, :]] = -numpy.inf
    scores[K:] += BOOST_LATEST
    boost(scores, min(N, strong), F32(2) * LN2)
    boost(scores, min(N, weak), LN2)
    frames = N + SIL
    padded = numpy.full((frames, S), numpy.inf, dtype=F32)
    padded[:N] = scores
    flat = ranked(padded.T.reshape(-1))
    order = numpy.argsort(-flat, kind="stable")[:K]
    indices = numpy.where(flat[order] != -numpy.inf, order, MAX_INDEX)
    indices.sort()
    disabled = (indices == MAX_INDEX) | (indices % frames >= N)
    rows = numpy.where(disabled, 0, indices % frames)
    cache = numpy.where(disabled[:, None], silence[None, :], embeddings[rows])
    kept = numpy.where(disabled[:, None], F32(0), preds[rows])
    return cache, kept


def main():
    preds_file, embeddings_file, silence_file, output, repetitions, count, N, S, D, K = sys.argv[1:11]
    repetitions, count, N, S, D, K = map(int, (repetitions, count, N, S, D, K))
    preds = numpy.fromfile(preds_file, dtype=F32).reshape(count, N, S)
    embeddings = numpy.fromfile(embeddings_file, dtype=F32).reshape(count, N, D)
    silence = numpy.fromfile(silence_file, dtype=F32)
    kept = [compress(preds[c].copy(), embeddings[c], silence, K)[1] for c in range(count)]
    for _ in range(repetitions):
        start = time.perf_counter()
        for c in range(count):
            compress(preds[c].copy(), embeddings[c], silence, K)
        print(time.perf_counter() - start)
    numpy.concatenate(kept).astype(F32).tofile(output)


if __name__ == "__main__":
    main()
