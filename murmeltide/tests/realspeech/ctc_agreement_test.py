#!/usr/bin/python3
"""The custom vocabulary's converted CTC set (TorchScript, as the spotter loads it) against the
same weights run eagerly in torch, on a 15 s window holding a person reading (the first LibriVox
utterance): the log-mel features (largest difference at most 1e-4), the CTC head's
log-probabilities (at most 1e-3) and the greedy tokens (the same, and not none).

    ctc_agreement_test.py CHECKPOINTS WORK CONVERTER_DIR

Exit 0 when they agree, 1 when not, 77 when the set-up was skipped.
"""

import gc
import json
import sys
from pathlib import Path

import torch
import torchaudio

sys.path.insert(0, str(Path(__file__).resolve().parent))
from agreement import Comparison, arguments  # noqa: E402

checkpoints, work = arguments()
import parakeet_ctc  # noqa: E402
from parakeet_tdt import WINDOW_SAMPLES  # noqa: E402

models = work / "Models-parakeet-ctc-0.6b"
folders = [p for p in models.iterdir() if p.is_dir()] if models.is_dir() else []
if len(folders) != 1:
    print(f"{models} holds no single converted set", file=sys.stderr)
    sys.exit(1)
folder = folders[0]
vocab = json.loads((folder / "vocab.json").read_text())

recording = sorted((work / "speech" / "librivox").glob("*.wav"))[0]
audio, rate = torchaudio.load(str(recording))
audio = torchaudio.functional.resample(audio[:1], rate, 16000)[:, :WINDOW_SAMPLES]
window = torch.zeros(1, WINDOW_SAMPLES)
window[:, :audio.size(1)] = audio
length = torch.tensor([audio.size(1)], dtype=torch.int32)


def run(mel, encoder):
    features, mel_length = mel(window, length)
    return features, mel_length, torch.log_softmax(encoder(features, mel_length), dim=-1)


# One set in memory at a time: the saved modules first, then the checkpoint's.
saved = run(torch.jit.load(str(folder / "MelSpectrogram.mlmodelc" / "model.pt")).eval(),
            torch.jit.load(str(folder / "AudioEncoder.mlmodelc" / "model.pt")).eval())
gc.collect()
settings, eager_modules = parakeet_ctc.load(checkpoints / "nvidia/parakeet-ctc-0.6b")
eager = run(eager_modules["mel"], eager_modules["encoder"])

comparison = Comparison()
agree = comparison.agree

agree("log-mel features", eager[0], saved[0], 1e-4)
if int(eager[1]) != int(saved[1]):
    comparison.fail("lengths")
# The frames the audio covers: one for every eight mel frames.
frames = (int(eager[1]) + 7) // 8
agree("log-probabilities", eager[2][:, :frames], saved[2][:, :frames], 1e-3)


def greedy(log_probabilities):
    tokens, previous = [], None
    for token in log_probabilities[0, :frames].argmax(dim=-1).tolist():
        if token != previous and token != settings.blank:
            tokens.append(token)
        previous = token
    return tokens


tokens, saved_tokens = greedy(eager[2]), greedy(saved[2])
text = "".join(vocab.get(str(t), "?") for t in saved_tokens).replace("\u2581", " ").strip()
print(f"greedy tokens: {len(tokens)} eagerly, {len(saved_tokens)} converted: {text}")
if tokens != saved_tokens or not tokens:
    comparison.fail("greedy tokens")

comparison.finish()
