"""The peer of bench/parakeet_peer_bench.py: a WAV file transcribed with the converter's Parakeet
TDT modules exported to ONNX (bench/parakeet_onnx_export.py), run in ONNX Runtime, in the
windows our recogniser plans for it, with a plain greedy token-and-duration decode. Run with the
speech venv's Python (onnxruntime, onnx):

    python bench/parakeet_ort_peer.py ONNX_DIR PRECISION THREADS FILE.wav VOCAB [PASSES]

PRECISION is float32, or int8: ONNX Runtime's own dynamic quantization of the exported models
(made once into ONNX_DIR/int8, its defaults for each model: 8-bit weights, activations
quantized per call). THREADS is ONNX Runtime's intra-op threads (one inter-op). Prints one JSON
line: the seconds the import, the session loads and each pass took, the tokens and the text.
"""

import json
import re
import sys
import time
import wave
from pathlib import Path

started = time.perf_counter()
import numpy as np  # noqa: E402
import onnxruntime as ort  # noqa: E402

imported = time.perf_counter() - started

# Our recogniser's plan for a file (the model's 15 s window; 1280 samples of left context; a
# stride of 161 encoder frames, 2 s of overlap): the starts on the stride grid. Ours may move a
# start into a nearby pause; the windows' count and sizes are the same.
WINDOW, CONTEXT, STRIDE = 240000, 1280, 206080
CHUNK = 238080
MODULES = ("preprocessor", "encoder", "decoder", "joint")


def quantized(folder):
    """ONNX Runtime's dynamic 8-bit quantization of each model, made once."""
    from onnxruntime.quantization import QuantType, quantize_dynamic
    out = folder / "int8"
    out.mkdir(exist_ok=True)
    for name in MODULES:
        target = out / f"{name}.onnx"
        if not target.exists():
            quantize_dynamic(str(folder / f"{name}.onnx"), str(target),
                             weight_type=QuantType.QInt8,
                             use_external_data_format=name == "encoder")
    return out


def windows(samples):
    starts = [0]
    while starts[-1] + STRIDE < len(samples):
        starts.append(starts[-1] + STRIDE)
    for index, start in enumerate(starts):
        first = max(0, start - (CONTEXT if index else 0))
        piece = samples[first:start + CHUNK]
        window = np.zeros((1, WINDOW), dtype=np.float32)
        window[0, :len(piece)] = piece
        yield window, len(piece), index == len(starts) - 1


def greedy(sessions, settings, encoder, steps):
    blank = settings["blank"]
    shape = (settings["decoder_layers"], 1, settings["decoder_hidden"])
    h, c = np.zeros(shape, np.float32), np.zeros(shape, np.float32)

    def decode(token, h, c):
        # The export drops target_length, which the decoder does not read.
        return sessions["decoder"].run(None, {"targets": np.array([[token]], np.int32),
                                              "h_in": h, "c_in": c})

    step, h, c = decode(blank, h, c)
    t, tokens, emitted = 0, [], 0
    while t < steps:
        token, _, duration = sessions["joint"].run(
            None, {"encoder_step": encoder[:, :, t:t + 1], "decoder_step": step})
        token, duration = int(token.flat[0]), int(duration.flat[0])
        if token != blank:
            tokens.append(token)
            step, h, c = decode(token, h, c)
            emitted += 1
            if duration == 0 and emitted < 10:
                continue
        emitted = 0
        t += max(duration, 1)
    return tokens


def transcribe(sessions, settings, samples):
    tokens = []
    for window, real, _ in windows(samples):
        mel, mel_length = sessions["preprocessor"].run(
            None, {"audio_signal": window, "audio_length": np.array([real], np.int32)})
        mel = np.ascontiguousarray(mel[:, :, :max(1, int(mel_length[0]))])
        encoder, length = sessions["encoder"].run(None, {"mel": mel, "mel_length": mel_length})
        tokens.append(greedy(sessions, settings, np.ascontiguousarray(encoder), int(length[0])))
    return tokens


def main():
    folder, precision, threads = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    path, vocab = Path(sys.argv[4]), json.loads(Path(sys.argv[5]).read_text())
    passes = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    settings = json.loads((folder / "settings.json").read_text())
    models = quantized(folder) if precision == "int8" else folder
    with wave.open(str(path)) as w:
        samples = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32)
    samples /= 32768.0

    began = time.perf_counter()
    options = ort.SessionOptions()
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    sessions = {name: ort.InferenceSession(str(models / f"{name}.onnx"), options,
                                           providers=["CPUExecutionProvider"])
                for name in MODULES}
    loaded = time.perf_counter() - began

    times = []
    for _ in range(passes):
        began = time.perf_counter()
        tokens = transcribe(sessions, settings, samples)
        times.append(time.perf_counter() - began)
    # The windows overlap by 2 s: the text is each window's own, for counting words only.
    text = " ".join("".join(vocab[t] for t in window).replace("\u2581", " ").strip()
                    for window in tokens)
    print(json.dumps({"import_s": imported, "load_s": loaded, "pass_s": times,
                      "tokens": sum(len(w) for w in tokens), "windows": len(tokens),
                      "text": re.sub(r"\s+", " ", text)}))


if __name__ == "__main__":
    main()
