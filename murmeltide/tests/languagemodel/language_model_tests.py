"""The language model's set made as a user makes it, from the publisher's real checkpoint:

    language_model_tests.py CONVERT_DIR MURMELTIDE_CLI WORK PART

Run by the engine's Python (numpy, gguf, llama-cpp-python). PART is one of:

  setup       `murmeltide-cli convert HuggingFaceTB/SmolLM2-135M-Instruct --precision q8_0`
              (and the default q4_k_m) into WORK/Models; the checkpoint is fetched once per
              machine into the user's checkpoint cache and kept there
  agreement   the GGUF files, run by llama.cpp, against a numpy forward pass of the checkpoint's
              own weights on a short prompt: the unquantized file all but exactly, q8_0 closely
  tokenizer   llama.cpp's tokens of texts with names, numbers and punctuation against a
              byte-level BPE of tokenizer.json itself; the chat template's special tokens
  refusals    an unknown precision, a damaged and a missing checkpoint file, an architecture
              this converter does not convert, and damaged sets refused by check-set

Exit 0 when every check holds, 77 (skipped) when the engine's Python lacks its packages.
"""

import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import numpy as np
    import llama_cpp
except ImportError as missing:
    print(f"skipped: {sys.executable} has no {missing.name} (the language model engine's "
          "Python)", file=sys.stderr)
    sys.exit(77)

REPO = "HuggingFaceTB/SmolLM2-135M-Instruct"
NAME = "SmolLM2-135M-Instruct"

CONVERT_DIR, CLI, WORK, PART = sys.argv[1], sys.argv[2], Path(sys.argv[3]), sys.argv[4]
sys.path.insert(0, CONVERT_DIR)
import language_model  # noqa: E402

# The engine keeps its CPU libraries (one per instruction set, chosen at run time) where llama.cpp
# does not look on its own; the server's own loader registers the one this processor runs best.
_server = importlib.machinery.SourceFileLoader(
    "language_model_server",
    os.path.join(CONVERT_DIR, "..", "..", "scripts", "language-model-server")).load_module()
_server.load_cpu_backend(Path(llama_cpp.__file__).parent / "lib", None)

MODELS = WORK / "Models"
SET = MODELS / "smollm2-135m-instruct"


def cache_home():
    xdg = os.environ.get("MURMELTIDE_USER_CACHE_HOME") or os.environ.get("XDG_CACHE_HOME")
    return Path(xdg) if xdg and os.path.isabs(xdg) else Path.home() / ".cache"


CHECKPOINT = cache_home() / "murmeltide" / "checkpoints" / REPO


def tool(*args, env=None):
    run_env = dict(os.environ, XDG_CACHE_HOME=str(cache_home()),
                   MURMELTIDE_LANGUAGE_MODEL_PYTHON=sys.executable,
                   MURMELTIDE_CONVERTER=os.path.join(CONVERT_DIR, "convert.py"))
    run_env.update(env or {})
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=run_env,
                          timeout=600)


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


# ---- setup ----------------------------------------------------------------------------------

def public_hub():
    return os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")


def setup():
    # The public hub in place of the closed port the tests run with: a fresh machine has no
    # checkpoint in the user's cache yet (the fetch keeps it there for the next build).
    hub = {"REGISTRY_URL": public_hub()}
    for precision in ("q8_0", None):
        args = ["convert", REPO, "--models", str(MODELS), "--keep-checkpoint"]
        if precision:
            args += ["--precision", precision]
        done = tool(*args, env=hub)
        if done.returncode != 0:
            print(done.stderr.strip().splitlines()[-1] if done.stderr.strip() else
                  "the conversion failed", file=sys.stderr)
            sys.exit(1)
        folder = SET / (precision or "q4_k_m")
        check(done.stdout.strip() == str(folder), f"the tool names {folder}: {done.stdout!r}")
        check(tool("check-set", str(folder)).returncode == 0, f"{folder} passes its check")


# ---- a forward pass of the checkpoint itself ------------------------------------------------

def checkpoint_tensors():
    weights = language_model.Weights([CHECKPOINT / "model.safetensors"])
    return {name: language_model.as_float32(*weights.read(name)) for name in weights.where}


def reference_logits(tokens):
    """The published network in plain numpy, in the checkpoint's own rotate-half layout."""
    config = json.loads((CHECKPOINT / "config.json").read_text())
    w = checkpoint_tensors()
    heads, kv_heads = config["num_attention_heads"], config["num_key_value_heads"]
    hidden = config["hidden_size"]
    dim = hidden // heads
    eps, theta = config["rms_norm_eps"], config["rope_theta"]

    def norm(x, weight):
        return x / np.sqrt((x * x).mean(-1, keepdims=True) + eps) * weight

    n = len(tokens)
    inv = 1.0 / theta ** (np.arange(0, dim, 2) / dim)
    angles = np.outer(np.arange(n), inv)
    cos = np.cos(np.concatenate([angles, angles], -1))
    sin = np.sin(np.concatenate([angles, angles], -1))

    def rope(x):  # x: (heads, n, dim)
        half = dim // 2
        rotated = np.concatenate([-x[..., half:], x[..., :half]], -1)
        return x * cos + rotated * sin

    x = w["model.embed_tokens.weight"][tokens].astype(np.float64)
    mask = np.triu(np.full((n, n), -np.inf), 1)
    for i in range(config["num_hidden_layers"]):
        p = f"model.layers.{i}."
        h = norm(x, w[p + "input_layernorm.weight"])
        q = (h @ w[p + "self_attn.q_proj.weight"].T).reshape(n, heads, dim).transpose(1, 0, 2)
        k = (h @ w[p + "self_attn.k_proj.weight"].T).reshape(n, kv_heads, dim).transpose(1, 0, 2)
        v = (h @ w[p + "self_attn.v_proj.weight"].T).reshape(n, kv_heads, dim).transpose(1, 0, 2)
        q, k = rope(q), rope(k)
        k = np.repeat(k, heads // kv_heads, 0)
        v = np.repeat(v, heads // kv_heads, 0)
        scores = q @ k.transpose(0, 2, 1) / np.sqrt(dim) + mask
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        attended = (scores @ v).transpose(1, 0, 2).reshape(n, hidden)
        x = x + attended @ w[p + "self_attn.o_proj.weight"].T
        h = norm(x, w[p + "post_attention_layernorm.weight"])
        gate = h @ w[p + "mlp.gate_proj.weight"].T
        x = x + ((gate / (1 + np.exp(-gate))) * (h @ w[p + "mlp.up_proj.weight"].T)) \
            @ w[p + "mlp.down_proj.weight"].T
    x = norm(x, w["model.norm.weight"])
    return x @ w["model.embed_tokens.weight"].T


def engine_logits(path, tokens):
    model = llama_cpp.Llama(str(path), n_ctx=64, n_threads=2, logits_all=True, verbose=False)
    model.eval(tokens)
    logits = np.array(model.scores[:len(tokens)], dtype=np.float64)
    model.close()
    return logits


def agreement():
    text = "The meeting with Anna moved to Thursday at 3 pm because"
    model = llama_cpp.Llama(str(SET / "q8_0" / f"{NAME}-Q8_0.gguf"), vocab_only=True,
                            verbose=False)
    tokens = model.tokenize(text.encode(), add_bos=False, special=False)
    model.close()
    reference = reference_logits(tokens)
    with tempfile.TemporaryDirectory() as scratch:
        unquantized = Path(scratch) / "unquantized.gguf"
        language_model.write_unquantized(CHECKPOINT, unquantized, lambda *_: None, NAME)
        made = {"bf16": engine_logits(unquantized, tokens)}
    made["q8_0"] = engine_logits(SET / "q8_0" / f"{NAME}-Q8_0.gguf", tokens)
    made["q4_k_m"] = engine_logits(SET / "q4_k_m" / f"{NAME}-Q4_K_M.gguf", tokens)
    # The root mean square of the difference, against the logits' own spread; the same best
    # next token where the reference is sure of it.
    spread = reference.std()
    sure = np.sort(reference, -1)[:, -1] - np.sort(reference, -1)[:, -2] > 1.0
    limits = {"bf16": 0.02, "q8_0": 0.05, "q4_k_m": 0.35}
    for precision, logits in made.items():
        error = np.sqrt(((logits - reference) ** 2).mean()) / spread
        same = (logits.argmax(-1) == reference.argmax(-1))[sure].mean()
        print(f"{precision}: relative error {error:.4f}, same best token {same:.2f} of "
              f"{sure.sum()} sure positions")
        check(error < limits[precision], f"{precision} logits within {limits[precision]} of "
                                         f"the checkpoint's (relative error {error:.4f})")
        if precision != "q4_k_m":
            check(same == 1.0, f"{precision} picks the checkpoint's best token where it is sure")


# ---- the tokenizer --------------------------------------------------------------------------

def byte_alphabet():
    """GPT-2's printable stand-in for each byte."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) \
        + list(range(ord("®"), ord("ÿ") + 1))
    codes, extra = printable[:], 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            codes.append(256 + extra)
            extra += 1
    return {b: chr(c) for b, c in zip(printable, codes)}


CONTRACTIONS = ("'s", "'t", "'re", "'ve", "'m", "'ll", "'d")


def pieces(text):
    """SmolLM2's pre-tokenizer: each digit alone, then GPT-2's split of what lies between
    (contractions, an optional space with letters, with other symbols, and whitespace)."""
    runs, run = [], ""
    for c in text:
        if c.isnumeric():
            runs += [run, c] if run else [c]
            run = ""
        else:
            run += c
    runs += [run] if run else []
    letter = str.isalpha
    symbol = lambda c: not (c.isspace() or c.isalpha() or c.isnumeric())
    out = []
    for s in runs:
        if s.isnumeric():
            out.append(s)
            continue
        i, n = 0, len(s)
        while i < n:
            contraction = next((c for c in CONTRACTIONS if s.startswith(c, i)), None)
            if contraction:
                j = i + len(contraction)
            elif any(kind(s[i]) or (s[i] == " " and i + 1 < n and kind(s[i + 1]))
                     for kind in (letter, symbol)):
                kind = letter if letter(s[i]) or (s[i] == " " and letter(s[i + 1])) else symbol
                j = i + 1 if s[i] == " " else i
                while j < n and kind(s[j]):
                    j += 1
            else:
                j = i
                while j < n and s[j].isspace():
                    j += 1
                # Whitespace before a word leaves its last character to it.
                if j < n and j - i > 1:
                    j -= 1
            out.append(s[i:j])
            i = j
    return out


def bpe_tokens(text, tokenizer):
    vocab = tokenizer["model"]["vocab"]
    ranks = {tuple(m.split(" ") if isinstance(m, str) else m): r
             for r, m in enumerate(tokenizer["model"]["merges"])}
    alphabet = byte_alphabet()
    ids = []
    for piece in pieces(text):
        parts = [alphabet[b] for b in piece.encode("utf-8")]
        while len(parts) > 1:
            pairs = [(ranks.get((a, b), 1 << 30), k) for k, (a, b) in
                     enumerate(zip(parts, parts[1:]))]
            rank, k = min(pairs)
            if rank == 1 << 30:
                break
            parts[k:k + 2] = [parts[k] + parts[k + 1]]
        ids += [vocab[p] for p in parts]
    return ids


def tokenizer_part():
    tokenizer = json.loads((CHECKPOINT / "tokenizer.json").read_text())
    model = llama_cpp.Llama(str(SET / "q4_k_m" / f"{NAME}-Q4_K_M.gguf"), vocab_only=True,
                            verbose=False)
    texts = [
        "Dr. Amélie O'Connor met Søren Kierkegaard-Jensen in Zürich.",
        "It's 10:45 on 2024-05-17; the budget is $3,250.75 (up 12%).",
        "Call +1 (555) 010-9999, ext. 42! Isn't that odd?",
        "  Two spaces, a tab\tand\nnew lines — then “quotes” and … ellipses.",
        "We'll ship v2.3.1 to Zoë & François by Q3 — they're ready.",
    ]
    for text in texts:
        engine = model.tokenize(text.encode(), add_bos=False, special=False)
        reference = bpe_tokens(text, tokenizer)
        check(engine == reference, f"the tokens of {text!r}: {engine} against tokenizer.json's "
                                   f"{reference}")
        check(model.detokenize(engine).decode() == text, f"{text!r} reads back as it was")
    # The chat template's markers are one token each, as the tokenizer's added tokens say.
    added = {t["content"]: t["id"] for t in tokenizer["added_tokens"]}
    marked = model.tokenize(b"<|im_start|>user\nHi<|im_end|>", add_bos=False, special=True)
    check(marked[0] == added["<|im_start|>"] and marked[-1] == added["<|im_end|>"],
          f"the chat markers are single tokens: {marked}")
    check(model.token_eos() == added["<|im_end|>"], "the end of a reply is <|im_end|>")
    model.close()


# ---- refusals -------------------------------------------------------------------------------

def refused(done, *words):
    said = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""
    ok = done.returncode == 2 and all(w in said for w in words)
    return ok, said


def refusals():
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        models = scratch / "Models"
        # An unknown precision is said before anything is fetched: the hub named here answers
        # nothing.
        done = tool("convert", REPO, "--models", str(models), "--precision", "q5_k",
                    env={"REGISTRY_URL": "http://127.0.0.1:9"})
        ok, said = refused(done, "q5_k", "q4_k_m", "q8_0")
        check(ok, f"an unknown precision is refused: {said!r}")
        check(not models.exists(), "an unknown precision leaves no folder")

        def from_copy(change):
            copy = scratch / "checkpoint"
            shutil.rmtree(copy, ignore_errors=True)
            copy.mkdir()
            for f in language_model.files(NAME, REPO):
                os.link(CHECKPOINT / f, copy / f) if f == "model.safetensors" else \
                    shutil.copy(CHECKPOINT / f, copy / f)
            change(copy)
            return tool("convert", REPO, "--models", str(models), "--from", str(copy),
                        "--precision", "q8_0")

        def truncated(copy):
            weights = copy / "model.safetensors"
            weights.unlink()  # the link to the cache's file, not the file
            with open(CHECKPOINT / "model.safetensors", "rb") as f, open(weights, "wb") as out:
                out.write(f.read(50_000_000))

        def architecture(copy):
            config = json.loads((copy / "config.json").read_text())
            config["architectures"] = ["MistralForCausalLM"]
            (copy / "config.json").write_text(json.dumps(config))

        cases = [
            ("a truncated weights file", truncated, ("model.safetensors", "outside the file")),
            ("a missing tokenizer", lambda copy: (copy / "tokenizer.json").unlink(),
             ("has no tokenizer.json",)),
            ("an architecture not converted", architecture,
             ("MistralForCausalLM", "does not convert")),
        ]
        for what, change, words in cases:
            done = from_copy(change)
            ok, said = refused(done, *words)
            check(ok, f"{what} is refused in one sentence: {said!r}")
            check(not (models / "smollm2-135m-instruct" / "q8_0").exists(),
                  f"{what} writes no set")
            leftovers = list((models / "smollm2-135m-instruct").glob("*")) \
                if (models / "smollm2-135m-instruct").exists() else []
            check(not leftovers, f"{what} leaves no work behind: {leftovers}")
        check(os.path.getsize(CHECKPOINT / "model.safetensors") > 50_000_000,
              "the cache's checkpoint is untouched")

        # Damaged sets: each is refused by the loader's check, naming what and how to remake.
        made = SET / "q8_0"
        good = tool("check-set", str(made))
        check(good.returncode == 0 and good.stdout.strip() == str(made / f"{NAME}-Q8_0.gguf"),
              f"the made set passes: {good.stderr.strip()!r}")

        def damaged_copy(change):
            copy = scratch / "smollm2-135m-instruct" / "q8_0"
            shutil.rmtree(copy.parent, ignore_errors=True)
            shutil.copytree(made, copy)
            change(copy / f"{NAME}-Q8_0.gguf", copy)
            return tool("check-set", str(copy))

        def flip(at):
            def change(model, _):
                with open(model, "r+b") as f:
                    f.seek(at)
                    byte = f.read(1)
                    f.seek(at)
                    f.write(bytes([byte[0] ^ 0xFF]))
            return change

        size = os.path.getsize(made / f"{NAME}-Q8_0.gguf")
        damages = [
            ("a changed byte", flip(size // 2), ("sha256 differs",)),
            ("a changed magic", flip(0), ("not a GGUF file",)),
            ("a shorter model", lambda model, _: os.truncate(model, size - 1),
             (f"{size - 1} bytes",)),
            ("no manifest", lambda _, folder: (folder / "manifest.json").unlink(),
             ("no manifest.json",)),
            ("no model", lambda model, _: model.unlink(), ("is missing",)),
        ]
        for what, change, words in damages:
            done = damaged_copy(change)
            ok, said = refused(done, "is damaged", "murmeltide-cli convert " + REPO,
                               "--precision q8_0", *words)
            check(ok, f"a set with {what} is refused: {said!r}")


PARTS = {"setup": setup, "agreement": agreement, "tokenizer": tokenizer_part,
         "refusals": refusals}

if __name__ == "__main__":
    PARTS[PART]()
    if failures:
        sys.exit(1)
    print(f"{PART}: every check holds")
