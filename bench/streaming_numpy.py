"""Peers of the streaming recognisers' front-end and integrate-and-fire benchmarks, in numpy.

Usage:
  streaming_numpy.py mel SAMPLES.f32 OUTPUT.f32 REPETITIONS
      the Nemotron front end: pre-emphasis 0.97 from 0, 256 zeros at both ends, a 400-point
      symmetric Hann window at offset 56 of each 512-point frame, hop 160, power spectrum, 128
      Slaney bands of 0-8000 Hz, log(x + 2^-24); written mel-major [128, frames].
  streaming_numpy.py unified SAMPLES.f32 OUTPUT.f32 REPETITIONS VALID_SAMPLES
      the unified front end: the same over the whole buffer (windowSamples / 160 + 1 frames),
      each bin normalised over the valid frames ((x - mean) / (std with n - 1, or 1 for one
      frame) + 1e-5), later frames 0; written bin-major [128, frames].
  streaming_numpy.py cif FRAMES.f32 WEIGHTS.f32 LOGITS.f32 OUTPUT.txt REPETITIONS T D ROWS V
      Paraformer's continuous integrate-and-fire over T frames of D values with their weights
      (threshold 1, a last step of 0.45 over a zero frame), then the greedy token of each of the
      first min(fired, ROWS) rows of logits [ROWS, V]; writes the fired count and the ids.

  streaming_numpy.py cohere SAMPLES.f32 OUTPUT.f32 REPETITIONS
      the Cohere front end: pre-emphasis 0.97 (y[0] = x[0]), 256 zeros at both ends, a 400-point
      Hann window of 6.283185 at offset 56, hop 160, power spectrum, the same 128 bands,
      log(x + 2^-24), each band normalised over the len / 160 valid frames ((x - mean) /
      (std with n - 1 + 1e-5)), the last frame 0; written band-major [128, frames].

Each prints the seconds of every timed repetition after one warm-up, on one thread.
"""
import os
import sys
import time

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")
import numpy  # noqa: E402


F32 = numpy.float32
F_SP = F32(66.666664)  # 200 / 3
MIN_LOG_HZ = F32(1000.0)
MIN_LOG_MEL = F32(15.000001)
LOG_STEP = F32(0.068751775)  # ln(6.4) / 27


def slaney_mel(hz):
    hz = F32(hz)
    return hz / F_SP if hz < MIN_LOG_HZ else MIN_LOG_MEL + F32(numpy.log(hz / MIN_LOG_HZ)) / LOG_STEP


def slaney_hz(mel):
    mel = F32(mel)
    return MIN_LOG_HZ * F32(numpy.exp((mel - MIN_LOG_MEL) * LOG_STEP)) if mel >= MIN_LOG_MEL else mel * F_SP


def filterbank(n_fft=512, n_mels=128, rate=16000, f_min=0.0, f_max=8000.0):
    """The Slaney bank, area-normalised, built in single precision step by step as the library
    builds it, so that both sides weigh the same bins."""
    low, high = slaney_mel(f_min), slaney_mel(f_max)
    points = [slaney_hz(F32(i) * (high - low) / F32(n_mels + 1) + low) for i in range(n_mels + 2)]
    freqs = (numpy.arange(n_fft // 2 + 1, dtype=F32) * F32(rate)) / F32(n_fft)
    bank = numpy.zeros((n_mels, n_fft // 2 + 1), dtype=F32)
    for i in range(n_mels):
        left, centre, right = points[i], points[i + 1], points[i + 2]
        scale = F32(2.0) / (right - left)
        rising = (freqs >= left) & (freqs < centre)
        falling = (freqs >= centre) & (freqs <= right)
        bank[i, rising] = ((freqs[rising] - left) * scale) / (centre - left)
        bank[i, falling] = ((right - freqs[falling]) * scale) / (right - centre)
    return bank.astype(numpy.float64)


WINDOW = 0.5 * (1.0 - numpy.cos(2.0 * numpy.pi * numpy.arange(400) / 399.0))
BANK = filterbank()


def log_mel(samples, frames=None):
    emphasised = numpy.empty_like(samples, dtype=numpy.float64)
    emphasised[0] = samples[0]
    emphasised[1:] = samples[1:] - 0.97 * samples[:-1]
    if frames is None:
        frames = (len(samples) + 512 - 400) // 160 + 1
    padded = numpy.zeros(256 + len(samples) + 256 + 512 + frames * 160)
    padded[256:256 + len(samples)] = emphasised
    starts = numpy.arange(frames) * 160 + 56
    windows = padded[starts[:, None] + numpy.arange(400)[None, :]] * WINDOW
    spectrum = numpy.fft.rfft(windows, n=512, axis=1)  # the window first: the offset shifts phase only
    power = spectrum.real ** 2 + spectrum.imag ** 2
    return numpy.log(power @ BANK.T + 2.0 ** -24).T  # [bins, frames]


COHERE_WINDOW = 0.5 * (1.0 - numpy.cos(6.283185 * numpy.arange(400) / 399.0))


def cohere_mel(samples):
    valid = len(samples) // 160
    emphasised = numpy.array(samples, dtype=numpy.float64)
    if len(samples) >= 2:
        emphasised[1:] = samples[1:] - 0.97 * samples[:-1]
    padded = numpy.zeros(256 + len(samples) + 256)
    padded[256:256 + len(samples)] = emphasised
    frames = (len(padded) - 512) // 160 + 1
    starts = numpy.arange(frames) * 160 + 56
    windows = padded[starts[:, None] + numpy.arange(400)[None, :]] * COHERE_WINDOW
    spectrum = numpy.fft.rfft(windows, n=512, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    mel = numpy.log(power @ BANK.T + 2.0 ** -24).T
    out = numpy.zeros_like(mel)
    if valid >= 2:
        part = mel[:, :valid]
        mean = part.mean(axis=1, keepdims=True)
        std = numpy.sqrt(((part - mean) ** 2).sum(axis=1, keepdims=True) / (valid - 1))
        out[:, :valid] = (part - mean) / (numpy.nan_to_num(std, nan=0.0, posinf=0.0) + 1e-5)
    else:
        out[:, :valid] = mel[:, :valid]
    return out


def normalised(mel, valid):
    out = numpy.zeros_like(mel)
    if valid <= 0:
        return out
    part = mel[:, :valid]
    mean = part.mean(axis=1, keepdims=True)
    divisor = valid - 1 if valid > 1 else 1
    std = numpy.sqrt(((part - mean) ** 2).sum(axis=1, keepdims=True) / divisor) + 1e-5
    out[:, :valid] = (part - mean) / std
    return out


def cif(frames, weights):
    dim = frames.shape[1] if len(frames) else 512
    fired = []
    accumulator = numpy.zeros(dim, dtype=numpy.float32)
    integrated = numpy.float32(0.0)
    steps = list(zip(weights, frames)) + [(numpy.float32(0.45), numpy.zeros(dim, dtype=numpy.float32))]
    for a, frame in steps:
        integrated = numpy.float32(integrated + a)
        if integrated < 1.0:
            accumulator = accumulator + a * frame
            continue
        remainder = numpy.float32(integrated - 1.0)
        fired.append(accumulator + (a - remainder) * frame)
        accumulator = remainder * frame
        integrated = remainder
    return fired


def timed(work, repetitions):
    result = work()
    for _ in range(repetitions):
        start = time.perf_counter()
        result = work()
        print(time.perf_counter() - start, flush=True)
    return result


def main():
    mode = sys.argv[1]
    if mode in ("mel", "unified", "cohere"):
        samples = numpy.fromfile(sys.argv[2], dtype=numpy.float32).astype(numpy.float64)
        repetitions = int(sys.argv[4])
        if mode == "cohere":
            result = timed(lambda: cohere_mel(samples), repetitions)
        elif mode == "mel":
            result = timed(lambda: log_mel(samples), repetitions)
        else:
            valid = int(sys.argv[5]) // 160
            frames = len(samples) // 160 + 1
            result = timed(lambda: normalised(log_mel(samples, frames), min(valid, frames)), repetitions)
        result.astype(numpy.float32).tofile(sys.argv[3])
    elif mode == "cif":
        t, d, rows, v = (int(x) for x in sys.argv[7:11])
        frames = numpy.fromfile(sys.argv[2], dtype=numpy.float32).reshape(t, d)
        weights = numpy.fromfile(sys.argv[3], dtype=numpy.float32)[:t]
        logits = numpy.fromfile(sys.argv[4], dtype=numpy.float32).reshape(rows, v)

        def work():
            fired = cif(frames, weights)
            count = min(len(fired), rows)
            return len(fired), numpy.argmax(logits[:count], axis=1)

        fired, ids = timed(work, int(sys.argv[6]))
        # The integrate-and-fire alone, on stderr: the token choice over the logits is bound by
        # memory on either side.
        alone = []
        for _ in range(int(sys.argv[6])):
            start = time.perf_counter()
            cif(frames, weights)
            alone.append(time.perf_counter() - start)
        print(sorted(alone)[len(alone) // 2], file=sys.stderr)
        with open(sys.argv[5], "w") as out:
            out.write(" ".join(str(x) for x in [fired] + list(ids)) + "\n")
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
