#!/usr/bin/python3
"""The converted float32 set (TorchScript, as the library loads it) against the same weights run
eagerly in torch, on a 15 s window holding the first 4 s of the real speech: the log-mel
features, the encoder output (largest difference at most 1e-3), and a greedy decode whose tokens
must be the same.

    agreement_test.py CHECKPOINTS WORK CONVERTER_DIR

Exit 0 when they agree, 1 when not, 77 when the set-up was skipped.
"""

import json
import sys
from pathlib import Path

import torch
import torchaudio

sys.path.insert(0, str(Path(__file__).resolve().parent))
from agreement import Comparison, arguments  # noqa: E402

checkpoints, work = arguments()
import parakeet_tdt  # noqa: E402
from tdt_greedy import greedy  # noqa: E402

folder = work / "Models-float32" / "parakeet-tdt-0.6b-v3"
names = {"preprocessor": "Preprocessor.mlmodelc", "encoder": "Encoder.mlmodelc",
         "decoder": "Decoder.mlmodelc", "joint": "JointDecisionv3.mlmodelc"}
saved = {k: torch.jit.load(str(folder / v / "model.pt")).eval() for k, v in names.items()}
settings, eager = parakeet_tdt.load(checkpoints / "nvidia/parakeet-tdt-0.6b-v3")

truth = json.loads((work / "speech" / "truth.json").read_text())
audio, rate = torchaudio.load(str(work / "speech" / truth[0]["file"]))
audio = torchaudio.functional.resample(audio[:1], rate, 16000)[:, :64000]
real = audio.size(1)
window = torch.zeros(1, 240000)
window[:, :real] = audio
length = torch.tensor([(real + 1279) // 1280 * 1280], dtype=torch.int32)

comparison = Comparison()
agree = comparison.agree

mel, mel_length = eager["preprocessor"](window, length)
saved_mel, saved_mel_length = saved["preprocessor"](window, length)
agree("log-mel features", mel, saved_mel, 1e-4)
encoder, encoder_length = eager["encoder"](mel, mel_length)
saved_encoder, saved_length = saved["encoder"](mel, mel_length)
if int(encoder_length) != int(saved_length) or int(mel_length) != int(saved_mel_length):
    comparison.fail("lengths")
agree("encoder output", encoder, saved_encoder, 1e-3)


tokens, probabilities = greedy(eager, settings, encoder, int(encoder_length))
saved_tokens, saved_probabilities = greedy(saved, settings, encoder, int(encoder_length))
print(f"greedy decode: {len(tokens)} tokens eagerly, {len(saved_tokens)} converted")
if tokens != saved_tokens or not tokens:
    comparison.fail("decoded tokens")
else:
    agree("token probabilities", probabilities, saved_probabilities, 1e-4)

comparison.finish()
