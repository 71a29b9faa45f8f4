#!/usr/bin/python3
"""One meeting of real speech in Private Mode on the release build, the language model of this
computer writing its notes, title and insights:

    bench/private_mode_real.py [--cores 10-13] [--harness-cores 14] [--audio DIR] [--out FILE]
        [--set DIR] [--real-speech-work DIR] [--files NAME ...]

Runs build/bench/bench/private_mode_run (the desktop session of the tests: a virtual display,
a tray host, a sound server with a fake microphone, the local stand-in signed in) on CORES for
the application and its engine (taskset; the engine takes one thread a core it may run on) and
HARNESS for the rest. The recordings (pyannote-audio's test recordings and tutorial sample and
pocketsphinx's LibriVox utterances, as bench/meeting_transcripts_real.py fetches them) take
turns on the microphone and the output the application records as the other side. Prints and
writes to FILE: the application's log lines of the notes and the insights; seconds from the stop to the meeting's transcript, notes, title and insights;
the engine's CPU seconds for them; whether each text is the model's (no stand-in's, no default
title, no thinking); and the names and numbers of the notes, each looked up in the transcript.

Needs the release build (cmake --preset release && cmake --build --preset release), the bench
program (cmake --preset bench && cmake --build --preset bench --target private_mode_run), the
recogniser's set of a build whose tests on real speech ran (default build/test/real-speech) and
the language model's set (default ~/.local/share/Murmeltide/Models/smollm3-3b/q4_k_m). Run it
while no build of yours runs: the figures are the cores' alone.
"""

import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from private_notes_real import THINK, invented  # noqa: E402

HERE = Path(__file__).resolve().parent.parent
# The 3-minute meeting of bench/meeting_transcripts_real.py: 207 s of speech.
MEETING = ["sample", "librivox", "test-dev00", "test-dev01", "test-trn01", "test-trn02", "test-trn03"]
# Lines of the made-up provider's (tools/local-model-provider) that no model writes.
STAND_IN_TEXTS = ["transcript lines in all", "Owner unclear: follow up", "Meeting Recap",
                  "You could close by restating who does what by when."]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cores", default="10-13")
    parser.add_argument("--harness-cores", default="14")
    parser.add_argument("--audio", default="/tmp/figs-work/audio")
    parser.add_argument("--files", nargs="+", default=MEETING)
    parser.add_argument("--set", default=str(Path.home() / ".local/share/Murmeltide/Models/smollm3-3b/q4_k_m"))
    parser.add_argument("--real-speech-work", default=str(HERE / "build/test/real-speech"))
    parser.add_argument("--out", default="private-mode-real.json")
    args = parser.parse_args()

    app = HERE / "build/release/bin/tessarine"
    run = HERE / "build/bench/bench/private_mode_run"
    for path, how in [(app, "cmake --preset release && cmake --build --preset release"),
                      (run, "cmake --preset bench && cmake --build --preset bench --target private_mode_run")]:
        if not path.is_file():
            sys.exit(f"{path} is not built; {how} makes it.")
    audio = [Path(args.audio) / f"{name}.wav" for name in args.files]
    missing = [str(p) for p in audio if not p.is_file()]
    if missing:
        sys.exit(f"missing recordings: {', '.join(missing)} (bench/meeting_transcripts_real.py fetches them)")
    if not list(Path(args.set).glob("*.gguf")):
        sys.exit(f"no language model in {args.set} (murmeltide-cli convert HuggingFaceTB/SmolLM3-3B makes it)")

    out = Path(args.out).resolve()
    env = dict(os.environ,
               OUT=str(out), AUDIO=":".join(str(p) for p in audio), APP=str(app), APP_CORES=args.cores,
               LANGUAGE_MODEL_SET=str(Path(args.set).resolve()), REAL_SPEECH_WORK=args.real_speech_work,
               TESSARINE_RUN_LANGUAGE_MODEL=str(HERE / "scripts/run-language-model"),
               TESSARINE_MURMELTIDE_CLI=str(HERE / "build/release/bin/murmeltide-cli"))
    command = ["taskset", "-c", args.harness_cores, str(HERE / "scripts/with-test-services"),
               str(HERE / "scripts/with-own-sound-server"), str(run), "--gtest_brief=1"]
    print(f"app and engine on cores {args.cores}, the session on {args.harness_cores}: {' '.join(args.files)}",
          flush=True)
    status = subprocess.run(command, env=env).returncode
    if status != 0 or not out.is_file():
        sys.exit(f"the run failed ({status})")

    result = json.loads(out.read_text())
    notes, transcript, title = result["notes"], result["transcript"], result["title"]
    insights = json.dumps(result["insights"])
    named, numbers = invented(notes, "")
    unfound_names, unfound_numbers = invented(notes, transcript)
    result["check"] = {
        "thinking": any(THINK.search(text) for text in (notes, title, insights)),
        "standInText": [t for t in STAND_IN_TEXTS if t in notes or t in title or t in insights],
        "defaultTitle": bool(re.match(r"^Meeting .*\d:\d\d", title)) or not title,
        "namesInNotes": named, "numbersInNotes": numbers,
        "namesNotInTranscript": unfound_names, "numbersNotInTranscript": unfound_numbers,
    }
    out.write_text(json.dumps(result, indent=1))

    def at(key):
        value = result[key]
        return "never" if value is None else f"{value:.1f} s"

    check = result["check"]
    print(f"{result['speechSeconds']:.0f} s of speech, a {result['meetingSeconds']:.0f} s meeting; "
          f"engine ready {result['engineReadyAfterLaunchSeconds']:.1f} s after the launch "
          f"({result['engineStarts']} start)")
    print(f"stop -> transcript {at('stopToTranscript')}, notes {at('stopToNotes')}, "
          f"title {at('stopToTitle')}, insights {at('stopToInsights')} ({result['insightsStatus']})")
    print(f"engine CPU for the meeting: {result['engineCpuSeconds']:.1f} s; backend rows: "
          f"{result['backendMeetingRows']}; thinking kept: {check['thinking']}; stand-in texts: "
          f"{check['standInText'] or 'none'}; default title: {check['defaultTitle']}")
    print(f"title: {title}")
    print(f"names in the notes: {len(named)}, not in the transcript: {unfound_names or 'none'}; "
          f"numbers: {len(numbers)}, not in the transcript: {unfound_numbers or 'none'}")
    if result["processingNote"]:
        print(f"note: {result['processingNote']}")
    for line in result["log"]:
        print(f"  {line}")
    print(f"written to {out}")


if __name__ == "__main__":
    main()
