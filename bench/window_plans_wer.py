#!/usr/bin/env python3
"""The word error rate of a long file of a real reader against the reader's own transcript,
beside the same utterances each decoded whole.

    window_plans_wer.py CLI MODELS LIBRIVOX_DIR OUT [--minutes 3] [--seed 106]

LIBRIVOX_DIR is the set-up's speech/librivox (pocketsphinx's LibriVox utterances and their
transcription). The utterances, each shorter than one window, are transcribed alone (one window
over the whole utterance: the same weights decoded whole), then joined in random order with gaps
of 0-3 s to M minutes and transcribed as one file, which the recogniser cuts into windows.
Prints one JSON object: the errors and words of both against the transcript ("Mr" read as
"mister", as the reader's transcript spells it). Run it under taskset -c 0-5.
"""
import argparse
import json
import random
import re
import subprocess
import sys
import wave
from pathlib import Path


def words_of(text):
    # "ill-disposed" is the transcript's "ill disposed".
    tokens = text.replace("-", " ").split()
    words = [w for w in (re.sub(r"[^\w']", "", t.lower()) for t in tokens) if w]
    return ["mister" if w == "mr" else w for w in words]


def errors(reference, heard):
    """Levenshtein distance over words."""
    row = list(range(len(heard) + 1))
    for i, r in enumerate(reference, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(heard, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (r != h))
    return row[-1]


def transcribe(cli, models, wav):
    done = subprocess.run([cli, "transcribe", "--offline", "--models", str(models), str(wav)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{wav}: {done.stderr.strip()}")
    return done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("models")
    parser.add_argument("librivox", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=106)
    args = parser.parse_args()
    truth = {}
    for line in (args.librivox / "transcription").read_text().splitlines():
        m = re.match(r"<s>(.*)</s>\s*\((.*)\)", line.strip())
        if m:
            truth[m.group(2)] = words_of(m.group(1))
    names = sorted(truth)
    alone = {n: words_of(transcribe(args.cli, args.models, args.librivox / f"{n}.wav"))
             for n in names}
    frames = {}
    for n in names:
        with wave.open(str(args.librivox / f"{n}.wav")) as w:
            rate = w.getframerate()
            frames[n] = w.readframes(w.getnframes())
    chooser = random.Random(args.seed)
    order, joined = [], b""
    while len(joined) < args.minutes * 60 * rate * 2:
        n = chooser.choice(names)
        order.append(n)
        joined += frames[n] + b"\0\0" * int(chooser.uniform(0, 3) * rate)
    args.out.mkdir(parents=True, exist_ok=True)
    long_file = args.out / "reader.wav"
    with wave.open(str(long_file), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(joined)
    reference = [w for n in order for w in truth[n]]
    whole = [w for n in order for w in alone[n]]
    heard = words_of(transcribe(args.cli, args.models, long_file))
    print(json.dumps({
        "minutes": round(len(joined) / 2 / rate / 60, 2),
        "utterances": len(order),
        "words": len(reference),
        "windowedErrors": errors(reference, heard),
        "wholeErrors": errors(reference, whole),
        "windowedWer": round(errors(reference, heard) / len(reference), 4),
        "wholeWer": round(errors(reference, whole) / len(reference), 4),
    }))


if __name__ == "__main__":
    main()
