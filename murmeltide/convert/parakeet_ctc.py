"""NVIDIA's Parakeet CTC recogniser from the publisher's checkpoint, as the set the keyword
spotter of the custom vocabulary loads: MelSpectrogram (log-mel features of the whole 15 s
input), AudioEncoder (the FastConformer with its CTC head: raw logits of every frame), the
vocabulary (vocab.json) and the tokenizer (tokenizer.json) the vocabulary's terms are split by.

The checkpoint is the publisher's transformers layout: config.json, preprocessor_config.json,
tokenizer.json and model.safetensors. Its encoder is the one the TDT recogniser has; the front
end and the encoder are that family's modules, so one fault is mended once.
"""

from pathlib import Path
from typing import Tuple

import torch
from torch import Tensor, nn

import common
import parakeet_tdt
from common import ConversionError, feature
from parakeet_tdt import WINDOW_SAMPLES, EncoderSettings

FILES = ["config.json", "preprocessor_config.json", "tokenizer.json", "model.safetensors"]


def files():
    return list(FILES)


class Settings(EncoderSettings):
    family = "Parakeet CTC"

    def __init__(self, config, extractor):
        try:
            super().__init__(config["encoder_config"], extractor)
            self.vocab_size = int(config["vocab_size"])  # the pieces and the blank
            self.blank = int(config.get("pad_token_id", self.vocab_size - 1))
        except (KeyError, TypeError, ValueError, OverflowError) as error:
            raise ConversionError(f"The checkpoint's configuration lacks or garbles {error}.") \
                from None
        self._check_encoder({"vocab_size": self.vocab_size})
        self.need(self.vocab_size > 1, f"vocab_size {self.vocab_size}")
        # The spotter takes the vocabulary's size for the blank: the blank must be the last class.
        self.need(self.blank == self.vocab_size - 1, f"the blank (pad_token_id {self.blank}) is "
                  f"not the last of {self.vocab_size} classes")


def expected_shapes(s):
    shapes = parakeet_tdt.encoder_shapes(s)
    shapes["ctc_head.weight"] = [s.vocab_size, s.hidden, 1]
    shapes["ctc_head.bias"] = [s.vocab_size]
    return shapes


class MelSpectrogram(nn.Module):
    """15 s of audio to the normalised log-mel frames of the whole input (zeros past the
    audio's own) and the count of the audio's own."""

    def __init__(self, s: Settings):
        super().__init__()
        self.preprocessor = parakeet_tdt.Preprocessor(s, whole_window=True)

    def forward(self, audio: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
        return self.preprocessor(audio, audio_length)


class AudioEncoder(parakeet_tdt.Encoder):
    """Mel frames to the CTC head's raw logits [1, frames, classes], a frame for every eight
    mel frames of the input, padding included: the spotter keeps the first ones the audio
    covers."""

    def __init__(self, s: Settings):
        super().__init__(s)
        self.ctc_head = nn.Conv1d(s.hidden, s.vocab_size, 1)

    def forward(self, melspectrogram_features: Tensor, mel_length: Tensor) -> Tensor:
        encoded, _ = self.encode(melspectrogram_features, mel_length)
        return self.ctc_head(encoded).transpose(1, 2)


def load(checkpoint_dir, progress=None):
    """The settings and the two eager modules with the checkpoint's weights."""
    config_path = common.checkpoint_file(checkpoint_dir, "config.json")
    config = common.read_json(config_path)
    extractor = common.read_json(common.checkpoint_file(checkpoint_dir,
                                                        "preprocessor_config.json"))
    s = Settings(config, extractor)
    source = common.checkpoint_file(checkpoint_dir, "model.safetensors")
    weights = common.read_safetensors(source, progress)
    parakeet_tdt.check_weights(
        s, weights, source, config_path, shapes=expected_shapes,
        counts=(("encoder", "num_hidden_layers", s.layers, "encoder.layers."),))
    modules = {"mel": MelSpectrogram(s), "encoder": AudioEncoder(s)}
    parakeet_tdt.load_weights(modules, weights, source)
    return s, modules


def tokenizer_files(checkpoint_dir, s):
    """vocab.json (id to piece for every class but the blank) and the tokenizer as the library
    reads it: the publisher writes each merge as a pair, the library's reader as one string
    "left right"."""
    path, tokenizer, vocab = parakeet_tdt.read_tokenizer(checkpoint_dir)
    model = tokenizer["model"]
    if model.get("type") != "BPE":
        raise ConversionError(f"{path} is a {model.get('type')!r} tokenizer, not BPE.")
    pieces = {}
    for piece, index in vocab.items():
        if not isinstance(index, int) or not 0 <= index < s.blank:
            raise ConversionError(f"{path}: the piece {piece!r} has the id {index!r}, outside "
                                  f"0..{s.blank - 1}.")
        pieces[index] = piece
    if len(pieces) != s.blank:
        raise ConversionError(f"{path} names {len(pieces)} pieces for {s.blank} ids.")
    merges = []
    for merge in model.get("merges", []):
        if isinstance(merge, list) and len(merge) == 2 and all(isinstance(m, str) for m in merge):
            left, right = merge
        elif isinstance(merge, str) and " " in merge:
            left, right = merge.split(" ", 1)
        else:
            raise ConversionError(f"{path} has a merge that is neither a pair nor \"a b\": "
                                  f"{merge!r}.")
        if " " in left or " " in right:
            raise ConversionError(f"{path} has a merge of a piece with a space: {merge!r}.")
        merges.append(f"{left} {right}")
    written = dict(tokenizer)
    written["model"] = dict(model, merges=merges)
    return {str(index): pieces[index] for index in sorted(pieces)}, written


def manifests(s):
    return {
        "mel": ([feature("audio", "Float32", [1, WINDOW_SAMPLES]),
                 feature("audio_length", "Int32", [1])],
                [feature("melspectrogram_features", "Float32", [1, s.mels, -1]),
                 feature("mel_length", "Int32", [1])]),
        "encoder": ([feature("melspectrogram_features", "Float32", [1, s.mels, -1]),
                     feature("mel_length", "Int32", [1])],
                    [feature("ctc_head_raw_output", "Float32", [1, -1, s.vocab_size])]),
    }


def convert(checkpoint_dir, out_dir, progress):
    checkpoint_dir = Path(checkpoint_dir)
    folders = {"mel": "MelSpectrogram.mlmodelc", "encoder": "AudioEncoder.mlmodelc"}
    with common.SetWriter(out_dir, list(folders.values()) + ["vocab.json",
                                                             "tokenizer.json"]) as work:
        progress(0.0, "reading the configuration")
        s, modules = load(checkpoint_dir, lambda fraction, name: progress(0.7 * fraction,
                                                                          "reading the weights"))
        vocab, tokenizer = tokenizer_files(checkpoint_dir, s)
        metadata = {"source": "converted from the publisher's checkpoint",
                    "blank_token_id": s.blank}
        modules["encoder"].project_positions(s.window_frames)
        described = manifests(s)
        parakeet_tdt.write_modules(
            work, modules, folders, described, metadata,
            lambda step, folder: progress(0.7 + 0.1 * step, f"writing {folder}"))
        progress(0.95, "writing vocab.json")
        common.write_json(work / "vocab.json", vocab)
        common.write_json(work / "tokenizer.json", tokenizer)
    progress(1.0, "finished")
