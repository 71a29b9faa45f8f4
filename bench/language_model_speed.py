#!/usr/bin/python3
"""Prompt and generation tokens per second of llama-cpp-python's server beside llama.cpp's own
llama-bench, on the same GGUF file, threads and cores, in one run, taking turns:

    language_model_speed.py --model GGUF --server-python PY --llama-bench LLAMA_BENCH \
        --cores 9-12 [--rounds 3] [--prompt 512] [--generate 128]

llama-bench runs pp PROMPT (a prompt of that many tokens) and tg GENERATE at depth PROMPT (that
many tokens generated after such a prompt), at the server's batch sizes (512), one thread a
core, flash attention off and a 16-bit KV cache as llama-cpp-python's defaults have them, or
with --engine-settings both sides with flash attention and the 8-bit keys and 16-bit values that
scripts/run-language-model serves with. The server (PY -m llama_cpp.server, the same
threads) gets, each round, a fresh raw completion (no chat template) of exactly PROMPT tokens
that asks for GENERATE tokens with the end-of-text token barred, streamed: the prompt's rate is
PROMPT over the time to the first token less one token's generation time; the generation rate
is the tokens after the first over the time from the first to the last. Those are what a client
sees, the library's Python around llama.cpp included; llama.cpp's own timing lines of the server
are given beside them. Prints one line a round and the medians, with each ratio (server over
llama-bench; at least 0.95 wanted).
"""

import argparse
import http.client
import json
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import language_model_server  # noqa: E402


def post(port, path, body, stream=False):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    c.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    return c.getresponse()


def llama_bench(binary, model, cores, threads, prompt, generate, engine):
    cmd = ["taskset", "-c", cores, binary, "-m", model, "-t", str(threads), "-b", "512",
           "-r", "3", "-o", "json"]
    # The server's batches: the engine's settings take the prompt 256 tokens at a time, the
    # library's defaults 512.
    cmd += (["-ub", "256", "-fa", "1", "-ctk", "q8_0", "-ctv", "f16"] if engine
            else ["-ub", "512", "-fa", "0"])
    pp = json.loads(subprocess.run(cmd + ["-p", str(prompt), "-n", "0"], capture_output=True,
                                   text=True, check=True).stdout)
    tg = json.loads(subprocess.run(cmd + ["-p", "0", "-n", str(generate), "-d", str(prompt)],
                                   capture_output=True, text=True, check=True).stdout)
    return pp[0]["avg_ts"], tg[0]["avg_ts"]


def server_round(port, words, prompt, generate, eos, salt):
    # A prompt of exactly `prompt` tokens, new each round so that nothing of it is reused.
    text = f"Round {salt}. " + " ".join(words)
    tokens = json.loads(post(port, "/extras/tokenize", {"input": text}).read())["tokens"]
    while len(tokens) < prompt:
        text += " " + " ".join(words)
        tokens = json.loads(post(port, "/extras/tokenize", {"input": text}).read())["tokens"]
    text = json.loads(post(port, "/extras/detokenize", {"tokens": tokens[:prompt]}).read())["text"]
    body = {"prompt": text, "max_tokens": generate, "temperature": 0, "stream": True,
            "logit_bias": {str(eos): -100.0}}
    started = time.monotonic()
    reply = post(port, "/v1/completions", body)
    stamps = []
    for raw in reply:
        line = raw.decode().strip()
        if line.startswith("data: ") and line != "data: [DONE]":
            if json.loads(line[6:])["choices"][0].get("text"):
                stamps.append(time.monotonic())
    first, last = stamps[0] - started, stamps[-1] - stamps[0]
    gen = (len(stamps) - 1) / last
    return prompt / (first - 1 / gen), gen, len(stamps)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--server-python", required=True)
    ap.add_argument("--llama-bench", required=True)
    ap.add_argument("--cores", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--prompt", type=int, default=512)
    ap.add_argument("--generate", type=int, default=128)
    ap.add_argument("--engine-settings", action="store_true",
                    help="flash attention, 8-bit keys and 16-bit values on both sides, as "
                         "scripts/run-language-model serves")
    ap.add_argument("--log", default="/tmp/language_model_speed.server.log")
    a = ap.parse_args()
    threads = language_model_server.threads_of(a.cores)
    eos = int(subprocess.run([a.server_python, "-c",
                              "import sys; from gguf import GGUFReader; "
                              "f = GGUFReader(sys.argv[1]).fields['tokenizer.ggml.eos_token_id'];"
                              " print(int(f.parts[f.data[0]][0]))", a.model],
                             capture_output=True, text=True, check=True).stdout)
    words = ("the quarterly plan covers hiring budget travel support tickets launch dates and "
             "the review of every open question the team raised last week").split()
    rows = []
    for rnd in range(a.rounds):
        bench_pp, bench_tg = llama_bench(a.llama_bench, a.model, a.cores, threads, a.prompt,
                                         a.generate, a.engine_settings)
        log = open(a.log, "w")
        server, port, _ = language_model_server.start(
            a.server_python, a.model, a.cores, 4096, log,
            language_model_server.ENGINE_SETTINGS if a.engine_settings else ())
        try:
            server_round(port, words, 64, 8, eos, f"warm-{rnd}")  # the first call's set-up
            pp, tg, n = server_round(port, words, a.prompt, a.generate, eos, rnd)
        finally:
            language_model_server.stop(server)
            log.close()
        # llama.cpp's own timing lines of the last call: its prompt line counts no time in
        # this library (the prompt is decoded before the counters start), so the prompt's time
        # is the call's total less the generation's.
        text = Path(a.log).read_text()
        gen_ms, runs = map(float,
                           re.findall(r" eval time =\s*([\d.]+) ms /\s*(\d+) runs", text)[-1])
        total_ms = float(re.findall(r"total time =\s*([\d.]+) ms", text)[-1])
        row = {"bench_pp": bench_pp, "bench_tg": bench_tg, "server_pp": pp, "server_tg": tg,
               "server_own_pp": a.prompt / (total_ms - gen_ms) * 1000,
               "server_own_tg": runs / gen_ms * 1000, "tokens": n}
        rows.append(row)
        print(f"round {rnd + 1}: llama-bench pp{a.prompt} {bench_pp:.1f} t/s, tg{a.generate}@d"
              f"{a.prompt} {bench_tg:.1f} t/s; server pp {pp:.1f} t/s ({pp / bench_pp:.3f}x), tg "
              f"{tg:.1f} t/s ({tg / bench_tg:.3f}x) over {n} tokens; its own timing lines pp "
              f"{row['server_own_pp']:.1f}, tg {row['server_own_tg']:.1f}", flush=True)
    med = {k: statistics.median(r[k] for r in rows) for k in ("bench_pp", "bench_tg",
                                                              "server_pp", "server_tg")}
    print(f"median: prompt {med['server_pp']:.1f} / {med['bench_pp']:.1f} t/s = "
          f"{med['server_pp'] / med['bench_pp']:.3f}x; generation {med['server_tg']:.1f} / "
          f"{med['bench_tg']:.1f} t/s = {med['server_tg'] / med['bench_tg']:.3f}x "
          f"({Path(a.model).name}, {threads} threads on cores {a.cores})")


if __name__ == "__main__":
    main()
