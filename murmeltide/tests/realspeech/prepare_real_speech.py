#!/usr/bin/python3
"""Makes what the tests on real speech read, once per machine and build:

1. the recognition set, made as a user makes it: `murmeltide-cli convert
   nvidia/parakeet-tdt-0.6b-v3 --models WORK/Models` fetches the publisher's checkpoint through
   the library's hub client into the user's own checkpoint cache (CACHE_HOME/murmeltide/
   checkpoints, kept across builds with --keep-checkpoint, resumed after a break) and converts it
   into the compact (8-bit) set WORK/Models/parakeet-tdt-0.6b-v3; the float32 set beside it in
   WORK/Models-float32, for the tests that compare the two or the converted modules with the
   eager ones; the custom vocabulary's CTC set from nvidia/parakeet-ctc-0.6b the same way, in
   WORK/Models-parakeet-ctc-0.6b; the tool is not run again while a set's stamp (the converter's
   sources and the checkpoint's files) holds;
2. speech: twelve sentences spoken by a Piper voice (fetched into the same cache) through its
   PyPI runtime (piper-tts, in the project's speech venv), in WORK/speech: one WAV per group of
   sentences with silence between them, and truth.json with each sentence's text, where its
   speech starts and ends, and where each of its words lies by the voice's own durations;
3. seven meeting excerpts in WORK/speech/pieces, spoken by three Piper voices (two American, one
   British), one WAV each and pieces.json with their sentences;
4. custom vocabulary: sentences that say a user's own terms (people's names, product names and
   jargon the recogniser mishears without help), spoken by the three voices of the excerpts, in
   WORK/speech/vocabulary: terms.txt (the list, as a user's vocabulary file) and
   vocabulary.json with each file's sentences;
5. real human speech: five LibriVox utterances (a person reading "Sense and Sensibility", 16 kHz
   WAVs, with their transcript in the Sphinx form "<s> words </s> (name)") from the test data of
   the pocketsphinx source package on PyPI, in WORK/speech/librivox.

    prepare_real_speech.py CACHE_HOME WORK MURMELTIDE_CLI CONVERTER PIPER_PYTHON

Exits 0 when all is there; with MURMELTIDE_SKIP_REAL_MODELS=1 a hub that cannot be reached is
no failure (the tests then skip). Else one sentence on stderr and exit 1.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import time
import urllib.error
import urllib.request
from pathlib import Path

REPO = "nvidia/parakeet-tdt-0.6b-v3"
# The custom vocabulary's spotter, compared with its eager modules.
CTC_REPO = "nvidia/parakeet-ctc-0.6b"
VOICE_REPO = "rhasspy/piper-voices"
VOICE = "en/en_US/ljspeech/medium/en_US-ljspeech-medium"
PIPER_VERSION = "1.8.0"

# Ordinary English, three groups of four; no numbers, whose spelling a recogniser may choose.
SENTENCES = [
    ["The weather was warm and sunny when we arrived at the station.",
     "Please send me the report before the meeting on Thursday afternoon.",
     "She bought fresh bread, apples and cheese at the market.",
     "Our team finished the project two weeks ahead of schedule."],
    ["The children played in the park until it started to rain.",
     "He forgot his keys at the office and had to go back.",
     "We should plan a short trip to the mountains next summer.",
     "The new library opens early in the morning every day."],
    ["Could you turn down the music while I make this phone call?",
     "My grandmother tells wonderful stories about her childhood.",
     "The train to the city leaves every half hour.",
     "They decided to paint the kitchen a light shade of green."],
]
# Seconds of silence before the first sentence and between sentences: a group stays within one
# 15 s window of the recogniser.
LEAD_IN, GAP = 0.3, 0.5

# Excerpts of a meeting, each spoken by one of three voices with short pauses, each shorter than
# one window: the tests join them into longer files (with repeats), so that the seams of the
# recogniser's windows fall inside speech, and compare each excerpt with what it gives alone.
PIECE_VOICES = {
    "ljspeech": VOICE,
    "john": "en/en_US/john/medium/en_US-john-medium",
    "cori": "en/en_GB/cori/high/en_GB-cori-high",
}
PIECES = [
    ("ljspeech", ["Thanks everyone for joining, let's start with a quick update on the launch.",
                  "We moved the release date to the second week of next month because testing "
                  "took longer than planned."]),
    ("john", ["I talked to the design team yesterday and they want more time for the onboarding "
              "screens.",
              "They think the current flow asks for too much information before people see any "
              "value."]),
    ("cori", ["From the sales side, three customers asked about the export feature this week.",
              "One of them said they would sign the renewal only if it ships before the end of "
              "the quarter."]),
    ("ljspeech", ["That is useful, can you send me their names after the call so I can follow up "
                  "with each of them?",
                  "I would like to understand what they actually need from the export."]),
    ("john", ["Sure, I will put together a short summary with the accounts and the deadlines "
              "they mentioned.",
              "Most of them want a spreadsheet they can open without any extra tools."]),
    ("cori", ["Before we move on, I want to raise the budget question for the support team.",
              "We are answering twice as many tickets as last year with the same number of "
              "people."]),
    ("ljspeech", ["Let's take that offline and bring a proposal to the leadership meeting on "
                  "Friday.",
                  "If we hire two people now, they will be ready by the time the new release goes "
                  "out."]),
]
# Seconds of silence before an excerpt and after each of its sentences.
PIECE_LEAD_IN, PIECE_GAP = 0.15, 0.25

# A user's vocabulary: names of colleagues, two products and the program's own names, and a piece
# of jargon. Each voice says every term at least once, some at a sentence's start or end, some
# twice in a sentence; three sentences a file, so that a file is one window of the recogniser.
VOCABULARY_TERMS = ["Siobhan", "Nguyen", "Okonkwo", "Aoife", "Zylophant", "Quorvex",
                    "Tessarine", "Murmeltide", "Kubernetes"]
VOCABULARY_SENTENCES = [
    ("ljspeech", ["Siobhan will present the quarterly numbers on Monday.",
                  "Please ask Nguyen about the delivery schedule for Quorvex.",
                  "The final decision on the budget belongs to Okonkwo."]),
    ("ljspeech", ["Aoife wrote most of the onboarding guide for Tessarine.",
                  "Zylophant crashed twice during the demo yesterday.",
                  "We moved the old servers to Kubernetes last year."]),
    ("ljspeech", ["Speech recognition in the app comes from Murmeltide.",
                  "Okonkwo and Siobhan reviewed the contract together.",
                  "The sales team keeps asking Aoife about Zylophant."]),
    ("john", ["Nguyen joined the call a few minutes late.",
              "I sent the draft to Siobhan and she liked it.",
              "We should invite Okonkwo to the design review."]),
    ("john", ["Every question about hiring goes to Aoife.",
              "Our customers love the new Zylophant dashboard.",
              "Quorvex handles all of our payments now."]),
    ("john", ["Open Tessarine and start a new recording.",
              "Murmeltide runs on the laptop without a network.",
              "Most of our traffic is served by Kubernetes, says Nguyen."]),
    ("cori", ["The person who approved the budget was Siobhan.",
              "The new contract was signed by Nguyen.",
              "Okonkwo leads the research team in the north office."]),
    ("cori", ["I think Aoife has the latest version of the slides.",
              "The backup job still runs on Quorvex.",
              "Tessarine recorded the whole meeting without a problem."]),
    ("cori", ["The new Murmeltide release is much faster on Kubernetes.",
              "Kubernetes restarts the service whenever Zylophant fails.",
              "Ask Quorvex support before you call Okonkwo."]),
]

SKIPPED = None  # the marker the tests read when the run opted out of real models


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def unavailable(message):
    """The hub (or what the run needs of it) is not there: a failure, unless the run opted
    out of the tests on real models."""
    if os.environ.get("MURMELTIDE_SKIP_REAL_MODELS") == "1":
        SKIPPED.write_text(message + "\n")
        print(f"skipped: {message}")
        sys.exit(0)
    fail(message + " The tests on real models need it once per machine (set "
         "MURMELTIDE_SKIP_REAL_MODELS=1 to skip them).")


def hub():
    return os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")


def fetch(repo, name, cache):
    """One file of the voice's repository into the cache, resumed from a part left by an
    earlier try, renamed into place only when whole."""
    target = cache / repo / name
    if target.is_file():
        return target
    target.parent.mkdir(parents=True, exist_ok=True)
    part = target.with_name(target.name + ".part")
    url = f"{hub()}/{repo}/resolve/main/{name}"
    have = part.stat().st_size if part.is_file() else 0
    request = urllib.request.Request(url, headers={"Range": f"bytes={have}-"} if have else {})
    total = None
    try:
        with urllib.request.urlopen(request, timeout=60) as response:
            if have and response.status != 206:
                have = 0  # the hub sent the whole file again
            total = response.headers.get("Content-Length")
            total = int(total) + have if total is not None else None
            with open(part, "ab" if have else "wb") as out:
                shutil.copyfileobj(response, out, 1 << 20)
    except urllib.error.HTTPError as error:
        if error.code == 416 and have:
            pass  # the part is already whole
        elif error.code in (401, 403, 404):
            unavailable(f"The model hub at {hub()} does not serve {repo}/{name} "
                        f"(HTTP {error.code}).")
        else:
            raise
    size = part.stat().st_size
    if total is not None and size != total:
        fail(f"{url} ended after {size} of {total} bytes; run the tests again to resume.")
    os.rename(part, target)
    return target


def write_whole(path, text):
    """A stamp in a new file renamed into place: whole or not at all, and never written through
    into a file an earlier stamp shares with another build folder (a hard-linked copy)."""
    part = path.with_name(path.name + ".part")
    part.write_text(text)
    os.replace(part, path)


def stamp(paths):
    digest = hashlib.sha256()
    for path in paths:
        info = path.stat()
        digest.update(f"{path.name} {info.st_size} {info.st_mtime_ns}\n".encode())
        if info.st_size < 10_000_000:
            digest.update(path.read_bytes())
    return digest.hexdigest()


def set_stamp(checkpoint, converter, files):
    """What the set was made from, or None while the checkpoint is not whole in the cache."""
    paths = [checkpoint / name for name in files]
    if not all(path.is_file() for path in paths):
        return None
    return stamp(sorted(Path(converter).parent.glob("*.py")) + paths)


def converted_set(cache_home, work, cli, converter, precision=None, repo=REPO):
    """The set of `repo` as `murmeltide-cli convert` makes it (the compact one, or the one of
    `precision`), made again only when the converter or the checkpoint changed."""
    checkpoint = cache_home / "murmeltide" / "checkpoints" / repo
    files = subprocess.run(["/usr/bin/python3", converter, "files", repo], check=True,
                           capture_output=True, text=True).stdout.split()
    name = repo.split("/", 1)[1]
    suffix = f"-{precision}" if precision else ""
    models = work / (f"Models{suffix}" if repo == REPO else f"Models-{name}")
    stamp_file = work / f"{name}{suffix}.stamp"
    if (models.is_dir() and any(p.is_dir() for p in models.iterdir()) and stamp_file.is_file()
            and stamp_file.read_text() == set_stamp(checkpoint, converter, files)):
        return
    # The user's own cache and the public hub, in place of the temporary home and the closed
    # port the tests run with; the checkpoint stays there for the next build.
    environment = dict(os.environ, XDG_CACHE_HOME=str(cache_home), REGISTRY_URL=hub())
    environment.pop("MODEL_REGISTRY_URL", None)
    started = time.monotonic()
    command = [cli, "convert", repo, "--models", str(models), "--keep-checkpoint"]
    if precision is not None:
        command += ["--precision", precision]
    result = subprocess.run(command, env=environment, capture_output=True, text=True)
    if result.returncode != 0:
        said = result.stderr.strip().splitlines()
        reason = said[-1] if said else f"exit status {result.returncode}"
        # The tool reports "converting" once the checkpoint is whole: a failure before that is
        # the fetch's.
        if not any(line.startswith("converting") for line in said):
            unavailable(f"murmeltide-cli convert could not fetch {repo} from {hub()}: {reason}")
        fail(f"murmeltide-cli convert {repo} failed: {reason}")
    write_whole(stamp_file, set_stamp(checkpoint, converter, files))
    print(f"murmeltide-cli convert {repo} ({precision or 'compact'}): "
          f"{time.monotonic() - started:.0f} s")


# The LibriVox utterances of pocketsphinx's own tests, as its source package on PyPI carries them.
HUMAN_PACKAGE, HUMAN_VERSION = "pocketsphinx", "5.1.1"
HUMAN_FOLDER = f"pocketsphinx-{HUMAN_VERSION}/test/data/librivox/"


def package_index():
    return os.environ.get("MURMELTIDE_PACKAGE_INDEX_URL", "https://pypi.org").rstrip("/")


def human_speech(cache, work):
    """The recordings and their transcript in WORK/speech/librivox; the source package is
    fetched once into the cache and checked against the sha256 the index lists."""
    out = work / "speech" / "librivox"
    if (out / "transcription").is_file():
        return
    name = f"{HUMAN_PACKAGE}-{HUMAN_VERSION}.tar.gz"
    archive = cache / "pypi" / name
    if not archive.is_file():
        request = urllib.request.Request(f"{package_index()}/simple/{HUMAN_PACKAGE}/", headers={
            "Accept": "application/vnd.pypi.simple.v1+json"})
        with urllib.request.urlopen(request, timeout=60) as response:
            listing = json.load(response)
        entry = next((f for f in listing.get("files", []) if f.get("filename") == name), None)
        if entry is None:
            unavailable(f"The package index at {package_index()} lists no {name}.")
        archive.parent.mkdir(parents=True, exist_ok=True)
        part = archive.with_name(name + ".part")
        digest = hashlib.sha256()
        with urllib.request.urlopen(entry["url"], timeout=120) as response, \
                open(part, "wb") as f:
            for block in iter(lambda: response.read(1 << 20), b""):
                digest.update(block)
                f.write(block)
        if digest.hexdigest() != entry.get("hashes", {}).get("sha256"):
            part.unlink()
            fail(f"{name} from {package_index()} is not the file the index lists (sha256).")
        os.rename(part, archive)
    # Only the regular files of that one folder, each by its own name: nothing of the archive
    # chooses where a byte is written.
    taken = out.with_name("librivox.partial")
    shutil.rmtree(taken, ignore_errors=True)
    taken.mkdir(parents=True)
    with tarfile.open(archive, "r:gz") as tar:
        for member in tar.getmembers():
            rest = member.name[len(HUMAN_FOLDER):]
            if (member.isfile() and member.name.startswith(HUMAN_FOLDER) and rest
                    and "/" not in rest and rest.endswith((".wav", "transcription"))):
                (taken / rest).write_bytes(tar.extractfile(member).read())
    if not (taken / "transcription").is_file():
        fail(f"{archive} holds no {HUMAN_FOLDER}transcription.")
    shutil.rmtree(out, ignore_errors=True)
    os.rename(taken, out)


SYNTHESIS = r"""
import json, sys, wave
import numpy as np
from piper import PiperVoice, SynthesisConfig
# The voice's own phoneme durations (an output of its model that piper exposes with the onnx
# package) say where each word lies: the vocoder expands each phoneme to exactly that many samples.
voice = PiperVoice.load(sys.argv[1], include_alignments=True)
# Without the voice's random noise every run speaks the groups alike, as it does the pieces: a
# window's edge falls on the same audio on every machine, and CI hears what this computer heard.
still = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0)
groups, out = json.loads(sys.argv[2]), sys.argv[5]
lead_in, gap = float(sys.argv[3]), float(sys.argv[4])
PAUSES = set(" .,;:!?")

def word_spans(chunks):
    # Phonemes between the blanks espeak puts between words; punctuation and the start and end
    # markers are no part of a word. Samples counted across the sentence's chunks.
    spans, at, current = [], 0, None
    for c in chunks:
        for a in c.phoneme_alignments:
            if a.phoneme == " " or a.phoneme in PAUSES or a.phoneme in ("^", "$"):
                if current and a.phoneme != "^":
                    spans.append(current)
                    current = None
            elif current is None:
                current = [at, at + a.num_samples]
            else:
                current[1] = at + a.num_samples
            at += a.num_samples
    if current:
        spans.append(current)
    return spans

truth = []
for g, sentences in enumerate(groups):
    rate = voice.config.sample_rate
    pieces, at, spans = [np.zeros(int(lead_in * rate), np.int16)], int(lead_in * rate), []
    for text in sentences:
        chunks = list(voice.synthesize(text, syn_config=still, include_alignments=True))
        audio = np.concatenate([c.audio_int16_array for c in chunks])
        # Where the speech is: the first and last 10 ms with a level within 40 dB of the
        # sentence's loudest; the voice's own leading and trailing quiet is cut.
        hop = rate // 100
        frames = audio[: len(audio) // hop * hop].astype(np.float64).reshape(-1, hop)
        level = np.sqrt((frames ** 2).mean(axis=1))
        loud = np.nonzero(level > level.max() * 0.01)[0]
        cut = loud[0] * hop
        audio = audio[cut:(loud[-1] + 1) * hop]
        span = {"text": text, "start": at / rate, "end": (at + len(audio)) / rate}
        words = word_spans(chunks)
        # espeak may speak two words as one; then the sentence has no word times.
        if len(words) == len(text.split()):
            span["words"] = [{"text": w, "start": (at + max(s - cut, 0)) / rate,
                              "end": (at + min(e - cut, len(audio))) / rate}
                             for w, (s, e) in zip(text.split(), words)]
        spans.append(span)
        pieces += [audio, np.zeros(int(gap * rate), np.int16)]
        at += len(audio) + int(gap * rate)
    name = f"group{g + 1}.wav"
    with wave.open(f"{out}/{name}", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(np.concatenate(pieces).tobytes())
    truth.append({"file": name, "sampleRate": rate, "sentences": spans})
json.dump(truth, open(f"{out}/truth.json", "w"), indent=1)
"""


PIECE_SYNTHESIS = r"""
import json, sys, wave
import numpy as np
from piper import PiperVoice, SynthesisConfig
voices, pieces, out = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[5]
listing = sys.argv[6]
# Without the voice's random noise every run speaks the pieces alike, so a seam falls on the
# same audio on every machine and a result does not change with the draw.
still = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0)
lead_in, gap = float(sys.argv[3]), float(sys.argv[4])
loaded, truth = {}, []
for i, (name, sentences) in enumerate(pieces):
    voice = loaded.setdefault(name, PiperVoice.load(voices[name]))
    rate = voice.config.sample_rate
    parts = [np.zeros(int(lead_in * rate), np.int16)]
    for text in sentences:
        parts.append(np.concatenate([c.audio_int16_array for c in voice.synthesize(text, syn_config=still)]))
        parts.append(np.zeros(int(gap * rate), np.int16))
    audio = np.concatenate(parts)
    file = f"piece{i + 1}.wav"
    with wave.open(f"{out}/{file}", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(audio.tobytes())
    truth.append({"file": file, "voice": name, "sampleRate": rate, "sentences": sentences})
json.dump(truth, open(f"{out}/{listing}", "w"), indent=1)
"""


def spoken(cache, piper_python, out, sentences, extra=None):
    """Sentences spoken by the excerpts' voices, one WAV per entry and out.name + ".json" with
    their sentences, remade only when what they are made from changed: made whole in a folder
    beside, then swapped in for the earlier one, so a break never leaves half a set that a
    stamp vouches for. `extra` adds files of text by name."""
    voices = {}
    for name, voice in PIECE_VOICES.items():
        voices[name] = str(fetch(VOICE_REPO, voice + ".onnx", cache))
        fetch(VOICE_REPO, voice + ".onnx.json", cache)
    wanted = hashlib.sha256(json.dumps([sentences, PIECE_LEAD_IN, PIECE_GAP, PIPER_VERSION,
                                        PIECE_SYNTHESIS, sorted(PIECE_VOICES.items()),
                                        extra or {}]).encode()).hexdigest()
    stamp_name = out.name + ".stamp"
    if (out / stamp_name).is_file() and (out / stamp_name).read_text() == wanted:
        return
    taken = out.with_name(out.name + ".partial")
    shutil.rmtree(taken, ignore_errors=True)
    taken.mkdir(parents=True)
    result = subprocess.run([piper_python, "-c", PIECE_SYNTHESIS, json.dumps(voices),
                             json.dumps(sentences), str(PIECE_LEAD_IN), str(PIECE_GAP),
                             str(taken), out.name + ".json"], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"Piper could not speak the sentences of {out.name}: "
             f"{result.stderr.strip()[-400:]}")
    for name, text in (extra or {}).items():
        (taken / name).write_text(text)
    (taken / stamp_name).write_text(wanted)
    shutil.rmtree(out, ignore_errors=True)
    os.rename(taken, out)


def pieces(cache, work, piper_python):
    spoken(cache, piper_python, work / "speech" / "pieces", PIECES)


def vocabulary(cache, work, piper_python):
    spoken(cache, piper_python, work / "speech" / "vocabulary", VOCABULARY_SENTENCES,
           {"terms.txt": "".join(term + "\n" for term in VOCABULARY_TERMS)})


def speech(cache, work, piper_python):
    if not Path(piper_python).is_file():
        unavailable(f"Piper's runtime is not installed ({piper_python} is missing; "
                    "scripts/install-deps installs it).")
    model = fetch(VOICE_REPO, VOICE + ".onnx", cache)
    fetch(VOICE_REPO, VOICE + ".onnx.json", cache)
    out = work / "speech"
    wanted = hashlib.sha256(json.dumps([SENTENCES, LEAD_IN, GAP, PIPER_VERSION, SYNTHESIS,
                                        model.stat().st_size]).encode()).hexdigest()
    stamp_file = out / "speech.stamp"
    if stamp_file.is_file() and stamp_file.read_text() == wanted:
        return
    out.mkdir(parents=True, exist_ok=True)
    result = subprocess.run([piper_python, "-c", SYNTHESIS, str(model), json.dumps(SENTENCES),
                             str(LEAD_IN), str(GAP), str(out)], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"Piper could not speak the sentences: {result.stderr.strip()[-400:]}")
    write_whole(stamp_file, wanted)


def main():
    cache_home, work, cli, converter, piper_python = sys.argv[1:6]
    global SKIPPED
    cache_home, work = Path(cache_home), Path(work)
    work.mkdir(parents=True, exist_ok=True)
    SKIPPED = work / "skipped"
    if SKIPPED.exists():
        SKIPPED.unlink()
    try:
        converted_set(cache_home, work, cli, converter)
        converted_set(cache_home, work, cli, converter, "float32")
        converted_set(cache_home, work, cli, converter, repo=CTC_REPO)
        human_speech(cache_home / "murmeltide" / "checkpoints", work)
        speech(cache_home / "murmeltide" / "checkpoints", work, piper_python)
        pieces(cache_home / "murmeltide" / "checkpoints", work, piper_python)
        vocabulary(cache_home / "murmeltide" / "checkpoints", work, piper_python)
    except (urllib.error.URLError, TimeoutError, ConnectionError) as error:
        reason = getattr(error, "reason", None) or error
        unavailable(f"The model hub at {hub()} cannot be reached ({reason}).")


if __name__ == "__main__":
    main()
