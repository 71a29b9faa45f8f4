#!/usr/bin/python3
"""False terms of a boosted vocabulary over long speech that says none of them.

`murmeltide-cli transcribe --terms` over minutes of English prose (the GNU GPL's text, which
names no colleague, product or piece of jargon of the tests' vocabulary), spoken by the tests'
three Piper voices three sentences a file. A false term is a term the boosted text has more often
than the words the recogniser heard. Run after the tests on real speech have made their sets,
speech and voices:

    taskset -c 11-14 /usr/bin/python3 bench/vocabulary_false_terms.py build/bench/bin/murmeltide-cli \\
        build/test/real-speech ~/.cache/murmeltide/checkpoints --minutes 10

The models folder is made of links to the two sets the set-up made apart; the speech is made
once in /tmp/vocabulary-false-terms (or --work).
"""
import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path

VOICES = {
    "ljspeech": "rhasspy/piper-voices/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
    "john": "rhasspy/piper-voices/en/en_US/john/medium/en_US-john-medium.onnx",
    "cori": "rhasspy/piper-voices/en/en_GB/cori/high/en_GB-cori-high.onnx",
}
TEXT = Path("/usr/share/common-licenses/GPL-3")

SYNTHESIS = r"""
import json, sys, wave
import numpy as np
from piper import PiperVoice, SynthesisConfig
voices, files, out = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
still = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0)
loaded, total = {}, 0.0
for i, (name, sentences) in enumerate(files):
    voice = loaded.setdefault(name, PiperVoice.load(voices[name]))
    rate = voice.config.sample_rate
    parts = [np.zeros(int(0.15 * rate), np.int16)]
    for text in sentences:
        parts.append(np.concatenate([c.audio_int16_array for c in voice.synthesize(text, syn_config=still)]))
        parts.append(np.zeros(int(0.25 * rate), np.int16))
    audio = np.concatenate(parts)
    with wave.open(f"{out}/prose{i:03d}.wav", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(audio.tobytes())
    total += len(audio) / rate
print(total)
"""


def sentences():
    """The licence's prose, a sentence at a time: headings, numbered lines and the notice's
    examples left out."""
    text = TEXT.read_text()
    text = text.split("END OF TERMS AND CONDITIONS")[0]
    paragraphs = [" ".join(p.split()) for p in text.split("\n\n")]
    prose = [p for p in paragraphs if len(p.split()) > 12 and not p.isupper()]
    for p in prose:
        for s in re.split(r"(?<=[.;:])\s+", p):
            words = s.split()
            if 6 <= len(words) <= 40 and not re.search(r"[<>\"()0-9]", s):
                yield s


def words_of(text):
    return re.findall(r"[a-z0-9'-]+", text.lower())


def count(terms, text):
    said = words_of(text)
    counts = {}
    for term in terms:
        t = words_of(term)
        counts[term] = sum(said[i:i + len(t)] == t for i in range(len(said) - len(t) + 1))
    return counts


def main():
    a = argparse.ArgumentParser()
    a.add_argument("cli")
    a.add_argument("work", help="the real-speech set-up's folder (build/test/real-speech)")
    a.add_argument("checkpoints", help="the checkpoint cache that holds the Piper voices")
    a.add_argument("--minutes", type=float, default=10)
    a.add_argument("--out", default="/tmp/vocabulary-false-terms")
    a.add_argument("--piper", default=str(Path(__file__).resolve().parent.parent /
                                          "third_party/speech-venv/bin/python"))
    o = a.parse_args()
    work, out = Path(o.work), Path(o.out)
    terms_file = work / "speech" / "vocabulary" / "terms.txt"
    terms = [t.strip() for t in terms_file.read_text().splitlines() if t.strip()]

    models = out / "models"
    models.mkdir(parents=True, exist_ok=True)
    for link, target in [("parakeet-tdt-0.6b-v3", work / "Models" / "parakeet-tdt-0.6b-v3"),
                         ("parakeet-ctc-0.6b-coreml",
                          work / "Models-parakeet-ctc-0.6b" / "parakeet-ctc-0.6b-coreml")]:
        if not (models / link).is_symlink():
            os.symlink(target.resolve(), models / link)

    speech = out / "speech"
    listing = speech / "files.json"
    # About 2.6 words a second: the files the minutes asked for, three sentences each.
    all_sentences = list(sentences())
    wanted_words = o.minutes * 60 * 2.6
    files, taken, names = [], 0, list(VOICES)
    for i in range(0, len(all_sentences), 3):
        group = all_sentences[i:i + 3]
        files.append([names[len(files) % 3], group])
        taken += sum(len(s.split()) for s in group)
        if taken >= wanted_words:
            break
    if not listing.is_file() or json.loads(listing.read_text()) != files:
        speech.mkdir(parents=True, exist_ok=True)
        voices = {n: str(Path(o.checkpoints) / p) for n, p in VOICES.items()}
        r = subprocess.run([o.piper, "-c", SYNTHESIS, json.dumps(voices), json.dumps(files),
                            str(speech)], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(r.stderr[-600:])
        listing.write_text(json.dumps(files))
    wavs = [str(speech / f"prose{i:03d}.wav") for i in range(len(files))]
    r = subprocess.run([o.cli, "transcribe", "--json", "--terms", str(terms_file), "--models",
                        str(models), "--offline", *wavs], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(r.stderr[-600:])
    seconds, false_terms = 0.0, 0
    for line, (voice, group) in zip(r.stdout.splitlines(), files):
        report = json.loads(line)
        seconds += report["duration"]
        heard = " ".join(w["word"] for w in report["words"])
        plain, boosted = count(terms, heard), count(terms, report["text"])
        for term in terms:
            if boosted[term] > plain[term]:
                false_terms += boosted[term] - plain[term]
                print(f"false '{term}' ({voice}): {heard}\n   boosted: {report['text']}")
    print(f"{seconds / 60:.2f} minutes in {len(files)} files: {false_terms} false term(s), "
          f"{false_terms / (seconds / 600):.1f} per 10 minutes")


if __name__ == "__main__":
    main()
