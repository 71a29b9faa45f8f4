#!/usr/bin/python3
"""`murmeltide-cli transcribe` of 30 s of real speech beside ONNX Runtime running the same
weights, at float32 and at 8 bits, on 1 and 4 threads, both sides in one run, taking turns.

    bench/parakeet_peer_bench.py BUILD_DIR MODELS ONNX_DIR SPEECH [INT8_MODELS]

BUILD_DIR holds bin/murmeltide-cli; MODELS the folder of converted sets that `transcribe
--models` takes (its parakeet-tdt-0.6b-v3 is the float32 set); ONNX_DIR the peer's models,
exported from the publisher's checkpoint by bench/parakeet_onnx_export.py (ONNX Runtime's own
8-bit models are made from them into ONNX_DIR/int8 on the first int8 run); SPEECH a folder of a
person reading with a Sphinx "transcription" file: the LibriVox utterances of the pocketsphinx
5.1.1 source package's test/data/librivox (see bench/README.md). INT8_MODELS, when given, is a
folder of sets like MODELS whose set is the 8-bit one. The peer runs with the speech venv's
Python (PEER_PYTHON, else third_party/speech-venv/bin/python).

The file is the five utterances, each followed by 0.3 s of silence, the second once more, and
silence to 30 s. Each side is a whole process, timed from its start to its exit: ours loads the
set and transcribes; the peer imports ONNX Runtime, opens its four sessions and transcribes in
the windows our recogniser plans (bench/parakeet_ort_peer.py). Every case runs REPEATS times
(2 unless set), the two sides in turn, the first side alternating. One thread runs on core
CORE_1 (14), four on cores CORES_4 (11-14). Per run: wall time, peak resident memory, and the
peer's own split (import, session loads, the transcription itself).
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

import numpy as np

root = Path(__file__).resolve().parent.parent
SECONDS = 30


def thirty_seconds(speech, path):
    names = [re.match(r"<s>(.*)</s>\s*\((.*)\)", line.strip()).group(2)
             for line in (speech / "transcription").read_text().splitlines() if line.strip()]
    parts = []
    for name in names + names[1:2]:
        with wave.open(str(speech / f"{name}.wav")) as w:
            if w.getframerate() != 16000 or w.getnchannels() != 1 or w.getsampwidth() != 2:
                sys.exit(f"{name}.wav is not 16 kHz 16-bit mono")
            parts.append(np.frombuffer(w.readframes(w.getnframes()), np.int16))
        parts.append(np.zeros(4800, np.int16))
    audio = np.concatenate(parts)[:SECONDS * 16000]
    audio = np.concatenate([audio, np.zeros(SECONDS * 16000 - len(audio), np.int16)])
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
        w.writeframes(audio.tobytes())


def timed(command):
    # A child's own peak: run it under /usr/bin/time, which reports it on standard error.
    started = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True,
                           text=True)
    wall = time.perf_counter() - started
    if child.returncode != 0:
        sys.exit(f"{command} failed: {child.stderr.strip()[-400:]}")
    return wall, int(child.stderr.strip().splitlines()[-1]) / 1024, child.stdout


def load():
    return os.getloadavg()[0]


def main():
    build, models, onnx, speech = (Path(a) for a in sys.argv[1:5])
    int8_models = Path(sys.argv[5]) if len(sys.argv) > 5 else None
    repeats = int(os.environ.get("REPEATS", "2"))
    cores = {1: os.environ.get("CORE_1", "14"), 4: os.environ.get("CORES_4", "11-14")}
    python = os.environ.get("PEER_PYTHON", str(root / "third_party/speech-venv/bin/python"))
    cli = str(build / "bin" / "murmeltide-cli")
    vocab = models / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json"
    sets = {"float32": models} | ({"int8": int8_models} if int8_models else {})

    with tempfile.TemporaryDirectory() as scratch:
        audio = Path(scratch) / "thirty.wav"
        thirty_seconds(speech, audio)
        results = []
        for precision, folder in sets.items():
            for threads in (1, 4):
                pin = ["taskset", "-c", cores[threads]]
                ours = pin + [cli, "transcribe", "--models", str(folder), "--offline",
                              "--threads", str(threads), str(audio)]
                peer = pin + [python, str(root / "bench/parakeet_ort_peer.py"), str(onnx),
                              precision, str(threads), str(audio), str(vocab)]
                for repeat in range(repeats):
                    row = {"precision": precision, "threads": threads, "load_before": load()}
                    order = ("ours", "peer") if repeat % 2 == 0 else ("peer", "ours")
                    for side in order:
                        wall, peak, out = timed(ours if side == "ours" else peer)
                        row[side] = {"wall_s": wall, "peak_mb": peak}
                        if side == "peer":
                            report = json.loads(out.strip().splitlines()[-1])
                            row[side].update(import_s=report["import_s"],
                                             load_s=report["load_s"],
                                             transcribe_s=report["pass_s"][0],
                                             tokens=report["tokens"])
                        else:
                            row[side]["words"] = len(out.split())
                    row["load_after"] = load()
                    results.append(row)
                    o, p = row["ours"], row["peer"]
                    print(f"{precision:7} {threads} thread{'s' if threads > 1 else ' '}  "
                          f"ours {o['wall_s']:6.2f} s ({o['wall_s'] / SECONDS:.3f}x audio, "
                          f"{o['peak_mb']:5.0f} MB, {o['words']} words)  peer "
                          f"{p['wall_s']:6.2f} s ({p['peak_mb']:5.0f} MB; import "
                          f"{p['import_s']:.2f}, load {p['load_s']:.2f}, transcribe "
                          f"{p['transcribe_s']:.2f} s)  ratio {o['wall_s'] / p['wall_s']:.3f}  "
                          f"load {row['load_before']:.1f}-{row['load_after']:.1f}", flush=True)
        print(json.dumps(results))


if __name__ == "__main__":
    main()
