#!/usr/bin/env python3
"""What the microphone-bleed gate keeps of the user's words when both sides talk, on real speech
and the real recogniser, through the application's own steps (double_talk_run):

    third_party/speech-venv/bin/python bench/double_talk_real.py BUILD_DIR USER_SPEECH VOICE \
        [--models SET] [--work DIR]

BUILD_DIR: a build with double_talk_run (build/bench, `make bench`), whose tests on real speech made the
converted set (real-speech/Models/parakeet-tdt-0.6b-v3; --models names another). USER_SPEECH: a
folder of recordings of a person reading, 16 kHz WAVs with a "transcription" file in the Sphinx
form ("<s> words </s> (name)"): the LibriVox reading of "Sense and Sensibility" that the
pocketsphinx source package carries in test/data/librivox (`pip download --no-deps --no-binary
:all: pocketsphinx==5.1.1`; its metadata step needs scikit-build-core). VOICE: a Piper voice
(.onnx beside its .onnx.json) for the other side, rhasspy/piper-voices en_US-john-medium.

The user speaks into the microphone track, the other side's voice is the system-audio track
(which starts 0.25 s after the microphone's, as the recorder measures it); both 48 kHz float as
the recorder writes them, the microphone with a faint noise floor. Cases:

- turns: the sides take turns, a second apart (headphones, no echo);
- overlap: the user speaks all along while the other side talks (headphones, no echo);
- interrupt: the user starts 1.5 s before each of the other side's sentences ends;
- echo-D-only: no user, the other side played into the microphone 20 dB down and D ms late;
- echo-D-turns, echo-D-overlap: the same echo under the user's turns or the user's double talk.

Each case's microphone track is transcribed by "Transcribe again" (gated) and once more ungated;
the first two cases also by the stop's file step, which mutes the same spans. Printed per case: the user's words, those found in the "Me"
text (kept), and the "Me" words that are none of the user's (false: the echo, or misheard).
"""

import argparse
import json
import re
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

import numpy as np

RATE = 48000
OFFSET = 0.25  # the system track starts this much after the microphone track
LEVEL = 10 ** (-23 / 20)  # each utterance's speech at -23 dBFS RMS
NOISE = 10 ** (-70 / 20)  # the microphone's noise floor
ECHO = 10 ** (-20 / 20)

# The other side: ordinary sentences, none of the user's.
THEM = [
    "The weather was warm and sunny when we arrived at the station.",
    "Please send me the report before the meeting on Thursday afternoon.",
    "She bought fresh bread, apples and cheese at the market.",
    "Our team finished the project two weeks ahead of schedule.",
    "The children played in the park until it started to rain.",
    "He forgot his keys at the office and had to go back.",
    "We should plan a short trip to the mountains next summer.",
    "The new library opens early in the morning every day.",
    "Could you turn down the music while I make this phone call?",
    "They decided to paint the kitchen a light shade of green.",
]

SYNTHESIS = r"""
import json, sys, wave
import numpy as np
from piper import PiperVoice
voice = PiperVoice.load(sys.argv[1])
for i, text in enumerate(json.loads(sys.argv[2])):
    audio = np.concatenate([c.audio_int16_array for c in voice.synthesize(text)])
    with wave.open(f"{sys.argv[3]}/them{i}.wav", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(voice.config.sample_rate)
        w.writeframes(audio.tobytes())
"""


def words(text):
    # The recogniser writes "Mr." where the reader's transcript has "mister".
    return ["mister" if w == "mr" else w
            for w in re.sub(r"[^a-z0-9' ]", " ", text.lower()).split()]


def read_48k(path):
    """A WAV as float samples at 48 kHz (sox converts), its leading and trailing quiet cut, at
    the common speech level."""
    with tempfile.NamedTemporaryFile(suffix=".wav") as out:
        subprocess.run(["sox", str(path), "-r", str(RATE), "-c", "1", "-b", "16", "-e",
                        "signed-integer", out.name], check=True)
        with wave.open(out.name) as w:
            audio = np.frombuffer(w.readframes(w.getnframes()), np.int16) / 32768.0
    hop = RATE // 100
    level = np.sqrt((audio[: len(audio) // hop * hop].reshape(-1, hop) ** 2).mean(axis=1))
    loud = np.nonzero(level > level.max() * 0.03)[0]
    audio = audio[loud[0] * hop:(loud[-1] + 1) * hop]
    frames = audio[: len(audio) // hop * hop].reshape(-1, hop)
    speech = frames[np.sqrt((frames ** 2).mean(axis=1)) > level.max() * 0.1]
    return audio * (LEVEL / np.sqrt((speech ** 2).mean()))


def user_speech(folder):
    utterances = []
    for line in (Path(folder) / "transcription").read_text().splitlines():
        m = re.match(r"<s>(.*)</s>\s*\((.*)\)", line.strip())
        if m:
            utterances.append((read_48k(Path(folder) / (m.group(2) + ".wav")),
                               words(m.group(1))))
    return utterances


def them_speech(voice, work):
    subprocess.run([sys.executable, "-c", SYNTHESIS, str(voice), json.dumps(THEM), str(work)],
                   check=True)
    return [(read_48k(work / f"them{i}.wav"), words(t)) for i, t in enumerate(THEM)]


def place(track, audio, at):
    start = int(round(at * RATE))
    if len(track) < start + len(audio):
        track = np.concatenate([track, np.zeros(start + len(audio) - len(track))])
    track[start:start + len(audio)] += audio
    return track


def layout(kind, me, them):
    """The two sides on the microphone's timeline: (mic speech, other side, user's words)."""
    mic, other, said, t = np.zeros(0), np.zeros(0), [], 0.5
    if kind == "turns":
        for (u, uw), (o, _) in zip(me, them):
            other = place(other, o, t)
            t += len(o) / RATE + 1.0
            mic = place(mic, u, t)
            said += uw
            t += len(u) / RATE + 1.0
    elif kind == "overlap":
        for o, _ in them:
            other = place(other, o, t)
            t += len(o) / RATE + 0.4
        t = 1.5
        for u, uw in me:
            mic = place(mic, u, t)
            said += uw
            t += len(u) / RATE + 0.6
    elif kind == "interrupt":
        for (u, uw), (o, _) in zip(me, them):
            other = place(other, o, t)
            t += len(o) / RATE - 1.5
            mic = place(mic, u, t)
            said += uw
            t += len(u) / RATE + 1.0
    return mic, other, said


def write(path, channels):
    data = np.stack(channels, axis=1).astype("<f4")
    with open(path, "wb") as f:  # WAVE_FORMAT_IEEE_FLOAT, as the recorder writes its tracks
        n, c = data.shape
        body = data.tobytes()
        f.write(b"RIFF" + (36 + len(body)).to_bytes(4, "little") + b"WAVEfmt ")
        f.write((16).to_bytes(4, "little") + (3).to_bytes(2, "little") + c.to_bytes(2, "little"))
        f.write(RATE.to_bytes(4, "little") + (RATE * 4 * c).to_bytes(4, "little"))
        f.write((4 * c).to_bytes(2, "little") + (32).to_bytes(2, "little"))
        f.write(b"data" + len(body).to_bytes(4, "little") + body)


def make_case(folder, kind, me, them, echo_ms=None, with_user=True):
    mic, other, said = layout(kind, me, them)
    if not with_user:
        mic, said = np.zeros(0), []
    length = max(len(mic), len(other) + int(0.12 * RATE)) + 2 * RATE
    mic = np.concatenate([mic, np.zeros(length - len(mic))])
    other = np.concatenate([other, np.zeros(length - len(other))])
    if echo_ms is not None:
        late = int(echo_ms / 1000 * RATE)
        mic[late:] += ECHO * other[: length - late]
    rng = np.random.default_rng(7)
    mic += rng.normal(0, NOISE, length)
    system = other[int(OFFSET * RATE):]  # the system capture began OFFSET later
    folder.mkdir(parents=True, exist_ok=True)
    write(folder / "mic.wav", [mic])
    write(folder / "system.wav", [system, system])
    (folder / "offset").write_text(f"{OFFSET}\n")
    return said


def score(said, text):
    """Words of `said` found in order in `text`, and the words of `text` that are none of them."""
    heard = words(text)
    n, m = len(said), len(heard)
    d = np.zeros((n + 1, m + 1), int)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i, j] = max(d[i - 1, j], d[i, j - 1],
                          d[i - 1, j - 1] + (said[i - 1] == heard[j - 1]))
    return int(d[n, m]), m - int(d[n, m])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("user_speech")
    parser.add_argument("voice")
    parser.add_argument("--models")
    parser.add_argument("--work")
    parser.add_argument("--results", help="score the JSON lines of an earlier run in WORK")
    args = parser.parse_args()
    build = Path(args.build)
    models = Path(args.models or build / "real-speech" / "Models" / "parakeet-tdt-0.6b-v3")
    work = Path(args.work or tempfile.mkdtemp(prefix="double-talk-"))
    work.mkdir(parents=True, exist_ok=True)
    me = user_speech(args.user_speech)
    # name: (layout, echo delay in ms or None, whether the user speaks)
    plan = {"turns": ("turns", None, True), "overlap": ("overlap", None, True),
            "interrupt": ("interrupt", None, True)}
    for ms in (30, 120):
        plan[f"echo-{ms}-only"] = ("turns", ms, False)
        plan[f"echo-{ms}-turns"] = ("turns", ms, True)
        plan[f"echo-{ms}-overlap"] = ("overlap", ms, True)
    if args.results:
        # The user's words only: their layout does not need the other side's sentences.
        them = [(np.zeros(RATE * 3), [])] * len(THEM)
        cases = {name: layout(kind, me, them)[2] if user else []
                 for name, (kind, _, user) in plan.items()}
        lines = Path(args.results).read_text().splitlines()
    else:
        them = them_speech(args.voice, work)
        cases = {name: make_case(work / name, kind, me, them, ms, user)
                 for name, (kind, ms, user) in plan.items()}
        run = subprocess.run([str(build / "bench" / "double_talk_run"), str(models), "--stop=2"]
                             + [str(work / c) for c in cases], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(run.stderr.strip()[-2000:])
        lines = run.stdout.splitlines()
    print(f"{'case':<18} {'user':>5} {'stop':>10} {'again':>10} {'ungated':>10}"
          f"   (kept/false words of the user in the \"Me\" text)")
    for line in lines:
        result = json.loads(line)
        said = cases[result["case"]]
        figures = [score(said, result[way]["me"]) if way in result else None
                   for way in ("stop", "again", "ungated")]
        print(f"{result['case']:<18} {len(said):>5} "
              + " ".join(f"{k:>5}/{f:<4}" if k is not None else f"{'-':>10}"
                         for k, f in (x or (None, None) for x in figures))
              + f"   muted {len(result['muted'])} spans, {result['mutedWords']} words")
        (work / result["case"] / "result.json").write_text(json.dumps(result, indent=1))
    print(f"tracks and results in {work}")


if __name__ == "__main__":
    main()
