#!/usr/bin/python3
"""The converted Silero VAD set beside its authors' own TorchScript model, on one core, over 10
minutes of speech, then the real-time factor of the whole `murmeltide-cli vad` of that file.

    taskset -c 0 bench/silero_vad_bench.py BUILD_DIR CHECKPOINTS

BUILD_DIR is a build with murmeltide-cli (build/bench, optimized as shipped); its real-speech
folder's sentences are the speech when the tests on real speech have made them, else espeak-ng
speaks a few sentences. CHECKPOINTS is the checkpoint cache `murmeltide-cli convert silero-vad` keeps the authors' wheel in. The set is
converted anew from that wheel into a scratch folder. Both sides score the same audio: the set's
model one 256 ms chunk (4096 samples and the 64 before) a call, the authors' model as they run
it, one 512-sample step a call carrying its own state, eight calls a chunk.
"""

import io
import json
import os
import subprocess
import sys
import tempfile
import time
import wave
import zipfile
from pathlib import Path

os.environ["OMP_NUM_THREADS"] = "1"  # before torch loads: for this process and the tool
import torch  # noqa: E402

build, checkpoints = Path(sys.argv[1]), Path(sys.argv[2])
cli = build / "bin" / "murmeltide-cli"
torch.set_num_threads(1)
torch.set_grad_enabled(False)
SECONDS = 600
RATE = 16000
CHUNK, STEP, CONTEXT = 4096, 512, 64


def wav_samples(path):
    with wave.open(str(path)) as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        pcm = w.readframes(w.getnframes())
    if width != 2:
        sys.exit(f"{path}: only 16-bit PCM is read here")
    a = torch.frombuffer(bytearray(pcm), dtype=torch.int16).to(torch.float32) / 32768
    a = a.reshape(-1, channels)[:, 0]
    if rate != RATE:
        import torchaudio
        a = torchaudio.functional.resample(a.unsqueeze(0), rate, RATE)[0]
    return a


def espeak(scratch):
    """A few sentences by espeak-ng, each followed by a second of silence."""
    pieces = []
    for k, sentence in enumerate([
            "The meeting starts at nine and we will talk about the budget.",
            "After that, everyone shares what they plan for next week.",
            "Thank you all for coming today, and see you on Thursday."]):
        path = Path(scratch) / f"s{k}.wav"
        subprocess.run(f"espeak-ng -v en-us -s 160 --stdout '{sentence}' | ffmpeg -loglevel "
                       f"error -y -i - -ar {RATE} -ac 1 -c:a pcm_s16le '{path}'",
                       shell=True, check=True)
        pieces += [wav_samples(path), torch.zeros(RATE)]
    return torch.cat(pieces)


def speech(scratch):
    folder = build / "real-speech" / "speech"
    if (folder / "truth.json").is_file():
        truth = json.loads((folder / "truth.json").read_text())
        audio, source = torch.cat([wav_samples(folder / g["file"]) for g in truth]), str(folder)
    else:
        audio, source = espeak(scratch), "espeak-ng"
    audio = audio.repeat(SECONDS * RATE // audio.numel() + 1)[:SECONDS * RATE]
    return audio, source


with tempfile.TemporaryDirectory() as scratch:
    audio, source = speech(scratch)
    models = Path(scratch) / "models"
    run = subprocess.run([str(cli), "convert", "silero-vad", "--offline", "--models",
                          str(models)], capture_output=True, text=True,
                         env={**os.environ, "XDG_CACHE_HOME": str(checkpoints.parent.parent)})
    if run.returncode != 0:
        sys.exit(f"murmeltide-cli convert silero-vad failed: {run.stderr.strip()}")
    converted = torch.jit.load(
        str(models / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.pt"))
    wheels = sorted((checkpoints / "silero-vad").glob("*.whl"))
    if not wheels:
        sys.exit(f"no Silero VAD wheel under {checkpoints / 'silero-vad'}")
    with zipfile.ZipFile(wheels[-1]) as z:
        authors = torch.jit.load(io.BytesIO(z.read("silero_vad/data/silero_vad.jit")))
    authors.eval()

    chunks = audio.numel() // CHUNK
    padded = torch.cat([torch.zeros(CONTEXT), audio])

    def run_converted(k, state):
        p, h, c = converted(padded[k * CHUNK:(k + 1) * CHUNK + CONTEXT].unsqueeze(0), *state)
        return float(p), (h, c)

    def run_authors(k):
        chunk = audio[k * CHUNK:(k + 1) * CHUNK]
        return max(float(authors(chunk[i * STEP:(i + 1) * STEP].unsqueeze(0), RATE))
                   for i in range(CHUNK // STEP))

    # Not timed: TorchScript optimises its first calls. Then both start from silence's state.
    state = (torch.zeros(1, 128), torch.zeros(1, 128))
    for k in range(4):
        run_converted(k, state), run_authors(k)
    state = (torch.zeros(1, 128), torch.zeros(1, 128))
    authors.reset_states()

    # The two sides take turns chunk by chunk (each going first every other chunk), so that a
    # change in the machine's load falls on both alike.
    seconds = {"authors": 0.0, "converted": 0.0}
    worst = 0.0
    for k in range(chunks):
        for name in (("authors", "converted") if k % 2 == 0 else ("converted", "authors")):
            started = time.perf_counter()
            if name == "authors":
                theirs = run_authors(k)
            else:
                ours, state = run_converted(k, state)
            seconds[name] += time.perf_counter() - started
        worst = max(worst, abs(theirs - ours))

    print(f"speech: {SECONDS} s from {source}, {chunks} chunks of 256 ms, "
          f"{torch.get_num_threads()} intra-op thread")
    print(f"authors' silero_vad.jit: {seconds['authors']:7.2f} s ({chunks * 8} steps of 512)")
    print(f"converted model.pt:      {seconds['converted']:7.2f} s ({chunks} chunks), "
          f"ratio {seconds['converted'] / seconds['authors']:.3f} "
          f"(largest difference of a chunk's probability {worst:.2e})")

    path = Path(scratch) / "ten-minutes.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(RATE)
        w.writeframes((audio.clamp(-1, 1) * 32767).to(torch.int16).numpy().tobytes())
    started = time.perf_counter()
    run = subprocess.run([str(cli), "vad", "--offline", "--models", str(models), str(path)],
                         capture_output=True, text=True)
    wall = time.perf_counter() - started
    if run.returncode != 0:
        sys.exit(f"murmeltide-cli vad failed: {run.stderr.strip()}")
print(f"murmeltide-cli vad: {wall:7.2f} s, real-time factor {wall / SECONDS:.4f} "
      f"({len(run.stdout.splitlines())} segments)")
