#!/usr/bin/env python3
"""Whether converting one checkpoint twice gives the same tensors, bit for bit.

    convert_twice.py CLI OUT [--repo nvidia/parakeet-tdt-0.6b-v3] [--precision int8|float32]

Runs `CLI convert REPO --models OUT/first` and then into OUT/second (the checkpoint from the
user's cache, as `make test`'s set-up keeps it: run that first, or let the tool fetch it), then
compares the two sets file by file. A module archive (model.pt) is a zip of pickled structure
and one record per tensor storage: every record is compared byte for byte, and a storage that
differs is named by the tensors of the module's state that live in it, with the largest
difference read as float32. Other files (manifests, vocabularies) are compared whole, all
but the set's stamp, which records the times of the files it was made from. Prints
one line per difference and a summary; exits 1 when anything differs. Each conversion takes
half a minute to a minute, too long for a test unit of `make test`.
"""
import argparse
import os
import subprocess
import sys
import time
import zipfile
from pathlib import Path


def convert(cli, repo, precision, models):
    command = [cli, "convert", repo, "--models", str(models), "--keep-checkpoint"]
    if precision:
        command += ["--precision", precision]
    environment = dict(os.environ)
    environment.setdefault("REGISTRY_URL",
                           os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/"))
    started = time.monotonic()
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    if done.returncode != 0:
        said = done.stderr.strip().splitlines()
        sys.exit(f"{' '.join(command)} failed: {said[-1] if said else done.returncode}")
    return time.monotonic() - started


def records(archive):
    with zipfile.ZipFile(archive) as z:
        # The archive's folder is named after the file it was saved as; the records under it
        # are what the module holds.
        return {name.split("/", 1)[1]: z.read(name) for name in z.namelist() if "/" in name}


def largest_float_difference(a, b):
    import numpy
    if len(a) != len(b) or len(a) % 4:
        return None
    x = numpy.frombuffer(a, dtype=numpy.float32).astype(numpy.float64)
    y = numpy.frombuffer(b, dtype=numpy.float32).astype(numpy.float64)
    return float(numpy.max(numpy.abs(x - y)))


def name_of_record(archive, record):
    """The state tensors whose bytes are the record's (found by content)."""
    import torch
    wanted = records(archive)[record]
    module = torch.jit.load(str(archive), map_location="cpu")
    found = []
    for name, tensor in module.state_dict().items():
        data = tensor.int_repr() if tensor.is_quantized else tensor
        if data.contiguous().numpy().tobytes() == wanted:
            found.append(name)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("out", type=Path)
    parser.add_argument("--repo", default="nvidia/parakeet-tdt-0.6b-v3")
    parser.add_argument("--precision", choices=("int8", "float32"))
    args = parser.parse_args()
    first, second = args.out / "first", args.out / "second"
    seconds = [convert(args.cli, args.repo, args.precision, m) for m in (first, second)]
    set_name = args.repo.split("/", 1)[1]
    a_root, b_root = first / set_name, second / set_name
    files = sorted(p.relative_to(a_root) for p in a_root.rglob("*") if p.is_file())
    other = sorted(p.relative_to(b_root) for p in b_root.rglob("*") if p.is_file())
    differences = 0
    if files != other:
        print(f"the sets hold other files: {sorted(set(files) ^ set(other))}")
        differences += 1
    tensors = 0
    for relative in files:
        a, b = a_root / relative, b_root / relative
        if not b.is_file():
            continue
        if relative.name == ".murmeltide-converted.json":
            continue  # the times of the files it was made from, which a second run gives anew
        if relative.name != "model.pt":
            if a.read_bytes() != b.read_bytes():
                print(f"{relative}: differs")
                differences += 1
            continue
        ra, rb = records(a), records(b)
        for record in sorted(set(ra) | set(rb)):
            tensors += record.startswith("data/")
            if ra.get(record) == rb.get(record):
                continue
            differences += 1
            if record.startswith("data/") and record in ra and record in rb:
                largest = largest_float_difference(ra[record], rb[record])
                names = name_of_record(a, record)
                print(f"{relative} {record} ({len(ra[record])} bytes, "
                      f"{', '.join(names) or 'no state tensor'}): differs"
                      + (f", by up to {largest:.3g} as float32" if largest is not None else ""))
            else:
                print(f"{relative} {record}: differs")
    print(f"{args.repo} ({args.precision or 'compact'}): converted in "
          f"{seconds[0]:.0f} s and {seconds[1]:.0f} s; {len(files)} files, {tensors} tensor "
          f"storages; {differences} differences")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
