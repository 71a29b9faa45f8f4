#!/usr/bin/python3
"""The checkpoint converter as a process (murmeltide/convert/convert.py) on a generated
checkpoint in the publisher's layout, sized as the library reads it (hidden 1024, decoder 640,
blank 8192) but one layer deep with random weights; then murmeltide-cli loads and runs what it
wrote. And what must not happen: a damaged download half-read, a checkpoint that contradicts
itself converted (or costing gigabytes before it is refused), a set half-written or left behind
on a full disk, a dead conversion's folder kept for ever, a user's file replaced, a link written
through.

    converter_tests.py CONVERTER MURMELTIDE_CLI
"""

import copy
import json
import math
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import zipfile
from pathlib import Path

import torch

CONVERTER = Path(sys.argv.pop(1))
CLI = sys.argv.pop(1)
sys.path.insert(0, str(CONVERTER.parent))
import common  # noqa: E402
import parakeet_ctc  # noqa: E402
import parakeet_tdt  # noqa: E402
import silero_vad  # noqa: E402

REPO = "nvidia/parakeet-tdt-0.6b-v3"
SET_FILES = ["Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
             "Preprocessor.mlmodelc", "parakeet_vocab.json"]

CONFIG = {
    "architectures": ["ParakeetForTDT"], "blank_token_id": 8192, "decoder_hidden_size": 640,
    "durations": [0, 1, 2, 3, 4], "hidden_act": "relu", "num_decoder_layers": 2,
    "vocab_size": 8193,
    "encoder_config": {
        "attention_bias": False, "conv_kernel_size": 9, "convolution_bias": False,
        "hidden_act": "silu", "hidden_size": 1024, "intermediate_size": 256,
        "num_attention_heads": 8, "num_hidden_layers": 1, "num_mel_bins": 128,
        "scale_input": False, "subsampling_conv_channels": 8,
        "subsampling_conv_kernel_size": 3, "subsampling_conv_stride": 2,
        "subsampling_factor": 8},
}
PROCESSOR = {"feature_extractor": {
    "feature_size": 128, "hop_length": 160, "n_fft": 512, "preemphasis": 0.97,
    "sampling_rate": 16000, "win_length": 400}}


def write_safetensors(path, tensors, tamper=None):
    """tensors in the format's layout; `tamper(header)` may change the header before writing."""
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, tensor in tensors.items():
        data = tensor.contiguous().numpy().tobytes()
        header[name] = {"dtype": {torch.float32: "F32", torch.int64: "I64"}[tensor.dtype],
                        "shape": list(tensor.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    if tamper:
        tamper(header)
    raw = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(raw)) + raw)
        for blob in blobs:
            f.write(blob)


def generated_checkpoint(folder, drop=None, config=CONFIG):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(json.dumps(config))
    (folder / "processor_config.json").write_text(json.dumps(PROCESSOR))
    vocab = {f"\u2581w{i}": i for i in range(8192)}
    (folder / "tokenizer.json").write_text(json.dumps({"model": {"type": "BPE", "vocab": vocab}}))
    settings = parakeet_tdt.Settings(config, PROCESSOR)
    torch.manual_seed(1)
    tensors = {name: torch.randn(shape) * 0.05
               for name, shape in parakeet_tdt.expected_shapes(settings).items() if name != drop}
    for name in tensors:
        if name.endswith("running_var"):
            tensors[name] = tensors[name].abs() + 1.0
    tensors["decoder.embedding.weight"][8192] = 0
    write_safetensors(folder / "model.safetensors", tensors)
    return tensors


def vad_checkpoint(folder):
    """The Silero VAD authors' weights file, seeded random weights of its real shapes: a set
    converted in a second or two."""
    path = folder / silero_vad.WEIGHTS
    path.parent.mkdir(parents=True, exist_ok=True)
    generator = torch.Generator().manual_seed(7)
    write_safetensors(path, {name: torch.randn(shape, generator=generator) * 0.1
                             for name, shape in silero_vad.SHAPES.items()})
    return folder


def convert(checkpoint, out, repo=REPO, memory=None, precision=None):
    """`memory`: bytes the converter may allocate (its data; torch reserves far more address
    space than it uses, so that is left free). `precision`: the set's, else the default."""
    def limit():
        resource.setrlimit(resource.RLIMIT_DATA, (memory, memory))

    chosen = ["--precision", precision] if precision else []
    return subprocess.run(["/usr/bin/python3", str(CONVERTER), "convert", repo, str(checkpoint),
                           str(out), *chosen], capture_output=True, text=True,
                          preexec_fn=limit if memory else None)


def tone_wav(path, samples):
    """A 220 Hz tone of `samples` 16 kHz samples."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
        t = torch.arange(samples) / 16000
        w.writeframes((torch.sin(2 * 3.14159 * 220 * t) * 8000).to(torch.int16).numpy()
                      .tobytes())
    return path


def leftovers(parent):
    return [p.name for p in Path(parent).iterdir() if ".converting-" in p.name]


class Scratch(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.root = Path(self._folder.name)

    def tearDown(self):
        self._folder.cleanup()


class GeneratedCheckpoint(Scratch):
    # One checkpoint and one conversion for the class: torch takes seconds to start and save.
    @classmethod
    def setUpClass(cls):
        cls._shared = tempfile.TemporaryDirectory()
        cls.shared = Path(cls._shared.name)
        cls.checkpoint = cls.shared / "checkpoint"
        cls.tensors = generated_checkpoint(cls.checkpoint)
        cls.out = cls.shared / "Models" / "parakeet-tdt-0.6b-v3"
        cls.result = convert(cls.checkpoint, cls.out)
        cls.float32 = cls.shared / "Models-float32" / "parakeet-tdt-0.6b-v3"
        cls.float32_result = convert(cls.checkpoint, cls.float32, precision="float32")

    @classmethod
    def tearDownClass(cls):
        cls._shared.cleanup()

    def test_writes_the_set_with_progress_then_done(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        lines = self.result.stdout.splitlines()
        self.assertEqual(lines[-1], f"done {self.out}")
        fractions = [float(line.split()[1]) for line in lines[:-1]]
        self.assertTrue(all(line.startswith("progress ") for line in lines[:-1]))
        self.assertEqual(fractions, sorted(fractions))
        self.assertEqual(fractions[-1], 1.0)
        self.assertEqual(sorted(p.name for p in self.out.iterdir() if not p.name.startswith(".")),
                         SET_FILES)
        self.assertEqual(leftovers(self.out.parent), [])
        pieces = json.loads((self.out / "parakeet_vocab.json").read_text())
        self.assertEqual((len(pieces), pieces[0], pieces[8191]), (8192, "\u2581w0", "\u2581w8191"))

    def test_each_manifest_names_its_method_arguments_and_outputs(self):
        for name in SET_FILES[:-1]:
            manifest = json.loads((self.out / name / "manifest.json").read_text())
            module = torch.jit.load(str(self.out / name / "model.pt"))
            arguments = [a.name for a in module.forward.schema.arguments][1:]
            self.assertEqual([f["name"] for f in manifest["inputs"]], arguments, name)
            inputs = [torch.zeros([1 if d == -1 else d for d in f["shape"]],
                                  dtype=torch.int32 if f["dataType"] == "Int32" else torch.float32)
                      for f in manifest["inputs"]]
            if name == "Preprocessor.mlmodelc":
                inputs = [torch.randn(1, 240000) * 0.1, torch.tensor([32000], dtype=torch.int32)]
            if name == "Encoder.mlmodelc":
                inputs = [torch.randn(1, 128, 201), torch.tensor([201], dtype=torch.int32)]
            outputs = module(*inputs)
            self.assertEqual(len(outputs), len(manifest["outputs"]), name)
            for value, declared in zip(outputs, manifest["outputs"]):
                self.assertEqual(value.dtype, torch.int32 if declared["dataType"] == "Int32"
                                 else torch.float32, (name, declared["name"]))
                self.assertEqual(value.dim(), len(declared["shape"]), (name, declared["name"]))
                for size, wanted in zip(value.shape, declared["shape"]):
                    self.assertIn(wanted, (-1, size), (name, declared["name"], value.shape))

    def test_the_preprocessor_counts_the_publishers_frames(self):
        # samples / hop, rounded down: the centred STFT's last frame, mostly padding, is not one
        # of the audio's frames, and the frames past the count are never answered.
        module = torch.jit.load(str(self.out / "Preprocessor.mlmodelc" / "model.pt"))
        for samples in (238080, 238081, 239359, 32000, 16159):
            audio = torch.zeros(1, 240000)
            audio[0, :samples] = torch.randn(samples) * 0.1
            mel, length = module(audio, torch.tensor([samples], dtype=torch.int32))
            self.assertEqual(int(length[0]), samples // 160, samples)
            self.assertEqual(mel.shape[2], samples // 160, samples)

    def test_the_saved_encoder_agrees_with_the_eager_one(self):
        # The float32 set to a hair; the compact set's 8-bit weights (a scale per row) to within
        # a few percent of the output's size, which a layer quantized wrongly (a lost scale, the
        # wrong row) far exceeds.
        self.assertEqual(self.float32_result.returncode, 0, self.float32_result.stderr)
        _, eager = parakeet_tdt.load(self.checkpoint)
        for folder, precision in ((self.float32, "float32"), (self.out, "int8")):
            saved = torch.jit.load(str(folder / "Encoder.mlmodelc" / "model.pt"))
            # The saved encoder carries its layers' projected positions for a whole 15 s window
            # (188 frames); a window past it makes its own.
            self.assertEqual(int(saved.projected_frames), 188)
            cases = [(301, 250, 32),     # part of a window: the middle rows of those made
                     (1501, 1501, 188),  # a whole window: all of them
                     (1601, 1601, 201)]  # longer than a window: made for the call
            for frames, valid, encoded in cases:
                with self.subTest(precision=precision, frames=frames):
                    mel = torch.randn(1, 128, frames)
                    length = torch.tensor([valid], dtype=torch.int32)
                    with torch.no_grad():
                        a, a_length = eager["encoder"](mel, length)
                        b, b_length = saved(mel, length)
                    self.assertEqual((int(a_length), int(b_length)), (encoded, encoded))
                    if precision == "float32":
                        self.assertLessEqual((a - b).abs().max().item(), 1e-4)
                    else:
                        self.assertLessEqual(((a - b).norm() / a.norm()).item(), 0.05)

    def test_large_records_start_on_pages_of_the_file(self):
        # The library maps a record that starts on a page of the file and reads the others: every
        # record of the sets' modules that large does, the others keep torch's 64 bytes, and each
        # archive stays whole (every record's checksum, as zip readers check them).
        for folder in (self.out, self.float32):
            for module in sorted(folder.glob("*.mlmodelc/model.pt")):
                with self.subTest(module=str(module.relative_to(folder.parent))), \
                        zipfile.ZipFile(module) as archive, open(module, "rb") as raw:
                    self.assertIsNone(archive.testzip())
                    large = 0
                    for info in archive.infolist():
                        raw.seek(info.header_offset)
                        name, extra = struct.unpack_from("<HH", raw.read(30), 26)
                        data = info.header_offset + 30 + name + extra
                        page = info.compress_size >= common.PAGE_ALIGNED_FROM
                        large += page
                        self.assertEqual(data % (4096 if page else 64), 0, info.filename)
                    if module.parent.name == "Encoder.mlmodelc":
                        self.assertGreater(large, 0)

    def test_an_archive_it_cannot_follow_is_left_as_it_is(self):
        plain = self.root / "plain.pt"
        linear = torch.jit.script(torch.nn.Linear(300, 100))
        linear.save(str(plain))
        written = plain.read_bytes()
        cases = {"a comment after its directory": written[:-2] + struct.pack("<H", 3) + b"hi!",
                 "cut short": written[:len(written) // 2],
                 "no archive at all": b"x" * 100}
        for what, content in cases.items():
            with self.subTest(what):
                path = self.root / "case.pt"
                path.write_bytes(content)
                with open(path, "r+b") as f:
                    common.align_large_records(f)
                self.assertEqual(path.read_bytes(), content)
        # Once placed, it stays: a second pass moves nothing, and torch reads what the first wrote.
        with open(plain, "r+b") as f:
            common.align_large_records(f)
        once = plain.read_bytes()
        self.assertNotEqual(once, written)
        with open(plain, "r+b") as f:
            common.align_large_records(f)
        self.assertEqual(plain.read_bytes(), once)
        self.assertTrue(torch.equal(torch.jit.load(str(plain)).weight, linear.weight))

    def test_the_compact_set_is_the_default_and_says_so(self):
        # Each model's manifest names its precision; the compact set's weights are 8-bit where
        # most of them lie (its encoder under a third of the float32 one), and its decoder and
        # joint answer as the float32 ones do on the same steps.
        self.assertEqual(self.float32_result.returncode, 0, self.float32_result.stderr)
        for folder, precision in ((self.out, "int8"), (self.float32, "float32")):
            for name in SET_FILES[:-1]:
                manifest = json.loads((folder / name / "manifest.json").read_text())
                self.assertEqual(manifest["creatorDefinedMetadata"]["precision"], precision,
                                 (folder, name))
        size = {folder: (folder / "Encoder.mlmodelc" / "model.pt").stat().st_size
                for folder in (self.out, self.float32)}
        self.assertLess(size[self.out] * 3, size[self.float32])
        generator = torch.Generator().manual_seed(3)
        decoders = [torch.jit.load(str(f / "Decoder.mlmodelc" / "model.pt"))
                    for f in (self.out, self.float32)]
        joints = [torch.jit.load(str(f / "JointDecisionv3.mlmodelc" / "model.pt"))
                  for f in (self.out, self.float32)]
        one = torch.tensor([1], dtype=torch.int32)
        for token in (8192, 5, 4000):
            h, c = torch.randn(2, 2, 1, 640, generator=generator)
            step = [d(torch.tensor([[token]], dtype=torch.int32), one, h, c) for d in decoders]
            for got, wanted in zip(step[0], step[1]):
                self.assertLessEqual(((got - wanted).norm() / wanted.norm()).item(), 0.05)
            frame = torch.randn(1, 1024, 1, generator=generator)
            decisions = [j(frame, step[1][0]) for j in joints]
            self.assertLessEqual(abs(float(decisions[0][1]) - float(decisions[1][1])), 0.05)
        # Each 8-bit linear layer holds its packed weights itself: LibTorch's own layer keeps
        # them in a module of their own, whose methods the program reads and checks at every
        # load (0.16 s more for the encoder's 265 layers).
        for name in SET_FILES[:-1]:
            kinds = [m.original_name for m in
                     torch.jit.load(str(self.out / name / "model.pt")).modules()]
            with self.subTest(model=name):
                self.assertNotIn("LinearPackedParams", kinds)
                if name != "Preprocessor.mlmodelc":
                    self.assertIn("PackedLinear", kinds)
        # The decoder's LSTM steps through such layers too, not through torch's 8-bit LSTM
        # cells (their own products, 2.2 ms a step on one core for the real decoder's).
        kinds = [m.original_name for m in
                 torch.jit.load(str(self.out / "Decoder.mlmodelc" / "model.pt")).modules()]
        self.assertIn("LstmSteps", kinds)
        self.assertNotIn("LSTM", kinds)

    def test_each_window_reads_its_own_projected_positions(self):
        # Position weights a hundred times the checkpoint's make the relative positions weigh
        # in the scores, so a window reading rows of other distances would show.
        settings, eager = parakeet_tdt.load(self.checkpoint)
        plain = eager["encoder"]
        with torch.no_grad():
            for layer in plain.encoder.layers:
                layer.self_attn.relative_k_proj.weight.mul_(100)
        projected = copy.deepcopy(plain)
        projected.project_positions(settings.window_frames)
        projected = torch.jit.script(projected)
        for frames, valid in [(301, 250), (1501, 1501), (1601, 1601)]:
            with self.subTest(frames=frames):
                mel = torch.randn(1, 128, frames)
                length = torch.tensor([valid], dtype=torch.int32)
                with torch.no_grad():
                    a, _ = plain(mel, length)
                    b, _ = projected(mel, length)
                self.assertLessEqual((a - b).abs().max().item(), 1e-5)

    def test_the_library_loads_and_runs_the_set(self):
        audio = tone_wav(self.root / "tone.wav", 32000)

        def transcribe(models):
            return subprocess.run([CLI, "transcribe", "--models", str(models), "--offline",
                                   str(audio)], capture_output=True, text=True,
                                  env={**os.environ, "OMP_NUM_THREADS": "1"})

        run = transcribe(self.out.parent)
        self.assertEqual(run.returncode, 0, run.stderr)

        # A copy with times of its own is checked by its digests, and loads; a byte changed in
        # place, the size kept, is a damaged set, said so with how to make it again.
        copy = self.root / "copy"
        shutil.copytree(self.out, copy / self.out.name, copy_function=shutil.copyfile)
        self.assertEqual(transcribe(copy).returncode, 0)
        joint = copy / self.out.name / "JointDecisionv3.mlmodelc" / "model.pt"
        data = bytearray(joint.read_bytes())
        data[len(data) // 2] ^= 0xFF
        joint.write_bytes(bytes(data))
        run = transcribe(copy)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(f"The model set in {copy / self.out.name} is damaged "
                      "(JointDecisionv3.mlmodelc/model.pt is not as its conversion wrote it); "
                      "Download, or murmeltide-cli convert, makes it again.", run.stderr)

    def test_the_110m_layout_folds_the_encoder_into_the_preprocessor(self):
        out = self.root / "parakeet-tdt-ctc-110m"
        result = convert(self.checkpoint, out, "nvidia/parakeet-tdt_ctc-110m")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir() if not p.name.startswith(".")),
                         ["Decoder.mlmodelc", "JointDecision.mlmodelc", "Preprocessor.mlmodelc",
                          "parakeet_vocab.json"])
        manifest = json.loads((out / "Preprocessor.mlmodelc" / "manifest.json").read_text())
        self.assertEqual([f["name"] for f in manifest["outputs"]], ["encoder", "encoder_length"])
        module = torch.jit.load(str(out / "Preprocessor.mlmodelc" / "model.pt"))
        encoder, length = module(torch.randn(1, 240000) * 0.1,
                                 torch.tensor([16000], dtype=torch.int32))
        self.assertEqual((list(encoder.shape), int(length)), ([1, 1024, 13], 13))

    def test_converting_again_replaces_its_own_set_and_keeps_the_users_files(self):
        out = self.root / "parakeet-tdt-0.6b-v3"
        self.assertEqual(convert(self.checkpoint, out).returncode, 0)
        (out / "notes.txt").write_text("mine")
        before = (out / "Encoder.mlmodelc" / "model.pt").stat().st_mtime_ns
        again = convert(self.checkpoint, out)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotEqual((out / "Encoder.mlmodelc" / "model.pt").stat().st_mtime_ns, before)
        self.assertEqual((out / "notes.txt").read_text(), "mine")
        self.assertEqual(leftovers(self.root), [])

        # A file of the set changed by someone else is theirs now: refused, left as it is.
        (out / "parakeet_vocab.json").write_text('["edited"]')
        refused = convert(self.checkpoint, out)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("parakeet_vocab.json", refused.stderr)
        self.assertEqual((out / "parakeet_vocab.json").read_text(), '["edited"]')
        self.assertTrue((out / "Encoder.mlmodelc" / "manifest.json").is_file())
        self.assertEqual(leftovers(self.root), [])

    def test_a_folder_it_did_not_write_is_not_replaced(self):
        out = self.root / "parakeet-tdt-0.6b-v3"
        (out / "Encoder.mlmodelc").mkdir(parents=True)
        (out / "Encoder.mlmodelc" / "model.pt").write_text("a user's own model")
        result = convert(self.checkpoint, out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Encoder.mlmodelc", result.stderr)
        self.assertEqual((out / "Encoder.mlmodelc" / "model.pt").read_text(),
                         "a user's own model")
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["Encoder.mlmodelc"])
        self.assertEqual(leftovers(self.root), [])

    def test_a_link_in_place_of_the_set_is_not_written_through(self):
        elsewhere = self.root / "elsewhere"
        elsewhere.mkdir()
        (self.root / "parakeet-tdt-0.6b-v3").symlink_to(elsewhere)
        result = convert(self.checkpoint, self.root / "parakeet-tdt-0.6b-v3")
        self.assertEqual(result.returncode, 1)
        self.assertIn("link", result.stderr)
        self.assertEqual(list(elsewhere.iterdir()), [])


class Failures(Scratch):
    def test_a_missing_tensor_is_named_and_nothing_is_written(self):
        checkpoint = self.root / "checkpoint"
        generated_checkpoint(checkpoint, drop="encoder.layers.0.self_attn.bias_u")
        out = self.root / "Models" / "parakeet-tdt-0.6b-v3"
        result = convert(checkpoint, out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("encoder.layers.0.self_attn.bias_u", result.stderr)
        self.assertIn("model.safetensors", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertFalse(out.exists())
        self.assertEqual(leftovers(out.parent) if out.parent.exists() else [], [])

    def test_a_configuration_it_does_not_know_is_refused(self):
        cases = [("hop_length", dict(PROCESSOR, feature_extractor=dict(
                      PROCESSOR["feature_extractor"], hop_length=256)), CONFIG),
                 ("blank_token_id", PROCESSOR, dict(CONFIG, blank_token_id=3)),
                 ("encoder_config", PROCESSOR, {k: v for k, v in CONFIG.items()
                                                if k != "encoder_config"})]
        for named, processor, config in cases:
            with self.subTest(named):
                checkpoint = self.root / named
                checkpoint.mkdir()
                (checkpoint / "config.json").write_text(json.dumps(config))
                (checkpoint / "processor_config.json").write_text(json.dumps(processor))
                result = convert(checkpoint, self.root / f"{named}-set")
                self.assertEqual(result.returncode, 1)
                self.assertIn(named, result.stderr)
                self.assertFalse((self.root / f"{named}-set").exists())

    def test_a_damaged_safetensors_file_is_named_before_a_byte_is_used(self):
        tensors = {"a": torch.ones(2, 3), "b": torch.zeros(4)}

        def offsets(name, value):
            return lambda header: header[name].__setitem__("data_offsets", value)

        cases = {
            "truncated": (None, lambda path: path.write_bytes(path.read_bytes()[:-4])),
            "header beyond the file": (None, lambda path: path.write_bytes(
                struct.pack("<Q", 1 << 40) + path.read_bytes()[8:])),
            "overlapping tensors": (offsets("b", [8, 24]), None),
            "shape and bytes disagree": (lambda h: h["a"].__setitem__("shape", [3, 3]), None),
            "unknown type": (lambda h: h["a"].__setitem__("dtype", "F8"), None),
            # json would keep the second "a" without a word.
            "a name given twice": (None, lambda path: path.write_bytes(
                path.read_bytes().replace(b'"b": {', b'"a": {'))),
            "a header nested past any reader's depth": (None, lambda path: path.write_bytes(
                struct.pack("<Q", 200000) + b"[" * 100000 + b"]" * 100000)),
            "a weight that is not a number": (None, lambda path: path.write_bytes(
                path.read_bytes()[:-4] + struct.pack("<f", math.nan))),
            "an infinite weight": (None, lambda path: path.write_bytes(
                path.read_bytes()[:-4] + struct.pack("<f", -math.inf))),
        }
        for case, (tamper, damage) in cases.items():
            with self.subTest(case):
                path = self.root / f"{case}.safetensors"
                write_safetensors(path, tensors, tamper)
                if damage:
                    damage(path)
                with self.assertRaises(common.ConversionError) as raised:
                    common.read_safetensors(path)
                self.assertIn(str(path), str(raised.exception))
        good = self.root / "good.safetensors"
        write_safetensors(good, tensors)
        read = common.read_safetensors(good)
        self.assertTrue(torch.equal(read["a"], tensors["a"]) and torch.equal(read["b"],
                                                                             tensors["b"]))

    def test_the_command_line(self):
        files = subprocess.run(["/usr/bin/python3", str(CONVERTER), "files", REPO],
                               capture_output=True, text=True)
        self.assertEqual((files.returncode, files.stdout.split()),
                         (0, ["config.json", "processor_config.json", "tokenizer.json",
                              "model.safetensors"]))
        for args in (["files", "someone/else"], ["convert", "someone/else", "a", "b"], ["help"],
                     ["convert", REPO, "a", "b", "--precision", "float16"],
                     ["convert", "silero-vad", "a", "b", "--precision", "int8"]):
            with self.subTest(args):
                result = subprocess.run(["/usr/bin/python3", str(CONVERTER), *args],
                                        capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertTrue(result.stderr.strip())
        missing = convert(self.root / "nowhere", self.root / "set")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("config.json", missing.stderr)


CTC_REPO = "nvidia/parakeet-ctc-0.6b"
# The CTC checkpoint's layout: its configuration names no convolution bias, and the weights
# hold one (the layout's default); the front end's settings stand alone in their own file.
CTC_CONFIG = {
    "architectures": ["ParakeetForCTC"], "pad_token_id": 32, "vocab_size": 33,
    "encoder_config": {
        "attention_bias": True, "conv_kernel_size": 9, "hidden_act": "silu", "hidden_size": 64,
        "intermediate_size": 128, "num_attention_heads": 4, "num_hidden_layers": 2,
        "num_mel_bins": 80, "scale_input": True, "subsampling_conv_channels": 8,
        "subsampling_conv_kernel_size": 3, "subsampling_conv_stride": 2,
        "subsampling_factor": 8},
}
CTC_EXTRACTOR = {"feature_extractor_type": "ParakeetFeatureExtractor", "feature_size": 80,
                 "hop_length": 160, "n_fft": 512, "preemphasis": 0.97, "sampling_rate": 16000,
                 "win_length": 400}
CTC_PIECES = ["<unk>", "\u2581"] + list("abcdefghijklmnopqrstuvwxyz") + \
    ["\u2581c", "\u2581co", "\u2581coo", "\u2581cooper"]


def ctc_checkpoint(folder, config=CTC_CONFIG):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(json.dumps(config))
    (folder / "preprocessor_config.json").write_text(json.dumps(CTC_EXTRACTOR))
    # Merges as pairs, as the publisher writes them today.
    merges = [["\u2581", "c"], ["\u2581c", "o"], ["\u2581co", "o"], ["\u2581coo", "per"],
              ["p", "e"], ["pe", "r"]]
    (folder / "tokenizer.json").write_text(json.dumps({
        "added_tokens": [{"id": 0, "content": "<unk>", "special": True},
                         {"id": 32, "content": "<pad>", "special": True}],
        "model": {"type": "BPE", "vocab": {p: i for i, p in enumerate(CTC_PIECES)},
                  "merges": merges}}))
    settings = parakeet_ctc.Settings(CTC_CONFIG, CTC_EXTRACTOR)  # the shapes of a sound one
    torch.manual_seed(3)
    tensors = {name: torch.randn(shape) * 0.1
               for name, shape in parakeet_ctc.expected_shapes(settings).items()}
    for name in tensors:
        if name.endswith("running_var"):
            tensors[name] = tensors[name].abs() + 1.0
    write_safetensors(folder / "model.safetensors", tensors)


class CtcCheckpoint(Scratch):
    """The custom vocabulary's CTC set from the publisher's layout, then the tool's spotter on
    it."""

    @classmethod
    def setUpClass(cls):
        cls._shared = tempfile.TemporaryDirectory()
        cls.shared = Path(cls._shared.name)
        cls.checkpoint = cls.shared / "checkpoint"
        ctc_checkpoint(cls.checkpoint)
        cls.out = cls.shared / "Models" / "parakeet-ctc-0.6b-coreml"
        cls.result = convert(cls.checkpoint, cls.out, repo=CTC_REPO)

    @classmethod
    def tearDownClass(cls):
        cls._shared.cleanup()

    def test_writes_the_set_the_spotter_reads(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(sorted(p.name for p in self.out.iterdir() if not p.name.startswith(".")),
                         ["AudioEncoder.mlmodelc", "MelSpectrogram.mlmodelc", "tokenizer.json",
                          "vocab.json"])
        # Every class but the blank, whose id is the vocabulary's size.
        vocab = json.loads((self.out / "vocab.json").read_text())
        self.assertEqual(len(vocab), 32)
        self.assertEqual((vocab["0"], vocab["31"]), ("<unk>", "\u2581cooper"))
        tokenizer = json.loads((self.out / "tokenizer.json").read_text())
        self.assertEqual(tokenizer["model"]["merges"][:2], ["\u2581 c", "\u2581c o"])
        self.assertEqual(tokenizer["added_tokens"][1]["content"], "<pad>")

    def test_the_models_answer_every_frame_of_the_window_as_declared(self):
        # The spotter spreads the encoder's frames over the whole 15 s input and keeps those the
        # audio covers: a set that answered only the audio's own frames would have each of them
        # taken for a longer stretch, and a 1 s input's frames for 15 s.
        _, eager = parakeet_ctc.load(self.checkpoint)
        mel = torch.jit.load(str(self.out / "MelSpectrogram.mlmodelc" / "model.pt"))
        encoder = torch.jit.load(str(self.out / "AudioEncoder.mlmodelc" / "model.pt"))
        for name, module in (("MelSpectrogram.mlmodelc", mel),
                             ("AudioEncoder.mlmodelc", encoder)):
            manifest = json.loads((self.out / name / "manifest.json").read_text())
            arguments = [a.name for a in module.forward.schema.arguments][1:]
            self.assertEqual([f["name"] for f in manifest["inputs"]], arguments, name)
        for samples in (16000, 240000):
            with self.subTest(samples=samples):
                audio = torch.zeros(1, 240000)
                audio[0, :samples] = torch.randn(samples) * 0.1
                length = torch.tensor([samples], dtype=torch.int32)
                with torch.no_grad():
                    features, mel_length = mel(audio, length)
                    logits = encoder(features, mel_length)
                    eager_logits = eager["encoder"](*eager["mel"](audio, length))
                self.assertEqual(list(features.shape), [1, 80, 1501])
                self.assertEqual(int(mel_length[0]), samples // 160)
                self.assertTrue(bool((features[:, :, samples // 160:] == 0).all()))
                self.assertEqual(list(logits.shape), [1, 188, 33])
                self.assertLessEqual((logits - eager_logits).abs().max().item(), 1e-4)

    def test_the_tools_spotter_runs_on_the_set(self):
        audio = tone_wav(self.root / "tone.wav", 48000)
        terms = self.root / "terms.txt"
        terms.write_text("cooper\n")
        run = subprocess.run([CLI, "vocabulary", "--terms", str(terms), "--variant", "ctc06b",
                              "--models", str(self.out.parent), "--offline", "--json",
                              str(audio)], capture_output=True, text=True,
                             env={**os.environ, "OMP_NUM_THREADS": "1"})
        self.assertEqual(run.returncode, 0, run.stderr)
        json.loads(run.stdout)

    def test_a_checkpoint_whose_blank_is_not_the_last_class_is_refused(self):
        config = copy.deepcopy(CTC_CONFIG)
        config["pad_token_id"] = 0
        ctc_checkpoint(self.root / "checkpoint", config)
        result = convert(self.root / "checkpoint", self.root / "set", repo=CTC_REPO)
        self.assertEqual(result.returncode, 1)
        self.assertIn("pad_token_id 0", result.stderr)
        self.assertFalse((self.root / "set").exists())


def with_entry_again(source, out, name, tensor):
    """A copy of the safetensors file `source` whose header names `name` a second time, for
    `tensor`'s bytes appended after the others: a file json reads without a word."""
    raw = source.read_bytes()
    (length,) = struct.unpack("<Q", raw[:8])
    header, data = raw[8:8 + length].decode(), raw[8 + length:]
    blob = tensor.contiguous().numpy().tobytes()
    again = json.dumps({name: {"dtype": "F32", "shape": list(tensor.shape),
                               "data_offsets": [len(data), len(data) + len(blob)]}})
    text = (header.rstrip()[:-1] + ", " + again[1:]).encode()
    out.write_bytes(struct.pack("<Q", len(text)) + text + data + blob)


def with_value(source, out, name, value):
    """A copy of the safetensors file `source` whose tensor `name` starts with `value`."""
    raw = bytearray(source.read_bytes())
    (length,) = struct.unpack("<Q", raw[:8])
    begin = json.loads(raw[8:8 + length])[name]["data_offsets"][0]
    raw[8 + length + begin:8 + length + begin + 4] = struct.pack("<f", value)
    out.write_bytes(raw)


class Refusals(Scratch):
    """A checkpoint is data from outside: what contradicts itself is refused in one sentence
    naming it, before the memory a size in it asks for is spent, and no set is written. Two
    units of cases, each conversion a process of its own."""

    @classmethod
    def setUpClass(cls):
        cls._shared = tempfile.TemporaryDirectory()
        cls.checkpoint = Path(cls._shared.name) / "checkpoint"
        generated_checkpoint(cls.checkpoint)

    @classmethod
    def tearDownClass(cls):
        cls._shared.cleanup()

    def variant(self, name, replace):
        """A checkpoint of its own: the shared one's files linked, those in `replace` (a file's
        name to a function writing it) written anew."""
        folder = self.root / name
        folder.mkdir()
        for f in self.checkpoint.iterdir():
            if f.name in replace:
                replace[f.name](f, folder / f.name)
            else:
                os.link(f, folder / f.name)
        return folder

    def assert_refused(self, cases):
        """`cases`: what the sentence must name, and the files that differ from the shared
        checkpoint."""
        for named, replace in cases:
            with self.subTest(named):
                out = self.root / "Models" / f"{named}-set"
                # Two gigabytes: what the checkpoint's own weights and torch take, and far less
                # than the sizes below would.
                result = convert(self.variant(named, replace), out, memory=2 << 30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(named, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertNotIn("torch", result.stderr)
                self.assertFalse(out.exists())
                self.assertEqual(leftovers(out.parent) if out.parent.exists() else [], [])


class SizeRefusals(Refusals):
    def test_sizes_the_weights_do_not_bear_out_are_refused_by_name(self):
        def config(**changes):
            encoder = dict(CONFIG["encoder_config"], **changes.pop("encoder", {}))
            value = dict(CONFIG, encoder_config=encoder, **changes)
            return lambda _, to: to.write_text(json.dumps(value))

        def processor(**changes):
            value = {"feature_extractor": dict(PROCESSOR["feature_extractor"], **changes)}
            return lambda _, to: to.write_text(json.dumps(value))

        # Before this, a loop over a million layers' names, 10 million LSTM layers, a 2^31-point
        # filter bank, a division by zero.
        self.assert_refused([
            ("num_hidden_layers", {"config.json": config(encoder={"num_hidden_layers": 10**6})}),
            ("num_decoder_layers", {"config.json": config(num_decoder_layers=10**7)}),
            ("n_fft", {"processor_config.json": processor(n_fft=2**31)}),
            ("num_attention_heads", {"config.json": config(encoder={"num_attention_heads": 0})}),
        ])


class DataRefusals(Refusals):
    def test_weights_and_files_that_cannot_be_used_as_they_are_are_refused_by_name(self):
        weights = "model.safetensors"
        self.assert_refused([
            # Weights a set would load and then hear nothing, or everything, with.
            ("encoder.layers.0.feed_forward1.linear1.weight", {weights: lambda f, to: with_value(
                f, to, "encoder.layers.0.feed_forward1.linear1.weight", math.nan)}),
            ("decoder.lstm.bias_hh_l1", {weights: lambda f, to: with_value(
                f, to, "decoder.lstm.bias_hh_l1", math.inf)}),
            # Two tensors of one name: either could be the one meant.
            ("joint.head.bias", {weights: lambda f, to: with_entry_again(
                f, to, "joint.head.bias", torch.zeros(8198))}),
            ("config.json", {"config.json": lambda _, to: to.write_text(
                '{"encoder_config": ' + "[" * 100000 + "]" * 100000 + "}")}),
        ])


class Leftovers(Scratch):
    """What a conversion leaves beside and inside a set: nothing of its own, and nothing of
    anyone else's touched."""

    def setUp(self):
        super().setUp()
        self.checkpoint = vad_checkpoint(self.root / "checkpoint")
        self.models = self.root / "Models"
        self.models.mkdir()
        self.out = self.models / "silero-vad"

    def convert(self):
        result = convert(self.checkpoint, self.out, "silero-vad")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_dead_conversions_folder_is_removed_and_nothing_else(self):
        def dead_pid():
            child = subprocess.Popen(["/bin/true"])
            child.wait()
            return child.pid

        dead = [dead_pid() for _ in range(3)]
        elsewhere = self.root / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "kept.txt").write_text("mine")
        work = f"{self.out.name}.converting-"
        (self.models / f"{work}{dead[0]}" / "Encoder.mlmodelc").mkdir(parents=True)
        (self.models / f"{work}{dead[0]}" / "Encoder.mlmodelc" / "model.pt").write_bytes(
            b"\0" * 100000)
        kept = {
            # a live conversion's
            f"{work}{os.getpid()}": lambda p: (p / "model.pt").parent.mkdir(),
            # a link of that name: not followed, not removed
            f"{work}{dead[1]}": lambda p: p.symlink_to(elsewhere),
            # a file, and names of other patterns
            f"{work}{dead[2]}": lambda p: p.write_text("a file"),
            f"{work}{dead[0]}-notes": lambda p: p.mkdir(),
            f"{work}0{dead[0]}": lambda p: p.mkdir(),
            f"parakeet-tdt-0.6b-v3.converting-{dead[0]}.txt": lambda p: p.write_text("x"),
        }
        for name, make in kept.items():
            make(self.models / name)

        self.convert()
        self.assertEqual(sorted(p.name for p in self.models.iterdir()),
                         sorted([self.out.name, *kept]))
        self.assertEqual(list(elsewhere.iterdir()), [elsewhere / "kept.txt"])
        self.assertEqual((elsewhere / "kept.txt").read_text(), "mine")

    def test_a_link_inside_the_set_is_never_written_through(self):
        self.convert()
        victim = self.root / "victim.json"
        victim.write_text("a user's file")
        for name in (".murmeltide-converted.json.tmp", ".murmeltide-converted.json.partial"):
            (self.out / name).symlink_to(victim)
        self.convert()
        self.assertEqual(victim.read_text(), "a user's file")
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         [".murmeltide-converted.json", ".murmeltide-converted.json.partial",
                          ".murmeltide-converted.json.tmp", silero_vad.MODEL])
        self.assertEqual(leftovers(self.models), [])


class SwappedFolders(Scratch):
    """A set's folder, or its work folder, swapped for a link (or another folder) while the
    models are written: nothing is placed through it, and nothing of the link's target moves."""

    def setUp(self):
        super().setUp()
        self.out = self.root / "Models" / "set"
        self.elsewhere = self.root / "elsewhere"
        self.elsewhere.mkdir()
        (self.elsewhere / "model.pt").write_text("a user's file")

    def write_set(self, text, swap=lambda work: None):
        with common.SetWriter(self.out, ["model.pt"]) as work:
            (work / "model.pt").write_text(text)
            swap(work)

    def assert_elsewhere_untouched(self):
        self.assertEqual(sorted(p.name for p in self.elsewhere.iterdir()), ["model.pt"])
        self.assertEqual((self.elsewhere / "model.pt").read_text(), "a user's file")

    def test_nothing_is_placed_through_a_swapped_folder(self):
        def swap_work(work):
            work.rename(self.root / "moved-work")
            work.symlink_to(self.elsewhere)

        def swap_set(work):
            self.out.rename(self.root / "moved-set")
            self.out.symlink_to(self.elsewhere)

        def swap_set_for_a_folder(work):
            self.out.rename(self.root / "moved-set")
            self.out.mkdir()

        cases = [("the work folder for a link", False, swap_work),
                 ("the set for a link", True, swap_set),
                 ("the set for another folder", True, swap_set_for_a_folder),
                 ("a link where no set was", False,
                  lambda work: self.out.symlink_to(self.elsewhere))]
        for name, old_set, swap in cases:
            with self.subTest(name):
                shutil.rmtree(self.root / "Models", ignore_errors=True)
                for moved in ("moved-work", "moved-set"):
                    shutil.rmtree(self.root / moved, ignore_errors=True)
                if old_set:
                    self.write_set("old")
                with self.assertRaises(common.ConversionError) as refused:
                    self.write_set("new", swap)
                self.assertIn("nothing was placed", str(refused.exception))
                self.assert_elsewhere_untouched()
                if old_set:
                    self.assertEqual((self.root / "moved-set" / "model.pt").read_text(), "old")
                if self.out.is_symlink():
                    self.out.unlink()
                self.assertEqual(leftovers(self.out.parent), [] if swap is not swap_work
                                 else [f"set.converting-{os.getpid()}"])

    def test_an_unswapped_set_is_placed_and_replaced(self):
        self.write_set("old")
        self.write_set("new")
        self.assertEqual((self.out / "model.pt").read_text(), "new")
        self.assertEqual(leftovers(self.out.parent), [])


class FullDisk(Scratch):
    """Sets converted onto a disk too small for them: a file system of a few megabytes,
    mounted in a mount namespace of the test's own (as root; skipped where that cannot be
    made)."""

    def setUp(self):
        super().setUp()
        self.disk = self.root / "disk"
        self.disk.mkdir()
        probe = self.on_disk("64k", "true")
        if probe.returncode != 0:
            self.skipTest("no small file system can be made here (unshare -m and mount -t "
                          f"tmpfs need root): {probe.stderr.strip()}")

    def on_disk(self, size, script):
        """The shell `script` with a fresh file system of `size` at $DISK, seen by it alone."""
        return subprocess.run(
            ["/usr/bin/unshare", "-m", "/bin/sh", "-ec",
             f'mount -t tmpfs -o size={size} tmpfs "$DISK"\n{script}'],
            capture_output=True, text=True,
            env={**os.environ, "DISK": str(self.disk), "CONVERTER": str(CONVERTER.resolve())})

    def test_a_full_disk_is_said_in_one_sentence_and_leaves_nothing(self):
        vad = vad_checkpoint(self.root / "vad")
        parakeet = self.root / "parakeet"
        generated_checkpoint(parakeet)
        run = '/usr/bin/python3 "$CONVERTER" convert {repo} {checkpoint} "$DISK/Models/{set}"'
        vad_set = run.format(repo="silero-vad", checkpoint=vad, set="silero-vad")
        # What the disk holds: every folder, and every file with its size and time.
        listing = ('echo ---; cd "$DISK"; find . -mindepth 1 \\( -type d -printf "%P/\\n" \\) '
                   '-o -printf "%P %s %T@\\n" | sort; cd /')
        cases = [
            # The set does not fit: 1.3 MB of it on half a megabyte, the float32 set's 110 MB on
            # 60 MB.
            ("silero-vad", "512k", vad_set),
            ("parakeet", "60m", run.format(repo=REPO, checkpoint=parakeet, set="parakeet") +
             " --precision float32"),
            # The set is there and a second conversion does not fit beside it: the first stays
            # as it was.
            ("again", "2m", f"{vad_set} >/dev/null\n{listing}\n{vad_set}"),
        ]
        for name, size, script in cases:
            with self.subTest(name):
                result = self.on_disk(size, f"if {script} >/dev/null; then exit 9; fi\n{listing}")
                self.assertEqual(result.returncode, 0, result.stderr)
                said = result.stderr.strip().splitlines()
                self.assertEqual(len(said), 1, result.stderr)
                self.assertIn("is full", said[0])
                self.assertIn("nothing of it was left", said[0])
                listings = [part.splitlines() for part in result.stdout.split("---\n")[1:]]
                if name == "again":
                    before, after = listings
                    self.assertIn(f"Models/silero-vad/{silero_vad.MODEL}/", before)
                    self.assertEqual(after, before)
                else:
                    self.assertEqual(listings, [["Models/"]])

if __name__ == "__main__":
    unittest.main(verbosity=1)
