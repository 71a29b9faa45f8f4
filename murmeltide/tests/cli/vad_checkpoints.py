#!/usr/bin/python3
"""The voice-activity checkpoints the conversion tests use.

    vad_checkpoints.py wheel OUT.whl [nan]
        a package archive shaped like the Silero VAD authors' wheel: their 16 kHz weights file
        (silero_vad/data/silero_vad_16k.safetensors) with seeded random weights of the real
        shapes, packed with deflate, beside a file the converter must not need; with `nan`, one
        weight is not a number
    vad_checkpoints.py weights OUT.safetensors [nan]
        that weights file alone
    vad_checkpoints.py agreement WHEEL MODEL_PT AUDIO.wav
        the largest difference, over every 256 ms chunk of the audio, between the converted
        model's speech probability and the authors' own TorchScript model (silero_vad.jit from
        their wheel) run step by step on the same samples; printed as one number
"""

import io
import json
import struct
import sys
import wave
import zipfile
from pathlib import Path

import torch

# The tensors and shapes of the authors' weights file, as the converter checks them.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "convert"))
from silero_vad import SHAPES  # noqa: E402


def safetensors(tensors):
    header, blobs, offset = {}, [], 0
    for name, t in tensors.items():
        data = t.contiguous().numpy().tobytes()
        header[name] = {"dtype": "F32", "shape": list(t.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    head = json.dumps(header).encode()
    return struct.pack("<Q", len(head)) + head + b"".join(blobs)


def weights(nan=False):
    generator = torch.Generator().manual_seed(7)
    tensors = {n: torch.randn(s, generator=generator) * 0.1 for n, s in SHAPES.items()}
    if nan:
        tensors["conv2.bias"][5] = float("nan")
    return safetensors(tensors)


def wheel(out, nan=False):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("silero_vad/__init__.py", "raise SystemExit('never run')\n")
        z.writestr("silero_vad/data/silero_vad_16k.safetensors", weights(nan))


def samples(path):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        pcm = w.readframes(w.getnframes())
    return torch.frombuffer(bytearray(pcm), dtype=torch.int16).to(torch.float32) / 32768


def agreement(wheel_path, model_path, audio):
    with zipfile.ZipFile(wheel_path) as z:
        authors = torch.jit.load(io.BytesIO(z.read("silero_vad/data/silero_vad.jit")))
    converted = torch.jit.load(model_path)
    a = samples(audio)
    a = a[:a.numel() // 4096 * 4096]
    authors.reset_states()
    context, h, c = torch.zeros(64), torch.zeros(1, 128), torch.zeros(1, 128)
    worst = 0.0
    with torch.no_grad():
        for k in range(a.numel() // 4096):
            chunk = a[k * 4096:(k + 1) * 4096]
            steps = [float(authors(chunk[i * 512:(i + 1) * 512].unsqueeze(0), 16000))
                     for i in range(8)]
            p, h, c = converted(torch.cat([context, chunk]).unsqueeze(0), h, c)
            context = chunk[-64:]
            worst = max(worst, abs(max(steps) - float(p)))
    print(worst)


if __name__ == "__main__":
    if sys.argv[1] == "wheel":
        wheel(sys.argv[2], sys.argv[3:] == ["nan"])
    elif sys.argv[1] == "weights":
        Path(sys.argv[2]).write_bytes(weights(sys.argv[3:] == ["nan"]))
    else:
        agreement(*sys.argv[2:5])
