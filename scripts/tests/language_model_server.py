#!/usr/bin/env python3
"""scripts/run-language-model on the real engine and a real model set.

    language_model_server.py MODEL [unittest arguments, e.g. a test class]

MODEL is a set folder (or .gguf) that the project's converter made. Every server here runs on two
threads with a small context, so each class stays well under 30 s on two cores.
"""

import json
import os
import pathlib
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "scripts" / "run-language-model"
MODEL = None
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
LINE_PREFIX = "language-model: "


def gguf_of(model):
    model = pathlib.Path(model)
    return model if model.is_file() else next(model.glob("*.gguf"))


class Server:
    """One run of the script: its address, model id and the key it demands."""

    def __init__(self, *options, env=None, key=None):
        self.runtime = tempfile.mkdtemp(prefix="language-model-runtime-")
        os.chmod(self.runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        environment.pop("TESSARINE_LANGUAGE_MODEL_KEY", None)
        if key:
            environment["TESSARINE_LANGUAGE_MODEL_KEY"] = key
        environment.update(env or {})
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([str(RUN), "--model", str(MODEL), "--threads", "2", "--context", "2048", *options],
                                        stdout=subprocess.PIPE, stderr=self.stderr, text=True, env=environment)
        self.line = self.process.stdout.readline().rstrip("\n")
        if not self.line.startswith(LINE_PREFIX):
            self.stop()
            raise AssertionError(f"no address line (got {self.line!r}); standard error:\n{self.errors()}")
        _, self.url, self.model = self.line.split(" ")
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.key = key or (pathlib.Path(self.runtime) / "tessarine" / f"language-model-{self.port}.key").read_text().strip()

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def request(self, path, body=None, key="own"):
        headers = {"Content-Type": "application/json"}
        if key:
            headers["Authorization"] = f"Bearer {self.key if key == 'own' else key}"
        data = json.dumps(body).encode() if body is not None else None
        return OPENER.open(urllib.request.Request(self.url + path, data, headers), timeout=60)

    def status_of(self, path, body=None, key="own"):
        try:
            with self.request(path, body, key) as response:
                return response.status
        except urllib.error.HTTPError as e:
            return e.code

    def greedy(self, prompt, tokens=24):
        body = {"model": self.model, "prompt": prompt, "max_tokens": tokens, "temperature": 0}
        with self.request("/completions", body) as response:
            return json.load(response)["choices"][0]["text"]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=15)
        finally:
            self.process.stdout.close()
            shutil.rmtree(self.runtime, ignore_errors=True)


def run_refused(*options, env=None, model=None):
    """A run that must end at once with one sentence: its status and its last line."""
    environment = dict(os.environ, **(env or {}))
    result = subprocess.run([str(RUN), "--model", str(model or MODEL), "--threads", "2", *options],
                            capture_output=True, text=True, env=environment, timeout=120)
    lines = result.stderr.strip().splitlines()
    return result.returncode, result.stdout, lines[-1] if lines else ""


class ServesThisUserOnly(unittest.TestCase):
    def test_answers_with_the_key_streamed_and_whole_refuses_without_it_and_ends_on_sigterm(self):
        server = Server()
        try:
            self.assertRegex(server.line, r"^language-model: http://127\.0\.0\.1:\d+/v1 \S+$")
            # The key: a 0600 file in a private folder of the runtime folder, never on a command line.
            key_file = pathlib.Path(server.runtime) / "tessarine" / f"language-model-{server.port}.key"
            self.assertEqual(stat.S_IMODE(key_file.stat().st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(key_file.parent.stat().st_mode), 0o700)
            self.assertGreaterEqual(len(server.key), 32)
            cmdline = pathlib.Path(f"/proc/{server.process.pid}/cmdline").read_bytes()
            self.assertNotIn(server.key.encode(), cmdline)
            self.assertNotIn(server.key, server.errors())

            with server.request("/models") as response:
                self.assertIn(server.model, [m["id"] for m in json.load(response)["data"]])
            for path, body in (("/models", None),
                               ("/chat/completions", {"messages": [{"role": "user", "content": "Hi"}]})):
                self.assertEqual(server.status_of(path, body, key=None), 401, path)
                self.assertEqual(server.status_of(path, body, key=server.key[:-1] + "x"), 401, path)

            chat = {"model": server.model, "max_tokens": 16, "temperature": 0,
                    "messages": [{"role": "system", "content": "You answer in one short sentence."},
                                 {"role": "user", "content": "What is the capital of France?"}]}
            with server.request("/chat/completions", chat) as response:
                whole = json.load(response)
            self.assertEqual(whole["choices"][0]["message"]["role"], "assistant")
            self.assertTrue(whole["choices"][0]["message"]["content"].strip())
            self.assertGreater(whole["usage"]["completion_tokens"], 0)

            with server.request("/chat/completions", dict(chat, stream=True)) as response:
                self.assertTrue(response.headers["Content-Type"].startswith("text/event-stream"))
                events = [line[6:] for line in response.read().decode().splitlines() if line.startswith("data: ")]
            self.assertEqual(events[-1], "[DONE]")
            streamed = "".join(json.loads(e)["choices"][0]["delta"].get("content", "") for e in events[:-1])
            # Greedy: the stream says what the whole answer said.
            self.assertEqual(streamed, whole["choices"][0]["message"]["content"])

            # Idle once nothing is asked: no CPU time at all over three seconds (one clock tick
            # allowed for the reading itself landing on the edge).
            def cpu_ticks():
                fields = pathlib.Path(f"/proc/{server.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
                return int(fields[11]) + int(fields[12])
            time.sleep(1)
            before = cpu_ticks()
            time.sleep(3)
            self.assertLessEqual(cpu_ticks() - before, 1)
        finally:
            status = server.stop()
        self.assertEqual(status, 0, server.errors())
        self.assertFalse(key_file.exists())
        # The port is free again and nothing of the run is left running.
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind(("127.0.0.1", server.port))
        self.assertNotIn(str(server.process.pid), os.listdir("/proc"))

    def test_a_key_from_the_environment_is_the_one_demanded_and_no_file_is_written(self):
        key = "k" * 40
        server = Server(key=key)
        try:
            self.assertEqual(server.status_of("/models"), 200)
            self.assertEqual(server.status_of("/models", key="k" * 39), 401)
            self.assertEqual(list((pathlib.Path(server.runtime)).rglob("*.key")), [])
        finally:
            self.assertEqual(server.stop(), 0)

    def test_sigterm_while_a_stream_is_running_still_ends_cleanly(self):
        server = Server()
        chat = {"model": server.model, "max_tokens": 400, "temperature": 0, "stream": True,
                "messages": [{"role": "user", "content": "Write a long story about a lighthouse."}]}
        response = server.request("/chat/completions", chat)
        try:
            self.assertTrue(response.readline().startswith(b"data: "))
            self.assertEqual(server.stop(), 0, server.errors())
        finally:
            response.close()


    def test_sigterm_while_a_whole_answer_is_being_made_ends_within_seconds(self):
        # The application's calls are whole answers of up to thousands of tokens; an application
        # killed in the middle of one leaves the server the SIGTERM of its parent's death, and
        # the answer, which nobody reads any more, must not keep it (and the model's memory) on.
        server = Server()
        # The end of a turn and of the text banned, so that the answer runs to its limit.
        chat = {"model": server.model, "max_tokens": 1800, "temperature": 0,
                "logit_bias": {"0": -100, "1": -100, "2": -100},
                "messages": [{"role": "user", "content": "Write a long story about a lighthouse."}]}
        answered = []

        def ask():
            try:
                answered.append(server.status_of("/chat/completions", chat))
            except OSError:
                pass  # the connection goes with the server

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        time.sleep(2)
        self.assertFalse(answered, "the answer was made before the signal")
        started = time.monotonic()
        status = server.stop()
        self.assertLess(time.monotonic() - started, 8, "the server made the whole answer first")
        self.assertEqual(status, 0, server.errors())

    def test_the_server_ends_when_the_program_that_started_it_is_killed(self):
        # A parent that starts the server, prints its process id and is then killed outright,
        # as a crashed application would be: nothing may go on holding the model and the port.
        runtime = tempfile.mkdtemp(prefix="language-model-runtime-")
        os.chmod(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        environment.pop("TESSARINE_LANGUAGE_MODEL_KEY", None)
        parent_code = (
            "import subprocess, sys\n"
            "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, text=True)\n"
            "print(p.pid, p.stdout.readline().strip(), flush=True)\n"
            "import time; time.sleep(600)\n")
        parent = subprocess.Popen([sys.executable, "-c", parent_code, str(RUN), "--model", str(MODEL),
                                   "--threads", "2", "--context", "2048"],
                                  stdout=subprocess.PIPE, text=True, env=environment)
        try:
            pid, line = parent.stdout.readline().split(" ", 1)
            self.assertTrue(line.startswith(LINE_PREFIX), line)
            port = int(line.split(" ")[1].split(":")[2].split("/")[0])
            parent.kill()
            parent.wait(timeout=10)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and pathlib.Path(f"/proc/{pid}").exists():
                time.sleep(0.1)
            self.assertFalse(pathlib.Path(f"/proc/{pid}").exists(), "the server outlived its parent")
            self.assertFalse((pathlib.Path(runtime) / "tessarine" / f"language-model-{port}.key").exists(),
                             "the key file is left behind")
        finally:
            parent.kill()
            parent.stdout.close()
            shutil.rmtree(runtime, ignore_errors=True)


class Refusals(unittest.TestCase):
    def test_a_port_taken(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, out, last = run_refused("--port", str(port))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(last, f"run-language-model: Port {port} of 127.0.0.1 is already in use; "
                               "choose another with --port, or leave it out for a free one.")

    def test_damaged_model_files(self):
        original = gguf_of(MODEL)
        with tempfile.TemporaryDirectory() as work:
            cut = pathlib.Path(work) / "cut.gguf"
            with open(original, "rb") as source, open(cut, "wb") as target:
                target.write(source.read(original.stat().st_size // 2))
            not_gguf = pathlib.Path(work) / "text.gguf"
            not_gguf.write_text("this is not a model\n")
            empty = pathlib.Path(work) / "empty.gguf"
            empty.touch()
            header_only = pathlib.Path(work) / "header.gguf"
            with open(original, "rb") as source, open(header_only, "wb") as target:
                target.write(source.read(64))
            for damaged in (cut, not_gguf, empty, header_only):
                with self.subTest(damaged.name):
                    before = damaged.read_bytes()
                    status, out, last = run_refused(model=damaged)
                    self.assertEqual((status, out), (1, ""))
                    self.assertRegex(last, rf"^run-language-model: The language model at {damaged} is damaged; make it again with .+\.$")
                    # Nothing lost: the file is left as it was for the user to look at.
                    self.assertEqual(damaged.read_bytes(), before)
            folder = pathlib.Path(work) / "empty-set"
            folder.mkdir()
            status, _, last = run_refused(model=folder)
            # A folder is a set: the library's check of it speaks first.
            self.assertEqual(status, 1)
            self.assertRegex(last, rf"^murmeltide-cli: The language model at {folder} is damaged \(it has no manifest.json\); make it again with .+\.$")
            status, _, last = run_refused(model=pathlib.Path(work) / "absent")
            self.assertEqual((status, last), (1, f"run-language-model: There is no language model at {work}/absent."))

    def test_bad_options(self):
        for options, sentence in ((["--threads", "two"], "--threads takes a whole number, not 'two'."),
                                  (["--contexts", "9"], "Unknown option '--contexts'; the options are --model, --threads, --port and --context.")):
            with self.subTest(options):
                status, out, last = run_refused(*options)
                self.assertEqual((status, out, last), (1, "", f"run-language-model: {sentence}"))

    def test_the_engine_missing_and_not_installable(self):
        # A venv that is not there, no wheel in the cache and a package index that refuses: the
        # set-up fails at once with one sentence, and leaves no half-made venv behind as if whole.
        with tempfile.TemporaryDirectory() as work:
            venv = pathlib.Path(work) / "venv"
            env = {"TESSARINE_LANGUAGE_MODEL_VENV": str(venv), "XDG_CACHE_HOME": str(pathlib.Path(work) / "cache"),
                   "PIP_INDEX_URL": "http://127.0.0.1:9/simple", "PIP_FIND_LINKS": "", "PIP_RETRIES": "0",
                   "PIP_DEFAULT_TIMEOUT": "5", "no_proxy": "127.0.0.1"}
            status, out, last = run_refused(env=env)
            self.assertEqual((status, out), (1, ""))
            self.assertEqual(last, "run-language-model: The language-model engine is missing and could not be installed (the reason is above).")
            self.assertEqual(list(venv.glob(".complete-*")), [])
            self.assertEqual([p.name for p in (pathlib.Path(work) / "cache" / "tessarine" / "wheels").iterdir()
                              if not p.name.endswith(".log")], [])


VENV = pathlib.Path(os.environ.get("TESSARINE_LANGUAGE_MODEL_VENV", ROOT / "third_party" / "language-model-venv"))
# The logits of every position of a fixed text, through the server's own loader of the CPU
# library and its settings of the context (8-bit KV cache, flash attention).
LOGITS = """
import importlib.machinery, importlib.util, pathlib, sys
import numpy as np
loader = importlib.machinery.SourceFileLoader("server", sys.argv[1])
spec = importlib.util.spec_from_loader("server", loader)
server = importlib.util.module_from_spec(spec)
loader.exec_module(server)
import llama_cpp
variant = server.load_cpu_backend(pathlib.Path(llama_cpp.__file__).parent / "lib", sys.argv[4])
llm = llama_cpp.Llama(sys.argv[2], n_ctx=512, n_threads=2, n_threads_batch=2, logits_all=True, verbose=False,
                      flash_attn=True, type_k=server.KEY_CACHE_TYPE, type_v=server.VALUE_CACHE_TYPE)
tokens = llm.tokenize(sys.argv[5].encode())
llm.eval(tokens)
np.save(sys.argv[3], np.array(llm.scores[: len(tokens)]))
print(variant)
"""
TRANSCRIPT = ("Alice: Thanks for joining, Bob. Bob: Happy to. So we agreed the budget is 12,000 euros and "
              "the launch moves to March 3rd. Alice: Right, and I'll send the notes to Carol in Berlin today. "
              "Bob: Good. Can Dev check the contract before Friday? Alice: I'll ask him.")


class CpuVariants(unittest.TestCase):
    def test_the_variant_chosen_at_run_time_reads_a_text_as_the_portable_one_does(self):
        # The variants sum in different orders, so their logits differ by rounding (about a tenth
        # of a logit on average here), and a long greedy text may part where two tokens nearly
        # tie; a wrong kernel differs by far more. Read with the same text forced, the next token
        # each predicts is the same at nearly every position.
        with tempfile.TemporaryDirectory() as work:
            runs = {}
            for variant in ("", "x64"):
                target = pathlib.Path(work) / f"{variant or 'chosen'}.npy"
                result = subprocess.run([str(VENV / "bin" / "python"), "-c", LOGITS, str(ROOT / "scripts" / "language-model-server"),
                                         str(gguf_of(MODEL)), str(target), variant, TRANSCRIPT],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                runs[variant or result.stdout.strip()] = target
            self.assertIn("x64", runs)
            check = subprocess.run([str(VENV / "bin" / "python"), "-c", """
import sys, numpy as np
a, b = np.load(sys.argv[1]), np.load(sys.argv[2])
print((a.argmax(1) == b.argmax(1)).mean(), np.abs(a - b).mean(), np.abs(a - b).max(), len(a))
""", *map(str, runs.values())], capture_output=True, text=True, check=True)
        agreement, mean_difference, largest_difference, positions = map(float, check.stdout.split())
        self.assertGreater(positions, 40)
        self.assertGreaterEqual(agreement, 0.95, f"variants {list(runs)}")
        self.assertLess(mean_difference, 0.5)
        self.assertLess(largest_difference, 3.0)

    def test_a_variant_the_engine_lacks_is_refused(self):
        status, _, last = run_refused(env={"TESSARINE_LANGUAGE_MODEL_CPU_VARIANT": "pentium"})
        self.assertEqual(status, 1)
        self.assertRegex(last, r"^run-language-model: The engine has no CPU variant 'pentium' \(it has .*x64.*\)\.$")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    MODEL = pathlib.Path(sys.argv[1]).resolve()
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
