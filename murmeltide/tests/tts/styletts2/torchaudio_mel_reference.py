"""Peer of the StyleTTS2 reference mel: torchaudio's MelSpectrogram on one thread.

Usage: torchaudio_mel_reference.py SAMPLES.f32 OUTPUT.f32 [REPETITIONS]
Reads float32 samples, computes the mel with the engine's settings (filterbank at 16000 Hz,
2048-point DFT, periodic Hann window of 1200 in the frame, hop 300, 80 HTK bands without norm,
reflect centre padding, power 2), normalises it as (ln(x + 1e-5) + 4) / 4 and writes it
band-major. With REPETITIONS it prints the seconds of each timed run after one warm-up.
Exits with 77 when torch or torchaudio cannot be imported, so that a caller can skip.
"""
import sys
import time

import numpy

# Importing them is most of a run: the caller learns of their absence from this exit status
# rather than importing them once more to find out.
try:
    import torch
    import torchaudio
except ImportError:
    sys.exit(77)

torch.set_num_threads(1)
samples = torch.from_numpy(numpy.fromfile(sys.argv[1], dtype=numpy.float32))
transform = torchaudio.transforms.MelSpectrogram(
    sample_rate=16000, n_fft=2048, win_length=1200, hop_length=300, n_mels=80, f_min=0.0,
    mel_scale="htk", norm=None, power=2.0, center=True, pad_mode="reflect",
    window_fn=lambda n: torch.hann_window(n, periodic=True))


def run():
    return (torch.log(transform(samples) + 1e-5) + 4.0) / 4.0


with torch.inference_mode():
    result = run()
    for _ in range(int(sys.argv[3]) if len(sys.argv) > 3 else 0):
        start = time.perf_counter()
        result = run()
        print(time.perf_counter() - start, flush=True)
result.contiguous().numpy().astype(numpy.float32).tofile(sys.argv[2])
