#!/usr/bin/python3
"""The converted Parakeet TDT v3 set beside the same weights run eagerly in torch, on one core,
over 10 minutes of the real speech the tests make (their twelve sentences, repeated), then the
real-time factor of the whole `murmeltide-cli transcribe` of that file on one core.

    taskset -c 0 bench/parakeet_real_bench.py BUILD_DIR CHECKPOINTS

BUILD_DIR is a build whose tests on real speech have run (build/bench, optimized as shipped: its
real-speech folder holds the converted set and the speech); CHECKPOINTS the checkpoint cache they used. Both
recognisers run the same steps: each 15 s window through the Preprocessor and the Encoder, then
a greedy token-and-duration decode with the Decoder and the joint.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

import torch
import torchaudio

build, checkpoints = Path(sys.argv[1]), Path(sys.argv[2])
work = build / "real-speech"
root = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(root / "murmeltide" / "convert"),
                str(root / "murmeltide" / "tests" / "realspeech")]
import parakeet_tdt  # noqa: E402
from tdt_greedy import greedy  # noqa: E402

torch.set_num_threads(1)
torch.set_grad_enabled(False)
SECONDS = 600
WINDOW = 240000

truth = json.loads((work / "speech" / "truth.json").read_text())
pieces = []
for group in truth:
    audio, rate = torchaudio.load(str(work / "speech" / group["file"]))
    pieces.append(torchaudio.functional.resample(audio[:1], rate, 16000))
speech = torch.cat(pieces, dim=1)
speech = speech.repeat(1, SECONDS * 16000 // speech.size(1) + 1)[:, :SECONDS * 16000]

settings, eager = parakeet_tdt.load(checkpoints / "nvidia/parakeet-tdt-0.6b-v3")
folder = work / "Models" / "parakeet-tdt-0.6b-v3"
names = {"preprocessor": "Preprocessor.mlmodelc", "encoder": "Encoder.mlmodelc",
         "decoder": "Decoder.mlmodelc", "joint": "JointDecisionv3.mlmodelc"}
converted = {k: torch.jit.load(str(folder / v / "model.pt")).eval() for k, v in names.items()}


def recognise(modules, window, real):
    """One window through the four modules; the count of tokens it gave."""
    mel, mel_length = modules["preprocessor"](window, torch.tensor([real], dtype=torch.int32))
    encoder, length = modules["encoder"](mel, mel_length)
    return len(greedy(modules, settings, encoder, int(length))[0])


# The two sides take turns window by window (each going first every other window), so that a
# change in the machine's load falls on both alike.
sides = {"eager": eager, "converted": converted}
seconds, tokens = {k: 0.0 for k in sides}, {k: 0 for k in sides}
first = torch.zeros(1, WINDOW)
for modules in sides.values():
    recognise(modules, first, WINDOW)  # not timed: TorchScript optimises its first calls
for index, start in enumerate(range(0, speech.size(1), WINDOW)):
    real = min(WINDOW, speech.size(1) - start)
    window = torch.zeros(1, WINDOW)
    window[:, :real] = speech[:, start:start + real]
    for name in (("eager", "converted") if index % 2 == 0 else ("converted", "eager")):
        started = time.perf_counter()
        tokens[name] += recognise(sides[name], window, real)
        seconds[name] += time.perf_counter() - started

print(f"eager torch:     {seconds['eager']:7.1f} s for {SECONDS} s of speech "
      f"({tokens['eager']} tokens)")
print(f"converted set:   {seconds['converted']:7.1f} s ({tokens['converted']} tokens), "
      f"ratio {seconds['converted'] / seconds['eager']:.3f}")

with tempfile.TemporaryDirectory() as scratch:
    path = Path(scratch) / "ten-minutes.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
        w.writeframes((speech[0].clamp(-1, 1) * 32767).to(torch.int16).numpy().tobytes())
    started = time.perf_counter()
    run = subprocess.run([str(build / "bin" / "murmeltide-cli"), "transcribe", "--models",
                          str(work / "Models"), "--offline", str(path)], capture_output=True,
                         text=True, env={**os.environ, "OMP_NUM_THREADS": "1"})
    wall = time.perf_counter() - started
    if run.returncode != 0:
        sys.exit(f"murmeltide-cli transcribe failed: {run.stderr.strip()}")
print(f"murmeltide-cli transcribe: {wall:7.1f} s, real-time factor {wall / SECONDS:.3f} "
      f"({len(run.stdout.split())} words)")
