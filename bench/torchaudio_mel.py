"""Peer of the log-mel benchmark: torchaudio's stock MelSpectrogram on one thread.

Usage: torchaudio_mel.py SAMPLES.f32 OUTPUT.f32 REPETITIONS
Reads 16 kHz float32 samples, computes log(mel + 2^-24) with the same settings as the library's
front end without pre-emphasis (Slaney scale and norm, 512-point DFT, 400-sample symmetric Hann
window, hop 160, 128 mels, zero centre padding), prints the seconds of each timed repetition after
one warm-up, and writes the last result, mel-major, to OUTPUT.
"""
import sys
import time

import numpy
import torch
import torchaudio

torch.set_num_threads(1)
samples = torch.from_numpy(numpy.fromfile(sys.argv[1], dtype=numpy.float32))
transform = torchaudio.transforms.MelSpectrogram(
    sample_rate=16000, n_fft=512, win_length=400, hop_length=160, n_mels=128,
    mel_scale="slaney", norm="slaney", power=2.0, center=True, pad_mode="constant",
    window_fn=lambda n: torch.hann_window(n, periodic=False))
floor = 2.0 ** -24
with torch.inference_mode():
    result = torch.log(transform(samples) + floor)
    for _ in range(int(sys.argv[3])):
        start = time.perf_counter()
        result = torch.log(transform(samples) + floor)
        print(time.perf_counter() - start, flush=True)
result.contiguous().numpy().astype(numpy.float32).tofile(sys.argv[2])
