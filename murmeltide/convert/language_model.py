"""The on-device language model: a publisher's checkpoint (safetensors, config.json and the
tokenizer's JSON) made into the GGUF file llama.cpp loads, then quantized by llama.cpp's own
quantizer. Runs in the engine's Python (numpy, gguf, llama-cpp-python); no torch.

The weights are read one tensor at a time from the safetensors files and written one at a time
into an unquantized GGUF file (bf16 as published, the norms as float32) in the set's work
folder, which the quantizer then reads; neither holds more than one tensor in memory. The set
is the quantized file and manifest.json, placed whole by common.SetWriter.
"""

import json
import os
import sys
import threading
from pathlib import Path

import numpy as np

import common
from common import ConversionError

PRECISIONS = ("q4_k_m", "q8_0")
DEFAULT_PRECISION = "q4_k_m"
# llama.cpp's file types (enum llama_ftype) and the bits per weight each ends near, for the
# quantizer's progress.
FILE_TYPES = {"q4_k_m": (15, 4.9), "q8_0": (7, 8.5)}
MANIFEST = "manifest.json"

# What each architecture this converter knows becomes: llama.cpp's name for it.
ARCHITECTURES = {"LlamaForCausalLM": "llama", "SmolLM3ForCausalLM": "smollm3"}

# llama.cpp's SmolLM3 leaves out rotary positions in every fourth layer by itself (it reads no
# key for it), so a checkpoint that places them otherwise cannot be converted faithfully.
SMOLLM3_NO_ROPE_INTERVAL = 4

# The publisher's template thinks aloud unless told otherwise; the stored one does not, so no
# <think> block can reach a reply unless a caller asks for it (enable_thinking=true, "/think").
THINKING_DEFAULT = "{%- set enable_thinking = true -%}"
NO_THINKING_DEFAULT = "{%- set enable_thinking = false -%}"

# Token types of GGUF's tokenizer.ggml.token_type.
NORMAL, UNUSED, CONTROL, USER_DEFINED = 1, 5, 3, 4


def files(name, repository, shards=1, template_file=False, thinks=False):
    """The checkpoint's files, relative to the repository."""
    weights = (["model.safetensors"] if shards == 1 else
               [f"model-{k:05d}-of-{shards:05d}.safetensors" for k in range(1, shards + 1)]
               + ["model.safetensors.index.json"])
    return (["config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"]
            + (["chat_template.jinja"] if template_file else []) + weights)


def model_file(name, precision):
    return f"{name}-{precision.upper()}.gguf"


# ---- the configuration ----------------------------------------------------------------------

class Shape:
    """The sizes of the network, read from config.json and checked against each other."""

    def __init__(self, config, path):
        def whole(key, default=None):
            value = config.get(key, default)
            if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
                raise ConversionError(f"{path} gives no positive whole number for {key}.")
            return value

        architectures = config.get("architectures")
        kind = architectures[0] if isinstance(architectures, list) and architectures else None
        if kind not in ARCHITECTURES:
            raise ConversionError(
                f"{path} describes a {kind or 'nameless'} model, which this converter does not "
                f"convert (it converts {' and '.join(ARCHITECTURES)}).")
        self.arch = ARCHITECTURES[kind]
        self.layers = whole("num_hidden_layers")
        self.hidden = whole("hidden_size")
        self.heads = whole("num_attention_heads")
        self.kv_heads = whole("num_key_value_heads", self.heads)
        self.ff = whole("intermediate_size")
        self.vocab = whole("vocab_size")
        self.context = whole("max_position_embeddings")
        self.head_dim = whole("head_dim", self.hidden // self.heads)
        if self.hidden % self.heads or self.heads % self.kv_heads or self.head_dim % 2 \
                or self.head_dim * self.heads != self.hidden:
            raise ConversionError(f"{path}: {self.heads} heads ({self.kv_heads} for keys and "
                                  f"values) do not divide a width of {self.hidden}.")
        self.rope_theta = config.get("rope_theta", 10000.0)
        self.eps = config.get("rms_norm_eps", 1e-6)
        for key, value in (("rope_theta", self.rope_theta), ("rms_norm_eps", self.eps)):
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
                raise ConversionError(f"{path} gives no positive number for {key}.")
        self.tied = bool(config.get("tie_word_embeddings", False))
        # What llama.cpp's graph for these architectures does not compute: refused, not
        # converted into a model that answers wrongly.
        unsupported = [
            (config.get("hidden_act", "silu") != "silu", "an activation other than SiLU"),
            (bool(config.get("attention_bias")), "attention biases"),
            (bool(config.get("mlp_bias")), "feed-forward biases"),
            (config.get("rope_scaling") is not None, "scaled rotary positions"),
            (bool(config.get("use_sliding_window")), "sliding-window attention"),
        ]
        if self.arch == "smollm3":
            no_rope = config.get("no_rope_layers")
            expected = [int((i + 1) % SMOLLM3_NO_ROPE_INTERVAL != 0) for i in range(self.layers)]
            unsupported.append((no_rope is not None and list(no_rope) != expected,
                                "layers without rotary positions other than every fourth"))
        for refused, what in unsupported:
            if refused:
                raise ConversionError(f"{path} asks for {what}, which this converter does "
                                      "not convert.")

    def expected_tensors(self):
        """Each tensor of the checkpoint by its name: its GGUF name and shape (rows first)."""
        h, kv = self.hidden, self.kv_heads * self.head_dim
        names = {"model.embed_tokens.weight": ("token_embd.weight", (self.vocab, h)),
                 "model.norm.weight": ("output_norm.weight", (h,))}
        if not self.tied:
            names["lm_head.weight"] = ("output.weight", (self.vocab, h))
        for i in range(self.layers):
            hf, gg = f"model.layers.{i}.", f"blk.{i}."
            names.update({
                hf + "input_layernorm.weight": (gg + "attn_norm.weight", (h,)),
                hf + "self_attn.q_proj.weight": (gg + "attn_q.weight", (h, h)),
                hf + "self_attn.k_proj.weight": (gg + "attn_k.weight", (kv, h)),
                hf + "self_attn.v_proj.weight": (gg + "attn_v.weight", (kv, h)),
                hf + "self_attn.o_proj.weight": (gg + "attn_output.weight", (h, h)),
                hf + "post_attention_layernorm.weight": (gg + "ffn_norm.weight", (h,)),
                hf + "mlp.gate_proj.weight": (gg + "ffn_gate.weight", (self.ff, h)),
                hf + "mlp.up_proj.weight": (gg + "ffn_up.weight", (self.ff, h)),
                hf + "mlp.down_proj.weight": (gg + "ffn_down.weight", (h, self.ff)),
            })
        return names


def rope_permuted(weights, heads):
    """A query or key projection's rows reordered from the checkpoint's rotate-half layout
    (each head's first half of dimensions, then its second) to llama.cpp's, which pairs
    neighbouring rows."""
    rows = weights.shape[0]
    return (weights.reshape(heads, 2, rows // heads // 2, *weights.shape[1:])
            .swapaxes(1, 2).reshape(weights.shape))


# ---- the weights ----------------------------------------------------------------------------

class Weights:
    """Every tensor of the checkpoint's safetensors files, found by name and read one at a time;
    the headers are read and checked before anything else."""

    def __init__(self, paths):
        self.where = {}
        for path in paths:
            with open(path, "rb") as f:
                start, entries = common.safetensors_entries(f, path)
            for name, kind, shape, begin, end in entries:
                if name in self.where:
                    raise ConversionError(f"{path} holds {name}, which "
                                          f"{self.where[name][0]} holds too.")
                self.where[name] = (path, kind, tuple(shape), start + begin, end - begin)

    def read(self, name):
        """The tensor as published (bf16 as raw 16-bit words, with its kind), checked for
        values that are not finite numbers."""
        path, kind, shape, offset, length = self.where[name]
        if kind not in ("BF16", "F16", "F32"):
            raise ConversionError(f"{path}: the tensor {name} is of type {kind}, not a float.")
        raw = np.empty(length, dtype=np.uint8)
        with open(path, "rb") as f:
            f.seek(offset)
            if f.readinto(memoryview(raw)) != length:
                raise ConversionError(f"{path} ends inside the tensor {name}.")
        stored = {"BF16": "<u2", "F16": "<f2", "F32": "<f4"}[kind]
        array = raw.view(stored).reshape(shape)
        if not np.isfinite(as_float32(array, kind)).all():
            raise ConversionError(f"{path}: the tensor {name} holds values that are not finite "
                                  "numbers (NaN or infinity).")
        return array, kind


def as_float32(array, kind):
    if kind == "BF16":
        # bf16 is the upper half of a float32's bits.
        return (array.astype(np.uint32) << 16).view(np.float32)
    return array.astype(np.float32)


# ---- the tokenizer --------------------------------------------------------------------------

# The pre-tokenizers llama.cpp names, recognised by what tokenizer.json holds: SmolLM2's (each
# digit apart, then GPT-2's byte-level split) and Llama 3's split, which SmolLM3 uses.
LLAMA3_SPLIT = ("(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?"
                "[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+")


def pre_tokenizer(tokenizer, path):
    pre = tokenizer.get("pre_tokenizer") or {}
    steps = pre.get("pretokenizers", []) if pre.get("type") == "Sequence" else [pre]
    kinds = [step.get("type") for step in steps]
    if kinds == ["Digits", "ByteLevel"] and steps[0].get("individual_digits") \
            and steps[1].get("use_regex", True) and not steps[1].get("add_prefix_space"):
        return "smollm"
    if kinds == ["Split", "ByteLevel"] and steps[0].get("pattern", {}).get("Regex") == \
            LLAMA3_SPLIT and not steps[1].get("use_regex", True):
        return "llama-bpe"
    raise ConversionError(f"{path} splits text in a way this converter does not convert "
                          f"({' then '.join(map(str, kinds)) or 'no pre-tokenizer'}).")


def looks_special(token):
    return token.startswith("<|") and token.endswith("|>")


class Vocabulary:
    def __init__(self, tokenizer, tokenizer_config, config, vocab_size, path):
        model = tokenizer.get("model") or {}
        if model.get("type") != "BPE" or model.get("byte_fallback"):
            raise ConversionError(f"{path} is not a byte-level BPE tokenizer, which is the "
                                  "only kind this converter converts.")
        if tokenizer.get("normalizer") is not None:
            raise ConversionError(f"{path} normalizes text before it splits it, which this "
                                  "converter does not convert.")
        self.pre = pre_tokenizer(tokenizer, path)
        vocab = model.get("vocab")
        merges = model.get("merges")
        if not isinstance(vocab, dict) or not isinstance(merges, list):
            raise ConversionError(f"{path} has no vocabulary or no merges.")
        by_id = {}
        for text, i in vocab.items():
            by_id[i] = (text, NORMAL)
        for added in tokenizer.get("added_tokens", []):
            text, i = added.get("content"), added.get("id")
            kind = CONTROL if added.get("special") or looks_special(text) else USER_DEFINED
            by_id[i] = (text, kind)
        if any(not isinstance(i, int) or not 0 <= i < vocab_size for i in by_id):
            raise ConversionError(f"{path} has a token outside the model's {vocab_size} "
                                  "embeddings.")
        self.tokens, self.types = [], []
        for i in range(vocab_size):
            text, kind = by_id.get(i, (f"[PAD{i}]", UNUSED))
            self.tokens.append(text)
            self.types.append(kind)
        self.merges = [m if isinstance(m, str) else " ".join(m) for m in merges]
        ids = {text: i for i, text in enumerate(self.tokens)}

        def special(key, config_key):
            value = tokenizer_config.get(key)
            if isinstance(value, dict):
                value = value.get("content")
            if isinstance(value, str):
                if value not in ids:
                    raise ConversionError(f"{path} has no token {value}, its {key}.")
                return ids[value]
            number = config.get(config_key)
            return number if isinstance(number, int) and 0 <= number < vocab_size else None

        self.bos = special("bos_token", "bos_token_id")
        self.eos = special("eos_token", "eos_token_id")
        self.pad = special("pad_token", "pad_token_id")
        self.unk = special("unk_token", "unk_token_id")
        if self.eos is None:
            raise ConversionError(f"{path} names no end-of-text token.")
        # Whether text is encoded with a token in front: the tokenizer's own post-processor,
        # or its configuration's word.
        post = tokenizer.get("post_processor") or {}
        single = post.get("single", []) if post.get("type") == "TemplateProcessing" else []
        leads = bool(single) and "SpecialToken" in single[0]
        self.add_bos = bool(tokenizer_config.get("add_bos_token", leads))
        self.add_eos = bool(tokenizer_config.get("add_eos_token", False))


def chat_template(checkpoint_dir, tokenizer_config, template_file, thinks):
    if template_file:
        path = common.checkpoint_file(checkpoint_dir, "chat_template.jinja")
        try:
            template = path.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as error:
            raise ConversionError(f"Cannot read {path}: {error}.") from None
    else:
        path = Path(checkpoint_dir) / "tokenizer_config.json"
        template = tokenizer_config.get("chat_template")
        if not isinstance(template, str):
            raise ConversionError(f"{path} has no chat template.")
    if thinks:
        if template.count(THINKING_DEFAULT) != 1:
            raise ConversionError(f"{path} does not switch its thinking aloud as this "
                                  "converter expects, so it cannot be stored with thinking "
                                  "off.")
        template = template.replace(THINKING_DEFAULT, NO_THINKING_DEFAULT)
    return template


# ---- writing --------------------------------------------------------------------------------

def write_unquantized(checkpoint_dir, out_path, progress, name, shards=1, template_file=False,
                      thinks=False):
    """The checkpoint as a GGUF file of its published weights (bf16 as published; norms as
    float32); returns the architecture."""
    import gguf

    config_path = common.checkpoint_file(checkpoint_dir, "config.json")
    shape = Shape(common.read_json(config_path), config_path)
    tokenizer_path = common.checkpoint_file(checkpoint_dir, "tokenizer.json")
    tokenizer_config = common.read_json(
        common.checkpoint_file(checkpoint_dir, "tokenizer_config.json"))
    vocabulary = Vocabulary(common.read_json(tokenizer_path), tokenizer_config,
                            common.read_json(config_path), shape.vocab, tokenizer_path)
    template = chat_template(checkpoint_dir, tokenizer_config, template_file, thinks)
    weights_names = [n for n in files(name, "", shards) if n.endswith(".safetensors")]
    weights = Weights([common.checkpoint_file(checkpoint_dir, n) for n in weights_names])

    expected = shape.expected_tensors()
    for hf, (_, dims) in expected.items():
        if hf not in weights.where:
            raise ConversionError(f"The checkpoint in {checkpoint_dir} has no {hf}.")
        if weights.where[hf][2] != dims:
            raise ConversionError(f"{weights.where[hf][0]}: {hf} has the shape "
                                  f"{list(weights.where[hf][2])}, not the {list(dims)} "
                                  "config.json gives.")
    extra = sorted(set(weights.where) - set(expected))
    if extra:
        raise ConversionError(f"{weights.where[extra[0]][0]} holds {extra[0]}, which this "
                              "converter does not know where to put.")

    writer = gguf.GGUFWriter(out_path, shape.arch)
    arch = shape.arch
    writer.add_name(name)
    writer.add_block_count(shape.layers)
    writer.add_context_length(shape.context)
    writer.add_embedding_length(shape.hidden)
    writer.add_feed_forward_length(shape.ff)
    writer.add_head_count(shape.heads)
    writer.add_head_count_kv(shape.kv_heads)
    writer.add_rope_freq_base(float(shape.rope_theta))
    writer.add_layer_norm_rms_eps(float(shape.eps))
    writer.add_rope_dimension_count(shape.head_dim)
    writer.add_vocab_size(shape.vocab)
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_BF16)
    writer.add_tokenizer_model("gpt2")
    writer.add_tokenizer_pre(vocabulary.pre)
    writer.add_token_list(vocabulary.tokens)
    writer.add_token_types(vocabulary.types)
    writer.add_token_merges(vocabulary.merges)
    for key, value in (("bos", vocabulary.bos), ("eos", vocabulary.eos),
                       ("pad", vocabulary.pad), ("unk", vocabulary.unk)):
        if value is not None:
            writer.add_uint32(f"tokenizer.ggml.{key}_token_id", value)
    writer.add_add_bos_token(vocabulary.add_bos)
    writer.add_add_eos_token(vocabulary.add_eos)
    writer.add_chat_template(template)

    # Every tensor's place is written before the first tensor's bytes: each is read, reordered
    # and written in turn, in the checkpoint's order.
    order = sorted(expected, key=lambda n: (str(weights.where[n][0]), weights.where[n][3]))
    for hf in order:
        gg, dims = expected[hf]
        if len(dims) == 1:
            writer.add_tensor_info(gg, dims, np.dtype(np.float32), 4 * dims[0])
        else:
            kind = weights.where[hf][1]
            size = 2 if kind in ("BF16", "F16") else 4
            raw = {"BF16": gguf.GGMLQuantizationType.BF16, "F16": gguf.GGMLQuantizationType.F16,
                   "F32": gguf.GGMLQuantizationType.F32}[kind]
            writer.add_tensor_info(gg, dims, np.dtype(np.uint16 if size == 2 else np.float32),
                                   size * dims[0] * dims[1], raw_dtype=raw)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_ti_data_to_file()
    total = sum(weights.where[n][4] for n in order) or 1
    done = 0
    for hf in order:
        array, kind = weights.read(hf)
        if array.ndim == 1:
            array = as_float32(array, kind)
        elif hf.endswith("q_proj.weight"):
            array = rope_permuted(array, shape.heads)
        elif hf.endswith("k_proj.weight"):
            array = rope_permuted(array, shape.kv_heads)
        writer.write_tensor_data(np.ascontiguousarray(array))
        del array
        done += weights.where[hf][4]
        progress(0.6 * done / total, f"writing {expected[hf][0]}")
    writer.close()
    return arch, shape


def quantize(source, destination, precision, progress, expected_bytes):
    """llama.cpp's own quantizer, through llama-cpp-python's binding; the file's growth is the
    progress."""
    import llama_cpp

    params = llama_cpp.llama_model_quantize_default_params()
    params.ftype = FILE_TYPES[precision][0]
    finished = threading.Event()

    def watch():
        while not finished.wait(1.0):
            try:
                written = os.path.getsize(destination)
            except OSError:
                written = 0
            progress(0.6 + 0.35 * min(1.0, written / expected_bytes), f"quantizing to {precision}")

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        # The quantizer speaks on standard error; the converter's own sentence is its last line.
        status = llama_cpp.llama_model_quantize(str(source).encode(), str(destination).encode(),
                                                params)
    finally:
        finished.set()
        watcher.join()
    if status != 0:
        room = os.statvfs(os.path.dirname(destination))
        if room.f_bavail * room.f_frsize < common.FULL_DISK_BYTES:
            raise OSError(28, os.strerror(28), str(destination))
        raise ConversionError(f"llama.cpp's quantizer could not make {destination} "
                              f"({precision}).")


def convert(checkpoint_dir, out_dir, progress, name, repository, shards=1, template_file=False,
            thinks=False, precision=DEFAULT_PRECISION):
    if precision not in PRECISIONS:
        raise ConversionError(f"There is no {precision} set of {name}; the precisions are "
                              f"{', '.join(PRECISIONS)}.")
    try:
        import gguf
        import llama_cpp
    except ImportError as missing:
        raise ConversionError(f"The language model engine's Python ({sys.executable}) has no "
                              f"{missing.name}; scripts/install-deps sets it up.") from None
    gguf_name = model_file(name, precision)
    with common.SetWriter(out_dir, [gguf_name, MANIFEST]) as work:
        unquantized = work / f"{name}-BF16.gguf"
        progress(0.0, "reading the checkpoint")
        arch, shape = write_unquantized(checkpoint_dir, unquantized, progress, name, shards,
                                        template_file, thinks)
        final = work / gguf_name
        expected = os.path.getsize(unquantized) * FILE_TYPES[precision][1] / 16
        quantize(unquantized, final, precision, progress, expected)
        unquantized.unlink()
        progress(0.95, "checking what was made")
        with open(final, "rb") as f:
            if f.read(4) != b"GGUF":
                raise ConversionError(f"llama.cpp's quantizer wrote {final}, which is no GGUF "
                                      "file.")
        made_from = {}
        for source in files(name, repository, shards, template_file):
            path = common.checkpoint_file(checkpoint_dir, source)
            made_from[source] = {"size": os.path.getsize(path), "sha256": common.sha256_of(path)}
        manifest = {
            "format": "gguf",
            "model": gguf_name,
            "repository": repository,
            "precision": precision,
            "architecture": arch,
            "contextLength": shape.context,
            "thinking": "off unless asked" if thinks else "none",
            "files": {gguf_name: {"size": os.path.getsize(final),
                                  "sha256": common.sha256_of(final)}},
            "madeFrom": {"repository": repository, "files": made_from,
                         "gguf": getattr(gguf, "__version__", None) or _version("gguf"),
                         "llama-cpp-python": llama_cpp.__version__},
        }
        # The manifest is what marks the set as whole, so it is written last.
        common.write_json(work / MANIFEST, manifest)
        progress(1.0, "done")


def _version(package):
    try:
        from importlib.metadata import version
        return version(package)
    except Exception:  # noqa: BLE001 (a version is only recorded, never needed)
        return "unknown"
