"""Peers of the whole-recording diarization benchmarks, in numpy and scipy.

Usage:
  offline_diarization_numpy.py decode SCORES.f32 OUTPUT.f32 REPETITIONS CHUNKS FRAMES CLASSES
      powerset decoding of [CHUNKS, FRAMES, CLASSES] scores: scipy's log_softmax over the
      classes, the argmax of each frame and the look-up of its three local speakers' activity
      in the 8-entry table; writes the activity [CHUNKS, FRAMES, 3].
  offline_diarization_numpy.py interp MASKS.f32 OUTPUT.f32 REPETITIONS COUNT SOURCE TARGET
      COUNT masks of SOURCE weights brought to TARGET weights by numpy.interp, one call per mask,
      at element-centre positions (i + 0.5) / (TARGET / SOURCE) - 0.5 clamped to the source;
      writes the resampled masks [COUNT, TARGET].

Each prints the seconds of every timed repetition after one warm-up, on one thread.
"""
import os
import sys
import time

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")
import numpy  # noqa: E402
from scipy.special import log_softmax  # noqa: E402

F32 = numpy.float32

# Class -> activity of the three local speakers: nobody, each alone, each pair, all three.
TABLE = numpy.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1],
                     [1, 1, 0], [1, 0, 1], [0, 1, 1], [1, 1, 1]], dtype=F32)


def decode(scores):
    log_probs = log_softmax(scores, axis=-1)
    winners = numpy.argmax(log_probs, axis=-1)
    return log_probs, TABLE[winners]


def positions(source, target):
    scale = F32(target) / F32(source)
    pos = (numpy.arange(target, dtype=F32) + F32(0.5)) / scale - F32(0.5)
    return numpy.clip(pos, F32(0), F32(source - 1))


def interp_all(masks, pos, grid):
    out = numpy.empty((masks.shape[0], pos.shape[0]), dtype=F32)
    for i in range(masks.shape[0]):
        out[i] = numpy.interp(pos, grid, masks[i])
    return out


def timed(work, repetitions):
    result = work()  # warm-up
    for _ in range(repetitions):
        start = time.perf_counter()
        result = work()
        print(time.perf_counter() - start)
    return result


def main(argv):
    mode = argv[1]
    if mode == "decode":
        source, output, repetitions, chunks, frames, classes = argv[2:8]
        scores = numpy.fromfile(source, dtype=F32).reshape(int(chunks), int(frames), int(classes))
        _, weights = timed(lambda: decode(scores), int(repetitions))
        weights.astype(F32).tofile(output)
    elif mode == "interp":
        source, output, repetitions, count, n, m = argv[2:8]
        masks = numpy.fromfile(source, dtype=F32).reshape(int(count), int(n))
        grid = numpy.arange(int(n), dtype=F32)
        pos = positions(int(n), int(m))
        result = timed(lambda: interp_all(masks, pos, grid), int(repetitions))
        result.tofile(output)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
