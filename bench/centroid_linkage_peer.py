"""Peer of the offline clustering benchmarks and maker of the warm-start fixture.

Usage:
  centroid_linkage_peer.py fixture OUTPUT.json
      Writes 300 vectors of 16 values in five loose groups (rounded to 6 decimals, so both
      sides read the same numbers), fastcluster's centroid merge table over their unit rows and
      the flat labels cut at Euclidean distance sqrt(2 - 2 * 0.6).
  centroid_linkage_peer.py linkage VECTORS.f64 N D OUTPUT.f64 REPETITIONS
      Times fastcluster's centroid linkage of N x D float64 rows after one warm-up, prints the
      seconds of each repetition and writes the last merge table.
"""
import json
import sys
import time

import fastcluster
import numpy
from scipy.cluster.hierarchy import fcluster


def fixture(path):
    rng = numpy.random.default_rng(43)
    centres = rng.normal(size=(5, 16))
    rows = numpy.vstack([centres[i % 5] + 0.6 * rng.normal(size=16) for i in range(300)])
    rows = numpy.round(rows, 6)
    unit = rows / numpy.linalg.norm(rows, axis=1, keepdims=True)
    table = fastcluster.linkage(unit, method="centroid", metric="euclidean")
    labels = fcluster(table, t=numpy.sqrt(2 - 2 * 0.6), criterion="distance")
    with open(path, "w") as f:
        json.dump({"vectors": rows.tolist(), "mergeTable": table.tolist(),
                   "labels": [int(x) for x in labels]}, f)


def linkage(vectors, n, d, output, repetitions):
    rows = numpy.fromfile(vectors, dtype=numpy.float64).reshape(int(n), int(d))
    table = fastcluster.linkage(rows, method="centroid", metric="euclidean")
    for _ in range(int(repetitions)):
        start = time.perf_counter()
        table = fastcluster.linkage(rows, method="centroid", metric="euclidean")
        print(time.perf_counter() - start, flush=True)
    numpy.ascontiguousarray(table, dtype=numpy.float64).tofile(output)


if sys.argv[1] == "fixture":
    fixture(sys.argv[2])
else:
    linkage(*sys.argv[2:7])
