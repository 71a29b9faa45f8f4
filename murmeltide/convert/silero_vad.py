"""The Silero voice-activity detector, from its authors' own weights, as the `silero-vad/` set.

The authors publish the network in their PyPI package `silero-vad`: its weights as
`silero_vad/data/silero_vad_16k.safetensors` (read here: data, no code) and the architecture in
their own plain model (`tinygrad_model.py`), written again below in torch with the same tensor
names. The network scores one step of 512 samples (32 ms at 16 kHz) seen with the 64 samples
before it, carrying an LSTM's hidden and cell state from step to step.

The library scores chunks of 4096 samples (256 ms): one call of the set's model runs eight such
steps over `audio_input` (64 samples of context, then the chunk), each step's context being the
last 64 samples of the step before, so that a run of chunks is the authors' step-by-step run of
the same audio. The chunk's `vad_output` is the largest of its eight step probabilities: a chunk
holds speech when speech is heard anywhere in it, which the library's segmentation (speech from
0.85, silence below 0.70, a segment widened by 0.1 s) expects of a 256 ms score; a mean would
let a word at the edge of a chunk drown in the silence around it.
"""

from typing import List, Tuple

import torch
import torch.nn.functional as F
from torch import Tensor

import common

WEIGHTS = "silero_vad/data/silero_vad_16k.safetensors"
MODEL = "silero-vad-unified-256ms-v6.2.1.mlmodelc"

STEP = 512  # samples the network scores at once
CONTEXT = 64  # samples before a step that it sees with it
STEPS = 8  # steps in the library's chunk of 4096 samples
STATE = 128  # the LSTM's width: hidden and cell state

# Every tensor of the authors' file, with its shape: checked once, before anything is built.
SHAPES = {
    "stft_conv.weight": [258, 1, 256],
    "conv1.weight": [128, 129, 3], "conv1.bias": [128],
    "conv2.weight": [64, 128, 3], "conv2.bias": [64],
    "conv3.weight": [64, 64, 3], "conv3.bias": [64],
    "conv4.weight": [128, 64, 3], "conv4.bias": [128],
    "lstm_cell.weight_ih": [4 * STATE, 128], "lstm_cell.weight_hh": [4 * STATE, STATE],
    "lstm_cell.bias_ih": [4 * STATE], "lstm_cell.bias_hh": [4 * STATE],
    "final_conv.weight": [1, STATE, 1], "final_conv.bias": [1],
}


def files():
    return [WEIGHTS]


class SileroVad(torch.nn.Module):
    """The authors' network, one step at a time, in the order it runs."""

    def __init__(self, weights):
        super().__init__()
        self.n_fft = 256
        self.stride = 128
        self.pad = 64
        self.cutoff = self.n_fft // 2 + 1
        self.stft_conv = torch.nn.Conv1d(1, 2 * self.cutoff, self.n_fft, stride=self.stride,
                                         bias=False)
        self.conv1 = torch.nn.Conv1d(self.cutoff, 128, 3, stride=1, padding=1)
        self.conv2 = torch.nn.Conv1d(128, 64, 3, stride=2, padding=1)
        self.conv3 = torch.nn.Conv1d(64, 64, 3, stride=2, padding=1)
        self.conv4 = torch.nn.Conv1d(64, 128, 3, stride=1, padding=1)
        self.lstm_cell = torch.nn.LSTMCell(128, STATE)
        self.final_conv = torch.nn.Conv1d(STATE, 1, 1)
        self.load_state_dict(weights, strict=True)
        self.eval()
        for p in self.parameters():
            p.requires_grad_(False)

    def features(self, windows: Tensor) -> Tensor:
        """[N, 576] windows (context and step) to the LSTM's [N, 128] inputs; no state."""
        x = F.pad(windows, (0, self.pad), mode="reflect").unsqueeze(1)
        x = self.stft_conv(x)
        x = torch.sqrt(x[:, :self.cutoff, :] ** 2 + x[:, self.cutoff:, :] ** 2)
        x = F.relu(self.conv1(x))
        x = F.relu(self.conv2(x))
        x = F.relu(self.conv3(x))
        x = F.relu(self.conv4(x))
        return x.squeeze(-1)

    def decide(self, x: Tensor, h: Tensor, c: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        """One step's speech probability [1, 1] and the state it leaves."""
        h, c = self.lstm_cell(x, (h, c))
        p = torch.sigmoid(self.final_conv(F.relu(h).unsqueeze(-1)))
        return p.squeeze(1).mean(dim=1, keepdim=True), h, c

    def forward(self, window: Tensor, h: Tensor, c: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        """The authors' step: one [1, 576] window."""
        return self.decide(self.features(window), h, c)


class Unified256ms(torch.nn.Module):
    """The library's chunk: [1, 4160] audio and the [1, 128] states in, the chunk's speech
    probability [1, 1] and the new states out."""

    __constants__ = ["step", "context", "steps"]

    def __init__(self, vad: SileroVad):
        super().__init__()
        self.vad = vad
        self.step, self.context, self.steps = STEP, CONTEXT, STEPS

    def forward(self, audio_input: Tensor, hidden_state: Tensor,
                cell_state: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        # Step k sees samples 512k to 512k + 576: its own 512 and the 64 before them.
        width = self.step + self.context
        windows = audio_input.unfold(1, width, self.step).reshape(self.steps, width)
        features = self.vad.features(windows)
        h, c = hidden_state, cell_state
        probabilities: List[Tensor] = []
        for k in range(self.steps):
            p, h, c = self.vad.decide(features[k:k + 1], h, c)
            probabilities.append(p)
        return torch.cat(probabilities, dim=1).amax(dim=1, keepdim=True), h, c


def load_weights(checkpoint_dir, progress=None):
    path = common.checkpoint_file(checkpoint_dir, WEIGHTS)
    tensors = common.read_safetensors(path, progress)
    missing = sorted(set(SHAPES) - set(tensors))
    if missing:
        raise common.ConversionError(f"{path} lacks the tensor {missing[0]}; it is not the "
                                     "Silero VAD's 16 kHz model.")
    for name, shape in SHAPES.items():
        if list(tensors[name].shape) != shape:
            raise common.ConversionError(f"{path}: the tensor {name} has the shape "
                                         f"{list(tensors[name].shape)}, not {shape}.")
        if tensors[name].dtype != torch.float32:
            raise common.ConversionError(f"{path}: the tensor {name} is not 32-bit float.")
    return {name: tensors[name] for name in SHAPES}


def convert(checkpoint_dir, out_dir, progress):
    weights = load_weights(checkpoint_dir, None)
    progress(0.6, "building the voice-activity model")
    with torch.no_grad():
        scripted = torch.jit.script(Unified256ms(SileroVad(weights)))
    with common.SetWriter(out_dir) as work:
        progress(0.8, "writing " + MODEL)
        common.write_model(
            work, MODEL, scripted,
            [common.feature("audio_input", "Float32", [1, CONTEXT + STEPS * STEP]),
             common.feature("hidden_state", "Float32", [1, STATE]),
             common.feature("cell_state", "Float32", [1, STATE])],
            [common.feature("vad_output", "Float32", [1, 1]),
             common.feature("new_hidden_state", "Float32", [1, STATE]),
             common.feature("new_cell_state", "Float32", [1, STATE])],
            {"source": "silero-vad (PyPI) " + WEIGHTS, "chunkScore": "max of 8 steps"})
    progress(1.0, "voice-activity model written")
