#!/usr/bin/python3
"""Turns a model publisher's own checkpoint into the set this build loads.

    convert.py files REPO
        the checkpoint's files to fetch for REPO, one path relative to the repository a line
    convert.py convert REPO CHECKPOINT_DIR OUT_SET_DIR [--precision PRECISION]
        reads those files from CHECKPOINT_DIR and writes the whole set into OUT_SET_DIR, or
        nothing; prints `progress <fraction> <what>` lines, then `done <OUT_SET_DIR>`;
        PRECISION is one of the family's (Parakeet: int8, the default, or float32)

Exit 0 on success, 1 when a conversion fails (one sentence on stderr: what, and which file),
2 for a command or REPO it does not know.
"""

import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Each repository: the family's module (imported only when asked for, so that one family's
# needs never stop another's) and what the family needs to know of that repository.
FAMILIES = {
    "nvidia/parakeet-tdt-0.6b-v3": ("parakeet_tdt", {"joint": "JointDecisionv3.mlmodelc"}),
    "nvidia/parakeet-tdt-0.6b-v2": ("parakeet_tdt", {"joint": "JointDecision.mlmodelc"}),
    "nvidia/parakeet-tdt_ctc-110m": ("parakeet_tdt", {"joint": "JointDecision.mlmodelc",
                                                      "fused": True}),
    "nvidia/parakeet-ctc-0.6b": ("parakeet_ctc", {}),
    "silero-vad": ("silero_vad", {}),
    # The on-device language model: converted to GGUF and quantized by the engine's own
    # quantizer, so run by the engine's Python (numpy, gguf, llama-cpp-python), not torch's.
    # SmolLM3 thinks aloud unless told not to: its stored template is made to tell it not to.
    "HuggingFaceTB/SmolLM3-3B": ("language_model", {
        "name": "SmolLM3-3B", "repository": "HuggingFaceTB/SmolLM3-3B", "shards": 2,
        "template_file": True, "thinks": True}),
    "HuggingFaceTB/SmolLM2-1.7B-Instruct": ("language_model", {
        "name": "SmolLM2-1.7B-Instruct", "repository": "HuggingFaceTB/SmolLM2-1.7B-Instruct"}),
    "HuggingFaceTB/SmolLM2-360M-Instruct": ("language_model", {
        "name": "SmolLM2-360M-Instruct", "repository": "HuggingFaceTB/SmolLM2-360M-Instruct"}),
    "HuggingFaceTB/SmolLM2-135M-Instruct": ("language_model", {
        "name": "SmolLM2-135M-Instruct", "repository": "HuggingFaceTB/SmolLM2-135M-Instruct"}),
}

USAGE = ("usage: convert.py files REPO\n"
         "       convert.py convert REPO CHECKPOINT_DIR OUT_SET_DIR [--precision PRECISION]\n"
         f"REPO is one of: {', '.join(FAMILIES)}")


def family(repo):
    if repo not in FAMILIES:
        print(f"There is no converter for {repo}; known: {', '.join(FAMILIES)}.",
              file=sys.stderr)
        sys.exit(2)
    name, options = FAMILIES[repo]
    return importlib.import_module(name), options


def main(argv):
    if len(argv) == 2 and argv[0] == "files":
        module, options = family(argv[1])
        for path in module.files(**options):
            print(path)
        return 0
    precision = None
    if len(argv) == 6 and argv[0] == "convert" and argv[4] == "--precision":
        precision, argv = argv[5], argv[:4]
    if len(argv) == 4 and argv[0] == "convert":
        repo, checkpoint_dir, out_dir = argv[1:]
        module, options = family(repo)
        if precision is not None:
            known = getattr(module, "PRECISIONS", ())
            if precision not in known:
                print(f"{repo} has no {precision} set" +
                      (f"; its precisions are {', '.join(known)}." if known else
                       "; it is made at one precision only."), file=sys.stderr)
                return 2
            options = dict(options, precision=precision)
        common = importlib.import_module("common")
        try:
            module.convert(checkpoint_dir, out_dir, common.progress_printer(), **options)
        except common.ConversionError as error:
            print(str(error), file=sys.stderr)
            return 1
        except MemoryError:
            print(f"This computer ran out of memory converting {repo}.", file=sys.stderr)
            return 1
        except OSError as error:
            where = f" ({error.filename})" if error.filename else ""
            print(f"Converting {repo} failed: {error.strerror or error}{where}.",
                  file=sys.stderr)
            return 1
        except RuntimeError as error:
            first = str(error).strip().splitlines()[0] if str(error).strip() else "no reason"
            print(f"Converting {repo} failed in torch: {first}", file=sys.stderr)
            return 1
        print(f"done {os.path.abspath(out_dir)}", flush=True)
        return 0
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
