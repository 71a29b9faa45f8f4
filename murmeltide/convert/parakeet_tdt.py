"""NVIDIA's Parakeet TDT recognisers from the publisher's checkpoint, as the set this build
loads: Preprocessor (log-mel features), Encoder (FastConformer), Decoder (the LSTM prediction
network), JointDecision (the token-and-duration joint) and the vocabulary.

The checkpoint is the publisher's transformers layout: config.json, processor_config.json,
tokenizer.json and model.safetensors. Tensor and configuration names are the publisher's own.
The modules below run in the order the model does and are scripted as they are, so the eager
modules and the saved ones are the same code.
"""

import json
import math
from pathlib import Path
from typing import List, Tuple

import torch
from torch import Tensor, nn
from torch.ao.nn.quantized.dynamic import Linear as DynamicLinear
from torch.ao.quantization import per_channel_dynamic_qconfig, quantize_dynamic

import common
from common import ConversionError, feature

FILES = ["config.json", "processor_config.json", "tokenizer.json", "model.safetensors"]

# "int8": the weights of the encoder's, decoder's and joint's linear layers (the conformer's
# pointwise convolutions among them) and of the decoder's LSTM as 8-bit integers with a scale per
# output row, quantized as they are read; "float32": every weight as the publisher trained it.
PRECISIONS = ("int8", "float32")
DEFAULT_PRECISION = "int8"

SAMPLE_RATE = 16000
# The library always hands the Preprocessor one 15 s window.
WINDOW_SAMPLES = 240000


def files(joint=None, fused=False):
    return list(FILES)


# ---- settings ----------------------------------------------------------------------------------


class EncoderSettings:
    """What the checkpoint's configuration says of its front end and FastConformer encoder,
    checked once: every later shape is derived from these numbers. `family` names the model in
    the messages."""

    family = "Parakeet"

    def __init__(self, encoder, extractor):
        try:
            self.hidden = int(encoder["hidden_size"])
            self.layers = int(encoder["num_hidden_layers"])
            self.heads = int(encoder["num_attention_heads"])
            self.intermediate = int(encoder["intermediate_size"])
            self.conv_kernel = int(encoder["conv_kernel_size"])
            self.mels = int(encoder["num_mel_bins"])
            self.subsampling_channels = int(encoder["subsampling_conv_channels"])
            self.subsampling_kernel = int(encoder["subsampling_conv_kernel_size"])
            self.subsampling_stride = int(encoder["subsampling_conv_stride"])
            self.subsampling_factor = int(encoder["subsampling_factor"])
            self.scale_input = bool(encoder.get("scale_input", False))
            # Absent, both are on: the publisher's layout writes them only to turn them off (the
            # CTC checkpoint leaves convolution_bias out and holds the biases).
            self.attention_bias = bool(encoder.get("attention_bias", True))
            self.convolution_bias = bool(encoder.get("convolution_bias", True))
            self.encoder_act = str(encoder.get("hidden_act", "silu"))
            self.sample_rate = int(extractor["sampling_rate"])
            self.feature_size = int(extractor["feature_size"])
            self.n_fft = int(extractor["n_fft"])
            self.win_length = int(extractor["win_length"])
            self.hop_length = int(extractor["hop_length"])
            self.preemphasis = float(extractor.get("preemphasis", 0.0))
        except (KeyError, TypeError, ValueError, OverflowError) as error:
            raise ConversionError(f"The checkpoint's configuration lacks or garbles {error}.") \
                from None

    def need(self, condition, what):
        if not condition:
            raise ConversionError(f"The checkpoint's configuration is not a {self.family} "
                                  f"this converter knows: {what}.")

    def _check_encoder(self, sizes):
        need = self.need
        sizes = dict(sizes, hidden_size=self.hidden, num_hidden_layers=self.layers,
                     num_attention_heads=self.heads, intermediate_size=self.intermediate,
                     conv_kernel_size=self.conv_kernel, num_mel_bins=self.mels,
                     subsampling_conv_channels=self.subsampling_channels,
                     subsampling_conv_kernel_size=self.subsampling_kernel,
                     n_fft=self.n_fft, win_length=self.win_length)
        for name, size in sizes.items():
            need(size > 0, f"{name} {size}")
        need(self.sample_rate == SAMPLE_RATE, f"sampling_rate {self.sample_rate}, not 16000")
        need(self.hop_length == 160, f"hop_length {self.hop_length}: the library counts 10 ms "
             "frames")
        need(self.feature_size == self.mels, f"feature_size {self.feature_size} but "
             f"num_mel_bins {self.mels}")
        need(0 < self.win_length <= self.n_fft, f"win_length {self.win_length} with n_fft "
             f"{self.n_fft}")
        # No weight of the checkpoint says how long its FFT is; one longer than any audio the
        # Preprocessor is handed only costs memory (gigabytes for its filter bank) for nothing.
        need(self.n_fft <= WINDOW_SAMPLES, f"n_fft {self.n_fft} is longer than the "
             f"{WINDOW_SAMPLES}-sample window the library hands the Preprocessor")
        need(self.subsampling_stride == 2 and self.subsampling_factor in (2, 4, 8, 16),
             f"subsampling by {self.subsampling_factor} in strides of {self.subsampling_stride}")
        need(self.subsampling_factor == 8, "the library's frames are 8 mel frames (0.08 s)")
        need(self.hidden % self.heads == 0, f"hidden_size {self.hidden} over "
             f"{self.heads} heads")
        need(self.conv_kernel % 2 == 1, f"conv_kernel_size {self.conv_kernel} is even")
        need(self.encoder_act == "silu", f"encoder hidden_act {self.encoder_act}")


    @property
    def subsampling_steps(self):
        return int(round(math.log2(self.subsampling_factor)))

    @property
    def window_frames(self):
        """The encoder frames of a whole window of the library's."""
        frames = WINDOW_SAMPLES // self.hop_length + 1
        for _ in range(self.subsampling_steps):
            frames = (frames + 2 * (self.subsampling_kernel // 2) - self.subsampling_kernel) \
                // 2 + 1
        return frames

    @property
    def subsampled_mels(self):
        width = self.mels
        for _ in range(self.subsampling_steps):
            width = (width + 2 * (self.subsampling_kernel // 2) - self.subsampling_kernel) \
                // self.subsampling_stride + 1
        return width


class Settings(EncoderSettings):
    """The TDT recogniser's settings: the encoder's, and its decoder's and joint's."""

    family = "Parakeet TDT"

    def __init__(self, config, processor):
        try:
            encoder = config["encoder_config"]
            extractor = processor["feature_extractor"]
            super().__init__(encoder, extractor)
            # The TDT layout has always written both; one left out is off, as before.
            self.attention_bias = bool(encoder.get("attention_bias", False))
            self.convolution_bias = bool(encoder.get("convolution_bias", False))
            self.decoder_hidden = int(config["decoder_hidden_size"])
            self.decoder_layers = int(config["num_decoder_layers"])
            self.vocab_size = int(config["vocab_size"])  # the pieces and the blank
            self.blank = int(config["blank_token_id"])
            self.durations = [int(d) for d in config["durations"]]
            self.joint_act = str(config.get("hidden_act", "relu"))
        except (KeyError, TypeError, ValueError, OverflowError) as error:
            raise ConversionError(f"The checkpoint's configuration lacks or garbles {error}.") \
                from None
        self._check()

    def _check(self):
        need = self.need
        self._check_encoder({"num_decoder_layers": self.decoder_layers,
                             "vocab_size": self.vocab_size})
        need(self.joint_act == "relu", f"joint hidden_act {self.joint_act}")
        need(self.blank == self.vocab_size - 1, f"blank_token_id {self.blank} with vocab_size "
             f"{self.vocab_size}")
        need(self.durations == list(range(len(self.durations))),
             f"durations {self.durations}: the library reads bins 0, 1, 2, ...")
        need(self.decoder_hidden == 640, f"decoder_hidden_size {self.decoder_hidden}: the "
             "library's decoder is 640 wide")


def encoder_shapes(s):
    """Every tensor the front end and the encoder read, with the shape the configuration
    implies."""
    h, c, k = s.hidden, s.subsampling_channels, s.subsampling_kernel
    shapes = {
        "encoder.subsampling.layers.0.weight": [c, 1, k, k],
        "encoder.subsampling.layers.0.bias": [c],
        "encoder.subsampling.linear.weight": [h, c * s.subsampled_mels],
        "encoder.subsampling.linear.bias": [h],
    }
    for step in range(1, s.subsampling_steps):
        depthwise, pointwise = 3 * step - 1, 3 * step
        shapes[f"encoder.subsampling.layers.{depthwise}.weight"] = [c, 1, k, k]
        shapes[f"encoder.subsampling.layers.{depthwise}.bias"] = [c]
        shapes[f"encoder.subsampling.layers.{pointwise}.weight"] = [c, c, 1, 1]
        shapes[f"encoder.subsampling.layers.{pointwise}.bias"] = [c]
    for i in range(s.layers):
        p = f"encoder.layers.{i}."
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2",
                     "norm_out"):
            shapes[p + norm + ".weight"] = [h]
            shapes[p + norm + ".bias"] = [h]
        for ff in ("feed_forward1", "feed_forward2"):
            shapes[p + ff + ".linear1.weight"] = [s.intermediate, h]
            shapes[p + ff + ".linear2.weight"] = [h, s.intermediate]
            if s.attention_bias:
                shapes[p + ff + ".linear1.bias"] = [s.intermediate]
                shapes[p + ff + ".linear2.bias"] = [h]
        for proj in ("q_proj", "k_proj", "v_proj", "o_proj"):
            shapes[p + f"self_attn.{proj}.weight"] = [h, h]
            if s.attention_bias:
                shapes[p + f"self_attn.{proj}.bias"] = [h]
        shapes[p + "self_attn.relative_k_proj.weight"] = [h, h]
        shapes[p + "self_attn.bias_u"] = [s.heads, h // s.heads]
        shapes[p + "self_attn.bias_v"] = [s.heads, h // s.heads]
        shapes[p + "conv.pointwise_conv1.weight"] = [2 * h, h, 1]
        shapes[p + "conv.depthwise_conv.weight"] = [h, 1, s.conv_kernel]
        shapes[p + "conv.pointwise_conv2.weight"] = [h, h, 1]
        if s.convolution_bias:
            shapes[p + "conv.pointwise_conv1.bias"] = [2 * h]
            shapes[p + "conv.depthwise_conv.bias"] = [h]
            shapes[p + "conv.pointwise_conv2.bias"] = [h]
        for name in ("weight", "bias", "running_mean", "running_var"):
            shapes[p + f"conv.norm.{name}"] = [h]
    return shapes


def expected_shapes(s):
    """Every tensor the modules read, with the shape the configuration implies."""
    shapes = encoder_shapes(s)
    h = s.hidden
    d = s.decoder_hidden
    shapes["decoder.embedding.weight"] = [s.vocab_size, d]
    for layer in range(s.decoder_layers):
        shapes[f"decoder.lstm.weight_ih_l{layer}"] = [4 * d, d]
        shapes[f"decoder.lstm.weight_hh_l{layer}"] = [4 * d, d]
        shapes[f"decoder.lstm.bias_ih_l{layer}"] = [4 * d]
        shapes[f"decoder.lstm.bias_hh_l{layer}"] = [4 * d]
    shapes["decoder.decoder_projector.weight"] = [d, d]
    shapes["decoder.decoder_projector.bias"] = [d]
    shapes["encoder_projector.weight"] = [d, h]
    shapes["encoder_projector.bias"] = [d]
    shapes["joint.head.weight"] = [s.vocab_size + len(s.durations), d]
    shapes["joint.head.bias"] = [s.vocab_size + len(s.durations)]
    return shapes


def layer_numbers(weights, prefix):
    """The layer numbers that tensors named `<prefix><number>...` carry."""
    numbers = set()
    for name in weights:
        if name.startswith(prefix):
            digits = name[len(prefix):].split(".", 1)[0]
            if digits.isascii() and digits.isdigit():
                numbers.add(int(digits))
    return numbers


def check_weights(s, weights, source, config_path="config.json", shapes=None, counts=None):
    """`shapes`: the tensors and their shapes (the TDT recogniser's by default); `counts`: the
    layer counts as (what, configuration key, count, tensor name prefix)."""
    if counts is None:
        counts = (("encoder", "num_hidden_layers", s.layers, "encoder.layers."),
                  ("decoder", "num_decoder_layers", s.decoder_layers,
                   "decoder.lstm.weight_ih_l"))
    # The layer counts first, against the layers the file holds: every other size of the
    # configuration meets a tensor's shape below, but a count is only a loop, and a count of a
    # million makes a million layers' worth of names before any shape is compared.
    for what, key, count, prefix in counts:
        held = len(layer_numbers(weights, prefix))
        if count != held:
            raise ConversionError(f"{config_path} gives {key} {count}, but {source} holds "
                                  f"{held} {what} layer{'' if held == 1 else 's'}.")
    for name, shape in (expected_shapes(s) if shapes is None else shapes(s)).items():
        if name not in weights:
            raise ConversionError(f"{source} has no tensor {name}.")
        if list(weights[name].shape) != shape:
            raise ConversionError(f"{source}: {name} is {list(weights[name].shape)}, the "
                                  f"configuration needs {shape}.")
        if not weights[name].is_floating_point():
            raise ConversionError(f"{source}: {name} is not a floating-point tensor.")


# ---- 1. preprocessor: log-mel features --------------------------------------------------------


def slaney_mel_filterbank(sample_rate, n_fft, mels):
    """Triangular filters on the Slaney mel scale (linear below 1 kHz, logarithmic above), each
    normalised to unit area, over the bins of an n_fft-point spectrum: the publisher's front
    end."""
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, log_step = min_log_hz / f_sp, math.log(6.4) / 27.0

    def to_mel(hz):
        return hz / f_sp if hz < min_log_hz else min_log_mel + math.log(hz / min_log_hz) / log_step

    def to_hz(mel):
        return mel * f_sp if mel < min_log_mel else min_log_hz * math.exp(log_step *
                                                                          (mel - min_log_mel))

    top = to_mel(sample_rate / 2)
    edges = torch.tensor([to_hz(top * i / (mels + 1)) for i in range(mels + 2)],
                         dtype=torch.float64)
    bins = torch.linspace(0, sample_rate / 2, n_fft // 2 + 1, dtype=torch.float64)
    widths = edges[1:] - edges[:-1]
    ramps = edges[:, None] - bins[None, :]
    lower = -ramps[:-2] / widths[:-1, None]
    upper = ramps[2:] / widths[1:, None]
    weights = torch.clamp(torch.minimum(lower, upper), min=0.0)
    weights *= (2.0 / (edges[2:] - edges[:-2]))[:, None]
    return weights.to(torch.float32)


class Preprocessor(nn.Module):
    """Audio to normalised log-mel frames: pre-emphasis, a centred STFT with a symmetric Hann
    window, power spectrum, Slaney mel filters, log with a tiny guard, then each mel bin
    normalised to zero mean and unit deviation over the valid frames only; frames past the
    valid ones are zero, as the encoder was trained to see padding."""

    def __init__(self, s: EncoderSettings, whole_window: bool = False):
        """`whole_window`: answer the frames of the whole input, zeros past the valid ones, for
        a reader that spreads the frames it gets over the whole input."""
        super().__init__()
        self.whole_window = whole_window
        self.n_fft = s.n_fft
        self.win_length = s.win_length
        self.hop_length = s.hop_length
        self.preemphasis = s.preemphasis
        self.register_buffer("window", torch.hann_window(s.win_length, periodic=False))
        self.register_buffer("filterbank", slaney_mel_filterbank(s.sample_rate, s.n_fft, s.mels))

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
        samples = audio_signal.size(1)
        length = audio_length.to(torch.int64).clamp(0, samples)
        valid_samples = torch.arange(samples, device=audio_signal.device)[None, :] < length[:, None]
        x = audio_signal
        if self.preemphasis > 0:
            x = torch.cat([x[:, :1], x[:, 1:] - self.preemphasis * x[:, :-1]], dim=1)
        x = x.masked_fill(~valid_samples, 0.0)
        spectrum = torch.stft(x, n_fft=self.n_fft, hop_length=self.hop_length,
                              win_length=self.win_length, window=self.window, center=True,
                              pad_mode="constant", return_complex=True)
        power = spectrum.real.pow(2) + spectrum.imag.pow(2)
        mel = torch.log(torch.matmul(self.filterbank, power) + 2.0 ** -24)

        # The publisher counts the frames of its centred STFT as samples / hop, rounded down:
        # the last frame, half made of the padding past the end, is no frame of the audio. Counted
        # in, it joins the normalisation and the encoder attends to it, and on real speech that one
        # frame could make the recogniser lose a whole sentence of a window.
        mel_length = torch.div(length, self.hop_length, rounding_mode="floor")
        frames = mel.size(2)
        valid = (torch.arange(frames, device=mel.device)[None, :] < mel_length[:, None])
        valid = valid.unsqueeze(1)
        count = mel_length.to(mel.dtype)[:, None, None]
        mean = mel.masked_fill(~valid, 0.0).sum(dim=2, keepdim=True) / count
        centred = (mel - mean).masked_fill(~valid, 0.0)
        std = torch.sqrt(centred.pow(2).sum(dim=2, keepdim=True) / (count - 1).clamp(min=1.0))
        normalised = centred / (std + 1e-5)
        if self.whole_window:
            return normalised, mel_length.to(torch.int32)
        # Only the valid frames go on: the encoder then runs on the speech of a short window,
        # not on the zeros that fill the rest of it, as it does on a single utterance.
        kept = int(mel_length.max()) if mel_length.numel() > 0 else 0
        return normalised[:, :, :max(1, min(kept, frames))], mel_length.to(torch.int32)


# ---- 2. encoder: FastConformer ----------------------------------------------------------------


class Subsampling(nn.Module):
    """Depthwise-striding subsampling: one full 3x3 convolution of stride 2, then depthwise
    stride-2 and pointwise convolutions, 8x fewer frames in all, flattened channel by mel bin
    into the model's width."""

    def __init__(self, s: Settings):
        super().__init__()
        c, k = s.subsampling_channels, s.subsampling_kernel
        self.kernel = k
        self.padding = k // 2
        self.steps = s.subsampling_steps
        modules: List[nn.Module] = [nn.Conv2d(1, c, k, stride=2, padding=k // 2), nn.ReLU()]
        for _ in range(1, self.steps):
            modules += [nn.Conv2d(c, c, k, stride=2, padding=k // 2, groups=c),
                        nn.Conv2d(c, c, 1), nn.ReLU()]
        self.layers = nn.Sequential(*modules)
        self.linear = nn.Linear(c * s.subsampled_mels, s.hidden)

    def forward(self, mel: Tensor, mel_length: Tensor) -> Tuple[Tensor, Tensor]:
        # Channels last: the convolutions' own layout (oneDNN's), which they otherwise copy each
        # input into and each output out of; a third of their time on a 15 s window.
        x = self.layers(mel.transpose(1, 2).unsqueeze(1).contiguous(
            memory_format=torch.channels_last))  # [B, C, T', F']
        b, c, t, f = x.size(0), x.size(1), x.size(2), x.size(3)
        x = self.linear(x.transpose(1, 2).reshape(b, t, c * f))
        length = mel_length.to(torch.int64)
        for _ in range(self.steps):
            length = torch.div(length + 2 * self.padding - self.kernel, 2,
                               rounding_mode="floor") + 1
        return x, length


def relative_positions(frames: int, width: int, device: torch.device) -> Tensor:
    """Sinusoidal encodings of the relative distances frames-1 down to -(frames-1)."""
    positions = torch.arange(frames - 1, -frames, -1, dtype=torch.float32, device=device)
    rates = torch.exp(torch.arange(0, width, 2, dtype=torch.float32, device=device) *
                      -(math.log(10000.0) / width))
    angles = positions[:, None] * rates[None, :]
    return torch.stack([torch.sin(angles), torch.cos(angles)], dim=2).reshape(1, -1, width)


class FeedForward(nn.Module):
    def __init__(self, s: Settings):
        super().__init__()
        self.linear1 = nn.Linear(s.hidden, s.intermediate, bias=s.attention_bias)
        self.linear2 = nn.Linear(s.intermediate, s.hidden, bias=s.attention_bias)

    def forward(self, x: Tensor) -> Tensor:
        return self.linear2(nn.functional.silu(self.linear1(x)))


def shift_relative(x: Tensor) -> Tensor:
    """Moves each query's row of scores over distances frames-1..-(frames-1) so that column j
    holds the score for key j."""
    b, h, t, n = x.size(0), x.size(1), x.size(2), x.size(3)
    x = nn.functional.pad(x, (1, 0))
    return x.view(b, h, n + 1, t)[:, :, 1:].reshape(b, h, t, n)


class RelativeSelfAttention(nn.Module):
    """Multi-head self-attention with relative positions (Transformer-XL): content scores
    with bias_u, position scores with bias_v shifted into place, padded keys masked."""

    def __init__(self, s: Settings):
        super().__init__()
        self.heads = s.heads
        self.head_width = s.hidden // s.heads
        self.q_proj = nn.Linear(s.hidden, s.hidden, bias=s.attention_bias)
        self.k_proj = nn.Linear(s.hidden, s.hidden, bias=s.attention_bias)
        self.v_proj = nn.Linear(s.hidden, s.hidden, bias=s.attention_bias)
        self.o_proj = nn.Linear(s.hidden, s.hidden, bias=s.attention_bias)
        self.relative_k_proj = nn.Linear(s.hidden, s.hidden, bias=False)
        self.bias_u = nn.Parameter(torch.zeros(s.heads, s.hidden // s.heads))
        self.bias_v = nn.Parameter(torch.zeros(s.heads, s.hidden // s.heads))

    def forward(self, x: Tensor, projected_positions: Tensor, mask: Tensor) -> Tensor:
        """`projected_positions`: relative_k_proj of the relative positions, [1, 2T-1, hidden]."""
        b, t = x.size(0), x.size(1)
        h, d = self.heads, self.head_width
        q = self.q_proj(x).view(b, t, h, d)
        k = self.k_proj(x).view(b, t, h, d).transpose(1, 2)
        v = self.v_proj(x).view(b, t, h, d).transpose(1, 2)
        p = projected_positions.view(1, -1, h, d).transpose(1, 2)
        content = torch.matmul((q + self.bias_u).transpose(1, 2), k.transpose(2, 3))
        position = torch.matmul((q + self.bias_v).transpose(1, 2), p.transpose(2, 3))
        position = shift_relative(position)[:, :, :, :t]
        scores = (content + position) / math.sqrt(d)
        scores = scores.masked_fill(mask, -10000.0)
        weights = torch.softmax(scores, dim=-1).masked_fill(mask, 0.0)
        out = torch.matmul(weights, v).transpose(1, 2).reshape(b, t, h * d)
        return self.o_proj(out)



class ConvolutionModule(nn.Module):
    def __init__(self, s: Settings):
        super().__init__()
        h = s.hidden
        self.pointwise_conv1 = nn.Conv1d(h, 2 * h, 1, bias=s.convolution_bias)
        self.depthwise_conv = nn.Conv1d(h, h, s.conv_kernel, padding=s.conv_kernel // 2,
                                        groups=h, bias=s.convolution_bias)
        self.norm = nn.BatchNorm1d(h)
        self.pointwise_conv2 = nn.Conv1d(h, h, 1, bias=s.convolution_bias)

    def forward(self, x: Tensor, padding: Tensor) -> Tensor:
        x = nn.functional.glu(self.pointwise_conv1(x.transpose(1, 2)), dim=1)
        x = x.masked_fill(padding.unsqueeze(1), 0.0)
        x = nn.functional.silu(self.norm(self.depthwise_conv(x)))
        return self.pointwise_conv2(x).transpose(1, 2)


class ConformerLayer(nn.Module):
    """Macaron layer: half a feed-forward, attention, convolution, half a feed-forward, each
    on its own pre-norm with a residual, and a final norm."""

    def __init__(self, s: Settings):
        super().__init__()
        h = s.hidden
        self.norm_feed_forward1 = nn.LayerNorm(h)
        self.feed_forward1 = FeedForward(s)
        self.norm_self_att = nn.LayerNorm(h)
        self.self_attn = RelativeSelfAttention(s)
        self.norm_conv = nn.LayerNorm(h)
        self.conv = ConvolutionModule(s)
        self.norm_feed_forward2 = nn.LayerNorm(h)
        self.feed_forward2 = FeedForward(s)
        self.norm_out = nn.LayerNorm(h)

    def forward(self, x: Tensor, projected_positions: Tensor, mask: Tensor,
                padding: Tensor) -> Tensor:
        x = x + 0.5 * self.feed_forward1(self.norm_feed_forward1(x))
        x = x + self.self_attn(self.norm_self_att(x), projected_positions, mask)
        x = x + self.conv(self.norm_conv(x), padding)
        x = x + 0.5 * self.feed_forward2(self.norm_feed_forward2(x))
        return self.norm_out(x)


class EncoderBody(nn.Module):
    def __init__(self, s: Settings):
        super().__init__()
        self.hidden = s.hidden
        self.scale = math.sqrt(s.hidden) if s.scale_input else 1.0
        self.subsampling = Subsampling(s)
        self.layers = nn.ModuleList([ConformerLayer(s) for _ in range(s.layers)])


class Encoder(nn.Module):
    """mel [1, mels, T] and its valid frames to encoder [1, hidden, T/8] and its valid
    frames."""

    def __init__(self, s: Settings):
        super().__init__()
        self.encoder = EncoderBody(s)
        # Each layer's projection of the relative positions of `projected_frames` frames, made
        # once by project_positions (none until then). They depend on the frame count alone, and
        # making them was some 8 % of a 15 s window's work, at every window.
        self.projected_frames = 0
        self.register_buffer("projected", torch.zeros(0), persistent=False)

    @torch.jit.unused
    def project_positions(self, frames: int):
        """Makes each layer's projected positions for windows of up to `frames` frames; a
        shorter window reads the middle rows, its own distances."""
        body = self.encoder
        positions = relative_positions(frames, body.hidden, self.projected.device).double()
        # Made in double precision on one thread and rounded once: a float product's sums are
        # split by the threads and kernels of the run, and two conversions of one checkpoint
        # gave tables apart by up to 7.6e-5 that heard the same call differently.
        threads = torch.get_num_threads()
        torch.set_num_threads(1)
        try:
            with torch.no_grad():
                self.projected = torch.stack([
                    nn.functional.linear(
                        positions, layer.self_attn.relative_k_proj.weight.double(),
                        None if layer.self_attn.relative_k_proj.bias is None
                        else layer.self_attn.relative_k_proj.bias.double())[0].float()
                    for layer in body.layers])
        finally:
            torch.set_num_threads(threads)
        self.projected_frames = frames

    def forward(self, mel: Tensor, mel_length: Tensor) -> Tuple[Tensor, Tensor]:
        return self.encode(mel, mel_length)

    def encode(self, mel: Tensor, mel_length: Tensor) -> Tuple[Tensor, Tensor]:
        body = self.encoder
        x, length = body.subsampling(mel, mel_length)
        x = x * body.scale
        frames = x.size(1)
        length = length.clamp(0, frames)
        reach = self.projected_frames
        made = frames <= reach
        positions = x.new_zeros(0) if made else relative_positions(frames, body.hidden, x.device)
        valid = torch.arange(frames, device=x.device)[None, :] < length[:, None]
        padding = ~valid
        mask = ~(valid[:, :, None] & valid[:, None, :]).unsqueeze(1)
        for index, layer in enumerate(body.layers):
            if made:
                # Row r holds distance reach-1-r: this window's distances frames-1..-(frames-1)
                # are the middle rows.
                projected = self.projected[index, reach - frames:reach + frames - 1].unsqueeze(0)
            else:
                projected = layer.self_attn.relative_k_proj(positions)
            x = layer(x, projected, mask, padding)
        return x.transpose(1, 2), length.to(torch.int32)


# ---- 3. decoder: the prediction network --------------------------------------------------------


class Decoder(nn.Module):
    """The last token to the decoder step the joint reads (already projected into the joint's
    space) and the LSTM's new state. The blank's embedding row is zero: the start of a
    sequence."""

    def __init__(self, s: Settings):
        super().__init__()
        d = s.decoder_hidden
        self.embedding = nn.Embedding(s.vocab_size, d)
        self.lstm = nn.LSTM(d, d, num_layers=s.decoder_layers, batch_first=True)
        self.decoder_projector = nn.Linear(d, d)

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor,
                c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        y = self.embedding(targets.to(torch.int64))  # [1, 1, d]
        out, (h_out, c_out) = self.lstm(y, (h_in, c_in))
        return self.decoder_projector(out).transpose(1, 2), h_out, c_out


class DecoderModel(nn.Module):
    def __init__(self, s: Settings):
        super().__init__()
        self.decoder = Decoder(s)

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor,
                c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        return self.decoder(targets, target_length, h_in, c_in)


# ---- 4. joint: one token-and-duration decision -------------------------------------------------


class Joint(nn.Module):
    def __init__(self, s: Settings):
        super().__init__()
        self.head = nn.Linear(s.decoder_hidden, s.vocab_size + len(s.durations))


class JointDecision(nn.Module):
    """One encoder frame and one decoder step to the most likely token, its probability and
    the most likely duration bin."""

    def __init__(self, s: Settings):
        super().__init__()
        self.tokens = s.vocab_size
        self.encoder_projector = nn.Linear(s.hidden, s.decoder_hidden)
        self.joint = Joint(s)

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor,
                                                                           Tensor]:
        f = self.encoder_projector(encoder_step.transpose(1, 2))  # [1, 1, d]
        g = decoder_step.transpose(1, 2)  # already projected by the decoder
        logits = self.joint.head(torch.relu(f + g))  # [1, 1, tokens + durations]
        token_logits = logits[:, :, :self.tokens]
        probabilities = torch.softmax(token_logits, dim=-1)
        token_prob, token_id = probabilities.max(dim=-1)
        duration = logits[:, :, self.tokens:].argmax(dim=-1)
        return (token_id.to(torch.int32).unsqueeze(-1), token_prob.unsqueeze(-1),
                duration.to(torch.int32).unsqueeze(-1))


class FusedPreprocessor(nn.Module):
    """The 110M set's Preprocessor, which also encodes: audio to the encoder's outputs."""

    def __init__(self, preprocessor: Preprocessor, encoder: Encoder):
        super().__init__()
        self.preprocessor = preprocessor
        self.encoder = encoder

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
        mel, mel_length = self.preprocessor(audio_signal, audio_length)
        return self.encoder(mel, mel_length)


# ---- the compact set ---------------------------------------------------------------------------


class PointwiseConvolution(nn.Module):
    """A convolution of kernel 1 as the linear layer it is, [B, C, T] in and out: torch's 8-bit
    dynamic quantization knows linear layers, not convolutions."""

    def __init__(self, conv: nn.Conv1d):
        super().__init__()
        self.linear = nn.Linear(conv.in_channels, conv.out_channels, bias=conv.bias is not None)
        with torch.no_grad():
            self.linear.weight.copy_(conv.weight[:, :, 0])
            if conv.bias is not None:
                self.linear.bias.copy_(conv.bias)

    def forward(self, x: Tensor) -> Tensor:
        return self.linear(x.transpose(1, 2)).transpose(1, 2)


class PackedLinear(nn.Module):
    """A dynamic 8-bit linear layer that holds its packed weights itself, making the same call as
    LibTorch's (`torch.ao.nn.quantized.dynamic.Linear`, version 4: 8-bit weights, inputs
    quantized per call with the reduced range). LibTorch's keeps the weights in a second module
    of their own, with methods to save and restore them, and a program that loads the set reads
    and checks every method of every module: the encoder's 265 layers loaded 0.16 s slower that
    way, the same numbers out."""

    def __init__(self, quantized):
        super().__init__()
        self.packed = quantized._packed_params._packed_params

    def forward(self, x: Tensor) -> Tensor:
        return torch.ops.quantized.linear_dynamic(x, self.packed, True)


class LstmCell(nn.Module):
    """One layer of an LSTM for one step: the input's and the hidden state's products as two
    linear layers, gates in torch's order (input, forget, cell, output)."""

    def __init__(self, lstm: nn.LSTM, layer: int):
        super().__init__()
        w_ih = getattr(lstm, f"weight_ih_l{layer}")
        w_hh = getattr(lstm, f"weight_hh_l{layer}")
        self.input_product = nn.Linear(w_ih.size(1), w_ih.size(0))
        self.hidden_product = nn.Linear(w_hh.size(1), w_hh.size(0))
        with torch.no_grad():
            self.input_product.weight.copy_(w_ih)
            self.input_product.bias.copy_(getattr(lstm, f"bias_ih_l{layer}"))
            self.hidden_product.weight.copy_(w_hh)
            self.hidden_product.bias.copy_(getattr(lstm, f"bias_hh_l{layer}"))

    def forward(self, x: Tensor, h: Tensor, c: Tensor) -> Tuple[Tensor, Tensor]:
        gates = self.input_product(x) + self.hidden_product(h)
        i, f, g, o = gates.chunk(4, dim=-1)
        c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
        return torch.sigmoid(o) * torch.tanh(c), c


class LstmSteps(nn.Module):
    """A batch-first LSTM (biases, no projection) as its equations, layer by layer and step by
    step, answering as nn.LSTM does. In this form its 8-bit products are linear layers like all
    the others, with a scale per output: torch's 8-bit LSTM multiplies through cells of its own,
    which on this recogniser's decoder took 2.2 ms a step on one core (QNNPACK's packing, the
    one that keeps the weights as they are stored) where its four products, read as stored, take
    a fraction of that, and a 15 s window makes some 70 steps."""

    def __init__(self, lstm: nn.LSTM):
        super().__init__()
        if not lstm.batch_first or lstm.bidirectional or lstm.proj_size or not lstm.bias:
            raise ConversionError("the decoder's LSTM is not the plain one this set writes out")
        self.cells = nn.ModuleList([LstmCell(lstm, k) for k in range(lstm.num_layers)])

    def forward(self, x: Tensor, state: Tuple[Tensor, Tensor]) -> Tuple[Tensor, Tuple[Tensor,
                                                                                      Tensor]]:
        h = list(state[0].unbind(0))
        c = list(state[1].unbind(0))
        outputs: List[Tensor] = []
        for t in range(x.size(1)):
            y = x[:, t]
            for k, cell in enumerate(self.cells):
                h[k], c[k] = cell(y, h[k], c[k])
                y = h[k]
            outputs.append(y)
        return torch.stack(outputs, 1), (torch.stack(h), torch.stack(c))


def hold_packed_weights(module):
    """Every dynamic 8-bit linear layer of `module` as a PackedLinear, in place."""
    for name, child in module.named_children():
        if (isinstance(child, DynamicLinear)
                and child._packed_params.dtype == torch.qint8):
            setattr(module, name, PackedLinear(child))
        else:
            hold_packed_weights(child)
    return module


def compact(modules):
    """The modules with 8-bit weights where that keeps what they hear, in place.

    8-bit: every linear layer of the encoder (feed-forward, attention, the pointwise convolutions,
    the subsampling's projection), the decoder's LSTM and projection and the joint's two linear
    layers; these hold nearly all of the weights and nearly all of the work, and on real speech
    they transcribe word for word as the float32 set does. Float32: the mel front end, the
    subsampling's small 2-D convolutions, the depthwise convolutions, the norms and the
    embedding, which hold about 1 % of the weights and whose 8-bit forms (static quantization,
    with observed activation ranges) would cost accuracy for no size worth having. The relative
    positions each layer projects are made from the float32 weights before this, and kept."""
    if "encoder" in modules:
        for layer in modules["encoder"].encoder.layers:
            layer.conv.pointwise_conv1 = PointwiseConvolution(layer.conv.pointwise_conv1)
            layer.conv.pointwise_conv2 = PointwiseConvolution(layer.conv.pointwise_conv2)
        quantize_dynamic(modules["encoder"], {nn.Linear: per_channel_dynamic_qconfig},
                         inplace=True)
    decoder = modules["decoder"].decoder
    decoder.lstm = LstmSteps(decoder.lstm)
    quantize_dynamic(modules["decoder"], {nn.Linear: per_channel_dynamic_qconfig}, inplace=True)
    quantize_dynamic(modules["joint"], {nn.Linear: per_channel_dynamic_qconfig}, inplace=True)
    for name in ("encoder", "decoder", "joint"):
        if name in modules:
            hold_packed_weights(modules[name])
    return modules


# ---- the set -----------------------------------------------------------------------------------


def load(checkpoint_dir, progress=None):
    """The settings and the four eager modules with the checkpoint's weights."""
    config = common.read_json(common.checkpoint_file(checkpoint_dir, "config.json"))
    processor = common.read_json(common.checkpoint_file(checkpoint_dir, "processor_config.json"))
    s = Settings(config, processor)
    source = common.checkpoint_file(checkpoint_dir, "model.safetensors")
    weights = common.read_safetensors(source, progress)
    check_weights(s, weights, source, common.checkpoint_file(checkpoint_dir, "config.json"))
    modules = {"preprocessor": Preprocessor(s), "encoder": Encoder(s),
               "decoder": DecoderModel(s), "joint": JointDecision(s)}
    load_weights(modules, weights, source)
    return s, modules


def load_weights(modules, weights, source):
    """Each module's tensors by the publisher's names, in float32; the front end's window and
    filter bank are made, not read."""
    for module in modules.values():
        own = module.state_dict()
        wanted = {name: weights[name].to(torch.float32) for name in own
                  if name in weights}
        missing = [n for n in own if n not in wanted and not n.endswith("num_batches_tracked")
                   and not n.endswith(("window", "filterbank"))]
        if missing:
            raise ConversionError(f"{source} has no tensor {missing[0]}.")
        module.load_state_dict(wanted, strict=False)
        module.eval()


def read_tokenizer(checkpoint_dir):
    """tokenizer.json's path, the whole file, and its model's piece-to-id map."""
    path = common.checkpoint_file(checkpoint_dir, "tokenizer.json")
    tokenizer = common.read_json(path)
    model = tokenizer.get("model")
    vocab = model.get("vocab") if isinstance(model, dict) else None
    if not isinstance(vocab, dict) or not vocab:
        raise ConversionError(f"{path} has no model.vocab of pieces.")
    return path, tokenizer, vocab


def vocabulary(checkpoint_dir, s):
    """The pieces by id from tokenizer.json; ids past the pieces (the blank) are not words."""
    path, _, vocab = read_tokenizer(checkpoint_dir)
    pieces = [""] * (s.vocab_size - 1)
    for piece, index in vocab.items():
        if not isinstance(index, int) or not 0 <= index < len(pieces):
            raise ConversionError(f"{path}: the piece {piece!r} has the id {index!r}, outside "
                                  f"0..{len(pieces) - 1}.")
        pieces[index] = piece
    if sum(1 for p in pieces if p) != len(pieces):
        raise ConversionError(f"{path} names {len(vocab)} pieces for {len(pieces)} ids.")
    return pieces


def scripted(modules):
    return {name: torch.jit.script(module) for name, module in modules.items()}


def manifests(s):
    mel = [1, s.mels, -1]
    d = s.decoder_hidden
    layers = s.decoder_layers
    return {
        "preprocessor": ([feature("audio_signal", "Float32", [1, -1]),
                          feature("audio_length", "Int32", [1])],
                         [feature("mel", "Float32", mel), feature("mel_length", "Int32", [1])]),
        "encoder": ([feature("mel", "Float32", mel), feature("mel_length", "Int32", [1])],
                    [feature("encoder", "Float32", [1, s.hidden, -1]),
                     feature("encoder_length", "Int32", [1])]),
        "decoder": ([feature("targets", "Int32", [1, 1]),
                     feature("target_length", "Int32", [1]),
                     feature("h_in", "Float32", [layers, 1, d]),
                     feature("c_in", "Float32", [layers, 1, d])],
                    [feature("decoder", "Float32", [1, d, 1]),
                     feature("h_out", "Float32", [layers, 1, d]),
                     feature("c_out", "Float32", [layers, 1, d])]),
        "joint": ([feature("encoder_step", "Float32", [1, s.hidden, 1]),
                   feature("decoder_step", "Float32", [1, d, 1])],
                  [feature("token_id", "Int32", [1, 1, 1]),
                   feature("token_prob", "Float32", [1, 1, 1]),
                   feature("duration", "Int32", [1, 1, 1])]),
    }


def write_modules(work, modules, folders, described, metadata, progress):
    """Each module scripted into its model folder with its manifest; `progress(step, folder)`
    before each."""
    for step, (name, module) in enumerate(modules.items()):
        progress(step, folders[name])
        inputs, outputs = described[name]
        with torch.no_grad():
            common.write_model(work, folders[name], torch.jit.script(module), inputs, outputs,
                               metadata)


def convert(checkpoint_dir, out_dir, progress, joint="JointDecisionv3.mlmodelc", fused=False,
            precision=DEFAULT_PRECISION):
    """`fused`: the set has no Encoder.mlmodelc, its Preprocessor answers the encoder's
    outputs (the 110M set). `precision`: one of PRECISIONS."""
    if precision not in PRECISIONS:
        raise ConversionError(f"There is no {precision} set of Parakeet; the precisions are "
                              f"{', '.join(PRECISIONS)}.")
    checkpoint_dir = Path(checkpoint_dir)
    folders = {"preprocessor": "Preprocessor.mlmodelc", "encoder": "Encoder.mlmodelc",
               "decoder": "Decoder.mlmodelc", "joint": joint}
    if fused:
        del folders["encoder"]
    with common.SetWriter(out_dir, list(folders.values()) + ["parakeet_vocab.json"]) as work:
        progress(0.0, "reading the configuration")
        s, modules = load(checkpoint_dir, lambda fraction, name: progress(0.6 * fraction,
                                                                          "reading the weights"))
        pieces = vocabulary(checkpoint_dir, s)
        # These modules emit a token in the encoder frame where its sound begins: the recogniser
        # reads no one-frame lag into their times.
        metadata = {"source": "converted from the publisher's checkpoint",
                    "blank_token_id": s.blank, "durations": json.dumps(s.durations),
                    "emission_delay_frames": "0", "precision": precision}
        described = manifests(s)
        modules["encoder"].project_positions(s.window_frames)
        if precision == "int8":
            progress(0.6, "quantizing the weights to 8 bits")
            with torch.no_grad():
                compact(modules)
        if fused:
            modules["preprocessor"] = FusedPreprocessor(modules["preprocessor"],
                                                        modules.pop("encoder")).eval()
            described["preprocessor"] = (described["preprocessor"][0], described["encoder"][1])
        write_modules(work, modules, folders, described, metadata,
                      lambda step, folder: progress(0.6 + 0.1 * step, f"writing {folder}"))
        progress(0.95, "writing parakeet_vocab.json")
        common.write_json(work / "parakeet_vocab.json", pieces)
    progress(1.0, "finished")
