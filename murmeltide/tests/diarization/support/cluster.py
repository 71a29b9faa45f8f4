"""Stand-in clustering for tests: centroid linkage (fastcluster) over length-normalised rows.

Usage: cluster.py ROWS.txt THRESHOLD
ROWS.txt holds one vector per line, values separated by spaces. Prints one cluster label per row
(0-based, numbered by first appearance) on one line.
"""
import sys

import fastcluster
import numpy as np
from scipy.cluster.hierarchy import fcluster

rows = np.loadtxt(sys.argv[1], ndmin=2)
if len(rows) < 2:
    print(" ".join("0" for _ in rows))
    sys.exit(0)
rows = rows / np.maximum(np.linalg.norm(rows, axis=1, keepdims=True), 1e-12)
labels = fcluster(fastcluster.linkage(rows, method="centroid"), float(sys.argv[2]), criterion="distance")
order = {}
print(" ".join(str(order.setdefault(label, len(order))) for label in labels))
