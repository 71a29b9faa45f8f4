#!/usr/bin/python3
"""The custom vocabulary's spotter (the CTC 0.6B set converted on this computer) beside the same
weights run eagerly in torch, on one core, over real speech: the LibriVox utterances, each after
0.5 s of silence, repeated to M minutes (5 unless told).

    taskset -c 13 bench/ctc_spotter_real.py CLI MODELS CHECKPOINT LIBRIVOX [--minutes M]

CLI: a built murmeltide-cli; MODELS: a models folder holding the converted set
(`murmeltide-cli convert nvidia/parakeet-ctc-0.6b --models MODELS`); CHECKPOINT: the publisher's
checkpoint folder the set was made from; LIBRIVOX: the folder of the utterances (16 kHz WAVs).

Ours: `murmeltide-cli vocabulary --variant ctc06b` over the file (the spotter's 15 s windows
every 13 s, their log-probabilities and the terms' alignments), less the same process over 1 s
of silence (its start and the set's load). The peer: the converter's eager modules with the
checkpoint's weights, in the same windows (the mel front end, the encoder with its CTC head,
log-softmax), the windows alone timed. Both on one thread, in turn, twice; the terms are words of
the reading.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

import numpy as np  # noqa: E402
import torch  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "murmeltide" / "convert"))
import parakeet_ctc  # noqa: E402

RATE = 16000
WINDOW = 240000
STRIDE = WINDOW - 32000
TERMS = ["Dashwood", "amiable", "respectable", "prudently", "selfish"]


def read(path):
    with wave.open(str(path)) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def write(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.astype(np.int16).tobytes())


def ours(cli, models, terms, file):
    started = time.perf_counter()
    subprocess.run([str(cli), "vocabulary", "--variant", "ctc06b", "--terms", str(terms),
                    "--models", str(models), "--offline", str(file)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def peer(modules, speech):
    """The windows' log-probabilities through the eager modules; seconds and frames."""
    seconds, frames = 0.0, 0
    audio = torch.from_numpy(speech.astype(np.float32) / 32768.0)
    for start in range(0, len(audio), STRIDE):
        real = min(WINDOW, len(audio) - start)
        window = torch.zeros(1, WINDOW)
        window[0, :real] = audio[start:start + real]
        began = time.perf_counter()
        mel, mel_length = modules["mel"](window, torch.tensor([real], dtype=torch.int32))
        logits = modules["encoder"](mel, mel_length)
        frames += torch.log_softmax(logits, dim=-1).size(1)
        seconds += time.perf_counter() - began
        if start + WINDOW >= len(audio):
            break
    return seconds, frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli", type=Path)
    parser.add_argument("models", type=Path)
    parser.add_argument("checkpoint", type=Path)
    parser.add_argument("librivox", type=Path)
    parser.add_argument("--minutes", type=float, default=5)
    args = parser.parse_args()
    torch.set_num_threads(1)
    torch.set_grad_enabled(False)

    pieces = []
    for path in sorted(args.librivox.glob("*.wav")):
        pieces += [np.zeros(RATE // 2, dtype=np.int16), read(path)]
    one = np.concatenate(pieces)
    length = int(args.minutes * 60 * RATE)
    speech = np.tile(one, length // len(one) + 1)[:length]

    _, modules = parakeet_ctc.load(args.checkpoint)
    for module in modules.values():
        module.eval()
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        terms = work / "terms.txt"
        terms.write_text("".join(t + "\n" for t in TERMS))
        write(work / "speech.wav", speech)
        write(work / "silence.wav", np.zeros(RATE, dtype=np.int16))
        peer(modules, speech[:WINDOW])  # not timed: the first calls allocate
        results = {"ours": [], "peer": []}
        for turn in range(2):
            for side in (("ours", "peer") if turn == 0 else ("peer", "ours")):
                if side == "ours":
                    whole = ours(args.cli, args.models, terms, work / "speech.wav")
                    base = ours(args.cli, args.models, terms, work / "silence.wav")
                    results["ours"].append(whole - base)
                    print(f"ours: {whole:.1f} s for the file, {base:.1f} s for 1 s of silence: "
                          f"{whole - base:.1f} s of spotting", flush=True)
                else:
                    seconds, frames = peer(modules, speech)
                    results["peer"].append(seconds)
                    print(f"peer: {seconds:.1f} s for the windows ({frames} frames)", flush=True)
        for o, p in zip(results["ours"], results["peer"]):
            print(f"{args.minutes:g} min of speech, one core: ours {o:.1f} s, torch {p:.1f} s, "
                  f"ratio {o / p:.2f}")


if __name__ == "__main__":
    main()
