"""Peer of the k-means and VBx benchmarks: numpy running the same algorithms step for step.

Usage:
  vbx_kmeans_peer.py vbx FEATURES.f64 N D PSI.f64 LABELS.i64 ITERATIONS OUTPUT.f64 REPETITIONS
      VBx from the one-hot warm start (smoothing 7, Fa 0.07, Fb 0.8, tolerance 1e-4); writes
      the hard labels as float64 followed by the ELBOs.
  vbx_kmeans_peer.py kmeans POINTS.f64 N D K ITERATIONS RESTARTS OUTPUT.f64 REPETITIONS
      Seeded k-means with restarts (MMIX generator, Lemire draws, seed 0); writes the labels.
Prints the seconds of each repetition after one warm-up.
"""
import sys
import time

import numpy as np

MASK = (1 << 64) - 1


class Generator:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return self.state

    def draw(self, m):
        p = self.next() * m
        if (p & MASK) < m:
            t = ((1 << 64) - m) % m
            while (p & MASK) < t:
                p = self.next() * m
        return p >> 64


def kmeans(points, k, iterations, seed):
    n = len(points)
    norms = np.sqrt((points * points).sum(axis=1))
    x = np.where(norms[:, None] > 1e-10, points / np.where(norms > 1e-10, norms, 1)[:, None], points)
    g = Generator(seed)
    order = list(range(n))
    j, remaining = 0, n
    while remaining > 1:
        r = g.draw(remaining)
        order[j], order[j + r] = order[j + r], order[j]
        j += 1
        remaining -= 1
    centroids = x[order[:k]].copy()
    previous = np.zeros(n, dtype=np.int64)
    for it in range(iterations):
        d = ((x[:, None, :] - centroids[None, :, :]) ** 2).sum(axis=2)
        labels = d.argmin(axis=1)
        if np.array_equal(labels, previous):
            return labels, centroids, x
        sums = np.zeros((k, x.shape[1]))
        np.add.at(sums, labels, x)
        counts = np.bincount(labels, minlength=k)
        new = np.empty_like(sums)
        for c in range(k):
            new[c] = sums[c] / counts[c] if counts[c] > 0 else x[g.draw(n)]
        centroids = new
        if it + 1 == iterations:
            return labels, centroids, x
        previous = labels
    return previous, centroids, x


def kmeans_restarts(points, k, iterations, restarts):
    best, best_run = np.finfo(np.float64).max, None
    for i in range(restarts):
        labels, centroids, x = kmeans(points, k, iterations, i)
        inertia = ((x - centroids[labels]) ** 2).sum()
        if inertia < best:
            best, best_run = inertia, labels
    return best_run


def softmax_rows(v):
    m = v.max(axis=1, keepdims=True)
    w = np.exp(v - m)
    s = w.sum(axis=1, keepdims=True)
    return w / s, (np.log(s) + m).ravel()


def vbx(X, psi, labels, iterations, Fa=0.07, Fb=0.8, tolerance=1e-4):
    N, D = X.shape
    S = max(1, len(set(labels.tolist())))
    gamma = np.zeros((N, S))
    gamma[np.arange(N), np.clip(labels, 0, S - 1)] = 1
    gamma, _ = softmax_rows(7.0 * gamma)
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.full(S, 1.0 / S)
    phi = np.maximum(psi, 1e-12)
    rho = X * np.sqrt(phi)
    G = -0.5 * ((X * X).sum(axis=1) + D * 1.8378770664093453)
    ratio = Fa / Fb
    elbos = []
    for ii in range(iterations):
        Ns = gamma.sum(axis=0)
        q = 1 + ratio * Ns[:, None] * phi[None, :]
        invL = np.where(q <= 1e-12, 1e12, 1 / q)
        alpha = ratio * invL * (gamma.T @ rho)
        E = ((invL + alpha ** 2) * phi).sum(axis=1)
        logp = Fa * (rho @ alpha.T - 0.5 * E[None, :] + G[:, None])
        gamma, ell = softmax_rows(logp + np.log(np.maximum(pi, 1e-8))[None, :])
        pi = gamma.sum(axis=0)
        pi /= pi.sum()
        elbo = ell.sum() + (Fb / 2) * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + S * D)
        elbos.append(elbo)
        if ii > 0 and abs(elbo - elbos[-2]) < tolerance:
            break
    return gamma.argmax(axis=1), np.array(elbos)


def main():
    mode = sys.argv[1]
    if mode == "vbx":
        path, n, d, psi, labels, iterations, output, repetitions = sys.argv[2:10]
        X = np.fromfile(path, dtype=np.float64).reshape(int(n), int(d))
        psi = np.fromfile(psi, dtype=np.float64)
        labels = np.fromfile(labels, dtype=np.int64)
        run = lambda: vbx(X, psi, labels, int(iterations))
        result = run()
        for _ in range(int(repetitions)):
            start = time.perf_counter()
            result = run()
            print(time.perf_counter() - start, flush=True)
        np.concatenate([result[0].astype(np.float64), result[1]]).tofile(output)
    else:
        path, n, d, k, iterations, restarts, output, repetitions = sys.argv[2:10]
        points = np.fromfile(path, dtype=np.float64).reshape(int(n), int(d))
        run = lambda: kmeans_restarts(points, int(k), int(iterations), int(restarts))
        result = run()
        for _ in range(int(repetitions)):
            start = time.perf_counter()
            result = run()
            print(time.perf_counter() - start, flush=True)
        result.astype(np.float64).tofile(output)


if __name__ == "__main__":
    main()
