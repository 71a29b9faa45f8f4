"""llama-cpp-python's OpenAI-compatible server for the language-model benches: started pinned to
the cores given (one thread a core) on a free loopback port, waited for until it answers."""

import http.client
import os
import socket
import subprocess
import sys
import time


# What scripts/run-language-model sets beyond the defaults: flash attention, keys at 8 bits
# (GGML_TYPE_Q8_0) and values at 16 in the KV cache, the model read, not mapped, the prompt taken
# 256 tokens at a time.
ENGINE_SETTINGS = ["--flash_attn", "true", "--type_k", "8", "--type_v", "1", "--use_mmap", "false",
                   "--n_ubatch", "256"]
# Always off, as scripts/run-language-model has it: the server's default keeps the logits of
# every prompt token (the output layer run for each, and 16k x 128k floats, 8.4 GB, kept), which
# only log-probabilities need and no call of ours asks for.
NO_LOGITS = ["--logits_all", "false"]


def threads_of(cores):
    """How many cores a taskset list such as "9-12" or "1,3" names."""
    return sum(int(r.split("-")[1]) - int(r.split("-")[0]) + 1 if "-" in r else 1
               for r in cores.split(","))


def start(server_python, model, cores, ctx, log, extra=()):
    """The server's process (taskset execs it in place, so the pid is the server's), its port
    and the seconds it took to answer; exits with one sentence when it ends first."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    threads = str(threads_of(cores))
    # The engine is built with its CPU variants as libraries of their own, which llama.cpp looks
    # for beside the executable (python's folder) and in the current folder: run it in theirs.
    server_python = os.path.abspath(server_python)
    libs = subprocess.run([server_python, "-c", "import llama_cpp, os; "
                           "print(os.path.join(os.path.dirname(llama_cpp.__file__), 'lib'))"],
                          capture_output=True, text=True, check=True).stdout.strip()
    server = subprocess.Popen(
        ["taskset", "-c", cores, server_python, "-m", "llama_cpp.server", "--model", model,
         "--host", "127.0.0.1", "--port", str(port), "--n_ctx", str(ctx), "--n_threads", threads,
         "--n_threads_batch", threads, *NO_LOGITS, *extra], stdout=log, stderr=subprocess.STDOUT, cwd=libs)
    started = time.monotonic()
    while True:
        if server.poll() is not None:
            sys.exit("The model server ended before it answered; see " + log.name)
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            c.request("GET", "/v1/models")
            if c.getresponse().status == 200:
                return server, port, time.monotonic() - started
        except OSError:
            time.sleep(0.5)


def stop(server):
    server.terminate()
    try:
        server.wait(30)
    except subprocess.TimeoutExpired:
        server.kill()
