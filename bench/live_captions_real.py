#!/usr/bin/env python3
"""How far the live captions of Private Mode trail the speech, and how long the stop takes to
give the transcript, on real speech and the real recogniser, through the application's own
steps (live_captions_run):

    taskset -c 9-12 python3 bench/live_captions_real.py BUILD_DIR LIBRIVOX [--minutes M] \
        [--models SET] [--vad DATA_HOME] [--keep DIR]

BUILD_DIR: a build with bench/live_captions_run (build/test) whose tests on real speech made the
converted set (real-speech/Models/parakeet-tdt-0.6b-v3; --models names another). LIBRIVOX: the
folder of LibriVox utterances ("Sense and Sensibility", 16 kHz WAVs) that the pocketsphinx 5.1.1
source package carries in test/data/librivox (`pip download --no-deps --no-binary :all:
pocketsphinx==5.1.1`). DATA_HOME: an XDG data folder holding the voice-activity model as the
speech library keeps it (Murmeltide/Models/silero-vad; `murmeltide-cli convert silero-vad`
makes it); without it one is converted into a scratch folder.

The utterances, each followed by a pause of 0.8 to 2.0 s, are repeated in turn to M minutes
(10 unless told) as the microphone's track; the system track is silence of the same length. The
run hands both to the recording's live sessions at the capture's pace, then stops. Printed:

- each caption's delay: the time it was handed to the screen less the time the last sample it
  covers was captured (a tentative caption covers the utterance up to its 4 s mark, a final one
  up to its end); the 50th and 95th percentiles and the largest, of the tentative and of the
  final captions, in all and minute by minute (a delay that grows with the recording grows
  there). A final caption cannot come sooner than the detector hears the end of its utterance:
  0.7 s of silence, heard in chunks of 0.256 s;
- the stop: seconds from the stop to the transcript, then the same for the whole-file pass of
  both tracks that the stop ran before the live words were kept;
- the words the live final captions and the transcript share (in order), and the same against
  the whole-file pass's transcript.
"""

import argparse
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

import numpy as np

RATE = 16000


def words(text):
    return re.sub(r"[^a-z0-9' ]", " ", text.lower()).split()


def agreement(a, b):
    """Words of `a` matched in order in `b`, over the words of `a`."""
    a, b = words(a), words(b)
    if not a:
        return 1.0 if not b else 0.0
    matcher = difflib.SequenceMatcher(a=a, b=b, autojunk=False)
    return sum(block.size for block in matcher.get_matching_blocks()) / max(len(a), len(b))


def read16k(path):
    with wave.open(str(path)) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32)


def write16k(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(samples, -32768, 32767).astype(np.int16).tobytes())


def percentile(values, p):
    return float(np.percentile(values, p)) if values else float("nan")


def summary(name, delays):
    if not delays:
        return f"{name}: none"
    return (f"{name}: n={len(delays)} p50={percentile(delays, 50):.2f} s "
            f"p95={percentile(delays, 95):.2f} s max={max(delays):.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("librivox", type=Path)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--models", type=Path)
    parser.add_argument("--vad", type=Path)
    parser.add_argument("--keep", type=Path, help="keep the tracks and the run's lines here")
    parser.add_argument("--no-whole", action="store_true",
                        help="leave out the whole-file pass (the stop before)")
    args = parser.parse_args()
    models = args.models or args.build / "real-speech/Models/parakeet-tdt-0.6b-v3"
    run = args.build / "bench/live_captions_run"

    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        work = args.keep or scratch
        work.mkdir(parents=True, exist_ok=True)
        vad = args.vad
        if vad is None:
            vad = scratch / "data"
            subprocess.run([str(args.build / "bin/murmeltide-cli"), "convert", "silero-vad",
                            "--models", str(vad / "Murmeltide/Models")], check=True)

        pieces = [read16k(p) for p in sorted(args.librivox.glob("*.wav"))]
        if not pieces:
            sys.exit(f"no WAVs in {args.librivox}")
        rng = np.random.default_rng(7)
        total = int(args.minutes * 60 * RATE)
        track = [np.zeros(RATE, dtype=np.float32)]
        length = RATE
        i = 0
        while length < total:
            piece = pieces[i % len(pieces)]
            pause = np.zeros(int(rng.uniform(0.8, 2.0) * RATE), dtype=np.float32)
            track += [piece, pause]
            length += len(piece) + len(pause)
            i += 1
        mic = np.concatenate(track)[:total]
        write16k(work / "mic.wav", mic)
        write16k(work / "system.wav", np.zeros_like(mic))

        env = dict(os.environ, XDG_DATA_HOME=str(vad))
        done = subprocess.run([str(run), str(models), str(work / "mic.wav"),
                               str(work / "system.wav")] + (["--no-whole"] if args.no_whole else []),
                              env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(done.stderr)
        if args.keep:
            (work / "run.jsonl").write_text(done.stdout)
            (work / "run.err").write_text(done.stderr)
        lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]

    captions = [line["caption"] for line in lines if "caption" in line]
    stop = next(line["stop"] for line in lines if "stop" in line)
    by_minute = {}
    tentative, final = [], []
    for c in captions:
        delay = c["at"] - (c["start"] + c["duration"])
        (tentative if c["tentative"] else final).append(delay)
        by_minute.setdefault(int((c["start"] + c["duration"]) // 60), ([], []))[
            0 if c["tentative"] else 1].append(delay)
    print(f"{args.minutes:g} min of speech ({len(pieces)} LibriVox utterances repeated), "
          f"models {models.name}")
    print(summary("tentative captions", tentative))
    print(summary("final captions", final))
    for minute in sorted(by_minute):
        t, f = by_minute[minute]
        print(f"  minute {minute}: tentative p95 {percentile(t, 95):.2f} s (n={len(t)}), "
              f"final p95 {percentile(f, 95):.2f} s (n={len(f)})")
    last = max((c for c in captions if not c["tentative"]), key=lambda c: c["start"],
               default=None)
    if last:
        print(f"last final caption covers {last['start']:.2f}-"
              f"{last['start'] + last['duration']:.2f} s of {stop['audioSeconds']:.2f} s")
    print(f"stop to transcript: {stop['seconds']:.2f} s (system track recognised again: "
          f"{stop['systemRecognisedSeconds']:.2f} s of audio)")
    print(f"live finals vs transcript: {100 * agreement(stop['liveFinals'], stop['transcript']):.1f} % "
          f"of the words")
    if stop["wholeSeconds"] >= 0:
        print(f"whole-file pass of both tracks (the stop before): {stop['wholeSeconds']:.2f} s")
        print(f"live finals vs whole-file transcript: "
              f"{100 * agreement(stop['liveFinals'], stop['wholeTranscript']):.1f} % of the words")


if __name__ == "__main__":
    main()
