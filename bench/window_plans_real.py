#!/usr/bin/env python3
"""Whether the words of real speech move with where the speech falls in the recogniser's windows.

    window_plans_real.py CLI MODELS OUT [--minutes M] [--threads N] [--seed S] [--noise]
                         [--audio WAV...]

Each real recording (the LibriVox utterances of pocketsphinx's tests and the pyannote test
recordings, as the tests' set-up and bench/README.md fetch them) is transcribed alone; then
  shifted: behind 0.3-3 s of silence and followed by 3 s of silence,
  long: the recordings in random order with random gaps of 0-3 s until M minutes (20 default),
and each piece's words in those files are aligned with the words it gives alone: the share kept,
the longest run of its words missing, and whether its last sentence is whole. --threads runs the
long file again with --threads 1, 2 and 4 and reports whether the texts are one. The CLI is run
under taskset -c 0-5 by the caller. Prints one JSON object of figures; OUT keeps the audio.
"""
import argparse
import difflib
import json
import random
import re
import subprocess
import sys
import time
from pathlib import Path

RATE = 16000


def words_of(text):
    return [w for w in (re.sub(r"[^\w']", "", t.lower()) for t in text.split()) if w]


def transcribe(cli, models, wav, threads=None):
    command = [cli, "transcribe", "--offline", "--models", str(models), "--json", str(wav)]
    if threads:
        command[2:2] = ["--threads", str(threads)]
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{wav}: {done.stderr.strip()}")
    return json.loads(done.stdout), time.monotonic() - started


def sox(*args):
    subprocess.run(["sox", *map(str, args)], check=True)


def normalised(source, out):
    sox(source, "-r", RATE, "-c", 1, "-b", 16, out)
    return out


def duration(wav):
    return float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                check=True).stdout)


def compare(alone, heard):
    """The share of `alone` that `heard` keeps in order and the longest run missing."""
    matcher = difflib.SequenceMatcher(a=alone, b=heard, autojunk=False)
    kept = [False] * len(alone)
    for block in matcher.get_matching_blocks():
        for i in range(block.a, block.a + block.size):
            kept[i] = True
    run = longest = 0
    for k in kept:
        run = 0 if k else run + 1
        longest = max(longest, run)
    return sum(kept), longest, kept


def last_sentence(text):
    """The words of the last sentence of `text`."""
    sentences = [s for s in re.split(r"(?<=[.?!])\s+", text.strip()) if words_of(s)]
    return words_of(sentences[-1]) if sentences else []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("models")
    parser.add_argument("out", type=Path)
    parser.add_argument("--audio", nargs="+", type=Path, required=True)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=106)
    parser.add_argument("--threads", action="store_true")
    parser.add_argument("--noise", action="store_true", help="quiet pink noise under everything")
    a = parser.parse_args()
    a.out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(a.seed)

    pieces = []
    for i, source in enumerate(a.audio):
        wav = normalised(source, a.out / f"piece{i:02}.wav")
        if a.noise:
            noisy = a.out / f"piece{i:02}-noisy.wav"
            sox("-m", wav, "|sox -n -r 16000 -c 1 -b 16 -p synth %s pinknoise vol 0.01"
                % duration(wav), noisy)
            wav = noisy
        alone, _ = transcribe(a.cli, a.models, wav)
        pieces.append({"name": source.name, "wav": wav, "seconds": duration(wav),
                       "text": alone["text"], "words": words_of(alone["text"])})

    figures = {"shifted": [], "long": {}}
    # Shifted: each piece behind a silence of its own length from 0.3 to 3 s.
    for i, p in enumerate(pieces):
        before = round(0.3 + 2.7 * i / max(1, len(pieces) - 1), 2)
        shifted = a.out / f"shifted{i:02}.wav"
        sox(p["wav"], shifted, "pad", before, 3)
        heard, _ = transcribe(a.cli, a.models, shifted)
        kept, run, _ = compare(p["words"], words_of(heard["text"]))
        figures["shifted"].append({"piece": p["name"], "before": before,
                                   "kept": kept / max(1, len(p["words"])), "longestRun": run})

    # Long: pieces in random order with gaps until the length is reached.
    order, gaps, total = [], [], 0.0
    while total < a.minutes * 60:
        k = rng.randrange(len(pieces))
        gap = round(rng.uniform(0, 3), 2)
        order.append(k)
        gaps.append(gap)
        total += pieces[k]["seconds"] + gap
    parts = []
    starts = []
    at = 0.0
    for n, (k, gap) in enumerate(zip(order, gaps)):
        part = a.out / f"long-part{n:03}.wav"
        sox(pieces[k]["wav"], part, "pad", 0, gap)
        parts.append(part)
        starts.append(at)
        at += pieces[k]["seconds"] + gap
    joined = a.out / "long.wav"
    sox(*parts, joined)
    for part in parts:
        part.unlink()
    result, seconds = transcribe(a.cli, a.models, joined)
    words = result["words"]
    per_piece, runs_over_two, last_lost = [], 0, 0
    for n, k in enumerate(order):
        begin, end = starts[n] - 0.2, starts[n] + pieces[k]["seconds"] + 0.2
        heard = words_of(" ".join(w["word"] for w in words if begin <= w["start"] < end))
        kept, run, flags = compare(pieces[k]["words"], heard)
        last = last_sentence(pieces[k]["text"])
        last_whole = all(flags[len(flags) - len(last):]) if last else True
        per_piece.append(kept / max(1, len(pieces[k]["words"])))
        runs_over_two += run > 2
        last_lost += not last_whole
    figures["long"] = {"minutes": round(total / 60, 1), "pieces": len(order),
                       "keptOverall": sum(per_piece) / len(per_piece),
                       "worstPiece": min(per_piece),
                       "piecesBelow99": sum(p < 0.99 for p in per_piece),
                       "piecesWithRunOverTwo": runs_over_two, "lastSentencesLost": last_lost,
                       "processSeconds": round(seconds, 1),
                       "realTimeFactor": round(seconds / total, 4)}
    if a.threads:
        texts = {"default": result["text"]}
        for n in (1, 2, 4):
            texts[f"threads{n}"] = transcribe(a.cli, a.models, joined, n)[0]["text"]
        figures["long"]["threadsAgree"] = len(set(texts.values())) == 1
    shifted = figures["shifted"]
    figures["shiftedSummary"] = {"worstKept": min(s["kept"] for s in shifted),
                                 "meanKept": sum(s["kept"] for s in shifted) / len(shifted),
                                 "longestRun": max(s["longestRun"] for s in shifted)}
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
