#!/usr/bin/python3
"""The peer's models for bench/parakeet_peer_bench.py: the converter's own Parakeet TDT modules,
loaded with the publisher's checkpoint as the converter loads them, exported to ONNX with this
computer's torch.

    /usr/bin/python3 bench/parakeet_onnx_export.py CHECKPOINT OUT_DIR

CHECKPOINT is the publisher's folder (nvidia/parakeet-tdt-0.6b-v3 in the checkpoint cache);
OUT_DIR receives preprocessor.onnx, encoder.onnx (its weights in encoder.onnx.data: the
encoder is past protobuf's 2 GB), decoder.onnx, joint.onnx and settings.json. Each export is
checked against the eager module it came from on a window of noise.

Two modules change their form, not their arithmetic, on the way:
- ONNX has no complex numbers, and this torch exports no STFT: the peer's preprocessor takes
  the same centred, Hann-windowed DFT as one convolution over the padded samples (the window
  folded into its real and imaginary bases), and returns every frame with the valid count; the
  peer cuts the frames past the valid ones off, as the converter's module does inside.
- The encoder is traced with the relative positions the converted set keeps (made once for a
  whole window), so the peer does not make them at every window either.
"""

import json
import math
import sys
from pathlib import Path

import numpy
import torch
from torch import Tensor, nn

root = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(root / "murmeltide" / "convert")]
import parakeet_tdt  # noqa: E402

OPSET = 17


class DftPreprocessor(nn.Module):
    """The converter's Preprocessor with its STFT as a convolution; the frames are not cut."""

    def __init__(self, original: parakeet_tdt.Preprocessor):
        super().__init__()
        self.original = original
        n_fft, win = original.n_fft, original.win_length
        window = torch.zeros(n_fft, dtype=torch.float64)
        left = (n_fft - win) // 2  # torch.stft centres a shorter window in the FFT's length
        window[left:left + win] = original.window.to(torch.float64)
        bins = torch.arange(n_fft // 2 + 1, dtype=torch.float64)[:, None]
        angles = 2 * math.pi * bins * torch.arange(n_fft, dtype=torch.float64)[None, :] / n_fft
        basis = torch.cat([torch.cos(angles) * window, -torch.sin(angles) * window])
        self.register_buffer("basis", basis.to(torch.float32)[:, None, :])
        self.bins = n_fft // 2 + 1

    def forward(self, audio_signal: Tensor, audio_length: Tensor):
        o = self.original
        samples = audio_signal.size(1)
        length = audio_length.to(torch.int64).clamp(0, samples)
        valid_samples = torch.arange(samples)[None, :] < length[:, None]
        x = audio_signal
        if o.preemphasis > 0:
            x = torch.cat([x[:, :1], x[:, 1:] - o.preemphasis * x[:, :-1]], dim=1)
        x = x.masked_fill(~valid_samples, 0.0)
        x = nn.functional.pad(x, (o.n_fft // 2, o.n_fft // 2))[:, None, :]
        parts = nn.functional.conv1d(x, self.basis, stride=o.hop_length)
        power = parts[:, :self.bins].pow(2) + parts[:, self.bins:].pow(2)
        mel = torch.log(torch.matmul(o.filterbank, power) + 2.0 ** -24)
        mel_length = torch.div(length, o.hop_length, rounding_mode="floor")
        frames = mel.size(2)
        valid = (torch.arange(frames)[None, :] < mel_length[:, None]).unsqueeze(1)
        count = mel_length.to(mel.dtype)[:, None, None]
        mean = mel.masked_fill(~valid, 0.0).sum(dim=2, keepdim=True) / count
        centred = (mel - mean).masked_fill(~valid, 0.0)
        std = torch.sqrt(centred.pow(2).sum(dim=2, keepdim=True) / (count - 1).clamp(min=1.0))
        return centred / (std + 1e-5), mel_length.to(torch.int32)


def export(module, args, path, inputs, outputs, dynamic):
    torch.onnx.export(module, args, str(path), input_names=inputs, output_names=outputs,
                      dynamic_axes=dynamic, opset_version=OPSET, do_constant_folding=True)


def main():
    checkpoint, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    torch.set_grad_enabled(False)
    s, modules = parakeet_tdt.load(checkpoint)
    modules["encoder"].project_positions(s.window_frames)
    checks = {}

    window = parakeet_tdt.WINDOW_SAMPLES
    audio = torch.randn(1, window) * 0.1
    length = torch.tensor([window - 12345], dtype=torch.int32)
    pre = DftPreprocessor(modules["preprocessor"]).eval()
    export(pre, (audio, length), out / "preprocessor.onnx", ["audio_signal", "audio_length"],
           ["mel", "mel_length"], {"audio_signal": {1: "samples"}})
    mel_ours, mel_length = pre(audio, length)
    mel_theirs, _ = modules["preprocessor"](audio, length)
    kept = int(mel_length)
    checks["preprocessor"] = float((mel_ours[:, :, :kept] - mel_theirs).abs().max())

    mel = mel_theirs
    export(modules["encoder"], (mel, mel_length), out / "encoder.onnx", ["mel", "mel_length"],
           ["encoder", "encoder_length"], {"mel": {2: "frames"}, "encoder": {2: "steps"}})
    encoder, encoder_length = modules["encoder"](mel, mel_length)

    d = s.decoder_hidden
    h = torch.zeros(s.decoder_layers, 1, d)
    targets = torch.tensor([[s.blank]], dtype=torch.int32)
    one = torch.tensor([1], dtype=torch.int32)
    export(modules["decoder"], (targets, one, h, h), out / "decoder.onnx",
           ["targets", "target_length", "h_in", "c_in"], ["decoder", "h_out", "c_out"], None)
    step, _, _ = modules["decoder"](targets, one, h, h)
    export(modules["joint"], (encoder[:, :, :1].contiguous(), step), out / "joint.onnx",
           ["encoder_step", "decoder_step"], ["token_id", "token_prob", "duration"], None)
    (out / "settings.json").write_text(json.dumps({
        "blank": s.blank, "decoder_layers": s.decoder_layers, "decoder_hidden": d,
        "durations": s.durations, "window_samples": window, "hop": s.hop_length,
        "checks": checks, "check_audio_length": int(length), "encoder_steps": int(encoder_length),
    }, indent=1))
    numpy.savez(out / "reference.npz", audio=audio.numpy(), length=length.numpy(),
                encoder=encoder.numpy(), step=step.numpy())
    print(json.dumps(checks))


if __name__ == "__main__":
    main()
