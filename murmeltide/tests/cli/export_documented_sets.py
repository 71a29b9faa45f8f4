#!/usr/bin/python3
"""Exports a voice-activity set and a Parakeet TDT v3 set with torch, the way someone with only
docs/models.md would: folder, file names, feature names, types and shapes all come from that
page's tables, and only what each module computes is written here.

    export_documented_sets.py MODELS.md DATA_HOME

DATA_HOME stands for $XDG_DATA_HOME in the folder the page names. The stand-ins are level
meters: the voice-activity model answers a chunk's mean level as its speech probability; the
recogniser reads one token per 1,280-sample frame, token k for a frame that peaks at k / 10,
blank for silence and for a token the decoder has already heard.
"""

import json
import re
import sys
from pathlib import Path
from typing import Tuple

try:
    import torch
    from torch import Tensor
except ImportError:
    sys.exit("python3's torch is needed (python3-torch, installed by scripts/install-deps)")

FEATURE = re.compile(r"`([^`]+)` (Float16|Float32|Float64|Int32) \[([^\]]*)\]")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def features(cell):
    return [{"name": n, "dataType": t,
             "shape": [-1 if d.strip() == "*" else int(d) for d in s.split(",")]}
            for n, t, s in FEATURE.findall(cell)]


def documented_set(doc, repository):
    """The folder and files of a repository's row, the folder below the root its table's
    header names."""
    header = None
    for line in doc:
        if line.startswith("| repository |"):
            header = cells(line)
        elif line.startswith(f"| `{repository}` |"):
            root = re.search(r"`(\$XDG_DATA_HOME/[^`]+)`", header[1])
            if root is None:
                sys.exit(f"{repository}: its table names no folder below $XDG_DATA_HOME")
            row = cells(line)
            folder = root.group(1) + row[1].strip("`")
            files = re.findall(r"`([^`]+)`", row[2].split("(")[0])
            return folder, files
    sys.exit(f"docs/models.md has no row for {repository}")


def documented_model(doc, name):
    for line in doc:
        if line.startswith(f"| `{name}` |"):
            row = cells(line)
            return features(row[1]), features(row[2])
    sys.exit(f"docs/models.md has no table row for {name}")


class Vad(torch.nn.Module):
    outputs = ["vad_output", "new_hidden_state", "new_cell_state"]

    def forward(self, audio_input: Tensor, hidden_state: Tensor,
                cell_state: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        chunk = audio_input[:, 64:]  # the 64 samples before the chunk are context
        return chunk.abs().mean(dim=1, keepdim=True).clamp(0, 1), hidden_state, cell_state


class Preprocessor(torch.nn.Module):
    outputs = ["mel", "mel_length"]

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
        assert audio_signal.size(1) == 240000, "not the padded 15 s window"
        hops = audio_signal.size(1) // 160
        valid = int(audio_length[0]) // 160
        level = audio_signal[:, :hops * 160].reshape(1, hops, 160).abs().amax(dim=2)
        level = level * (torch.arange(hops) < valid)
        mel = torch.stack([level, torch.zeros_like(level)], dim=1)
        return mel, torch.tensor([valid], dtype=torch.int32)


class Encoder(torch.nn.Module):
    outputs = ["encoder", "encoder_length"]

    def forward(self, mel: Tensor, mel_length: Tensor) -> Tuple[Tensor, Tensor]:
        frames = mel.size(2) // 8
        encoder = torch.zeros(1, 1024, frames)
        encoder[:, 0, :] = mel[:, 0, :frames * 8].reshape(1, frames, 8).amax(dim=2)
        return encoder, (mel_length // 8).to(torch.int32)


class Decoder(torch.nn.Module):
    outputs = ["decoder", "h_out", "c_out"]

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor,
                c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        # What the joint needs of the decoder's state here: the last token heard (0 for none).
        last = torch.where(targets == 8192, 0, targets).to(torch.float32)
        return torch.nn.functional.pad(last.reshape(1, 1, 1), (0, 0, 0, 639)), h_in, c_in


class Joint(torch.nn.Module):
    outputs = ["token_id", "token_prob", "duration"]

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        k = torch.round(encoder_step[0, 0, 0] * 10).to(torch.int32)
        # A frame's token once, as a real transducer does: the last window's final frames are
        # asked again after the decoder has heard their tokens. The stand-in's tokens rise.
        heard = torch.round(decoder_step[0, 0, 0]).to(torch.int32)
        token = torch.where(k > heard, k, torch.tensor(8192, dtype=torch.int32))  # 8192: blank
        duration = torch.ones(1, 1, 1, dtype=torch.int32)  # bin 1: one frame on
        return token.reshape(1, 1, 1), torch.ones(1, 1, 1), duration


def export(doc, folder, name, module):
    inputs, outputs = documented_model(doc, name)
    scripted = torch.jit.script(module)
    arguments = [a.name for a in scripted.forward.schema.arguments][1:]
    if arguments != [f["name"] for f in inputs]:
        sys.exit(f"{name}: the page lists the inputs {[f['name'] for f in inputs]}")
    by_name = {f["name"]: f for f in outputs}
    if sorted(by_name) != sorted(module.outputs):
        sys.exit(f"{name}: the page lists the outputs {sorted(by_name)}")
    model = folder / name
    model.mkdir(parents=True)
    torch.jit.save(scripted, str(model / "model.pt"))
    # The outputs in the order the method returns them: names, not places, are what count.
    manifest = {"method": "forward", "inputs": inputs,
                "outputs": [by_name[n] for n in module.outputs], "states": []}
    (model / "manifest.json").write_text(json.dumps(manifest, indent=2))


def main():
    doc = Path(sys.argv[1]).read_text(encoding="utf-8").splitlines()
    data_home = sys.argv[2]
    made = {
        "Kestrelhaven/silero-vad-coreml": {
            "silero-vad-unified-256ms-v6.2.1.mlmodelc": Vad()},
        "Kestrelhaven/parakeet-tdt-0.6b-v3-coreml": {
            "Preprocessor.mlmodelc": Preprocessor(), "Encoder.mlmodelc": Encoder(),
            "Decoder.mlmodelc": Decoder(), "JointDecisionv3.mlmodelc": Joint(),
            "parakeet_vocab.json": {"1": "\u2581hel", "2": "lo", "3": "\u2581wor", "4": "ld"}},
    }
    for repository, files in made.items():
        where, documented = documented_set(doc, repository)
        if sorted(documented) != sorted(files):
            sys.exit(f"{repository}: the page asks for {documented}")
        folder = Path(where.replace("$XDG_DATA_HOME", data_home))
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in files.items():
            if isinstance(content, dict):
                (folder / name).write_text(json.dumps(content, ensure_ascii=False))
            else:
                export(doc, folder, name, content)
        print(folder)
    print(f"torch {torch.__version__}", file=sys.stderr)


main()
