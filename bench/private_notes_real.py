#!/usr/bin/python3
"""The on-device language model writing Private Mode's notes, title and insights of meetings of
real speech, through the application's own classes (private_notes_run) and the Custom provider:

    private_notes_real.py --model GGUF --label NAME --server-python PY --run PRIVATE_NOTES_RUN \
        --cores 9-12 --out DIR [--ctx 12288] [--template-kwargs JSON] [--engine-settings] \
    [--think-as-asked] \
    --meetings T.txt ...
    private_notes_real.py --summarize PRIVATE_NOTES_RUN OUT/LABEL.json ...

Starts llama-cpp-python's OpenAI-compatible server (PY -m llama_cpp.server, pinned with
taskset to CORES, one thread a core) on a free loopback port, and a recording relay in front of
it, through which private_notes_run sends every call; per meeting it gives:
- seconds from the start to the notes, the title and the insights (the title and the notes begin
  together, the insights after the notes, as the application's pipeline runs them after a stop);
- each call as the model answered it: whether the participants' and the classification's JSON,
  the title and the notes were usable on the first answer, and how many notes and analysis calls
  were made (a second one is the retry the application makes after a reply it cannot use);
- any "<think>" or "</think>" text in the notes, the title or the insights document;
- the names (capitalised words not at a sentence's start) and numbers in the notes that the
  transcript does not hold, compared case-insensitively;
and, for the server: its peak and idle resident memory, its CPU over 10 s with nothing asked,
and each call's prompt and generation tokens per second from llama.cpp's own timing lines.
Everything is written to OUT/LABEL.json; a line a meeting is printed.
"""

import argparse
import http.client
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import language_model_server  # noqa: E402


class Relay(http.server.ThreadingHTTPServer):
    """Forwards each request to the model server as it is and keeps it with the answer."""
    daemon_threads = True

    def __init__(self, upstream, think_as_asked=False):
        super().__init__(("127.0.0.1", 0), RelayHandler)
        self.upstream = upstream
        self.think_as_asked = think_as_asked
        self.exchanges = []
        self.lock = threading.Lock()


class RelayHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def forward(self, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=3600)
        # The length is the body's as forwarded (which --think-as-asked may have changed).
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("host", "content-length")}
        started = time.monotonic()
        conn.request(self.command, self.path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        self.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        if self.command == "POST":
            with self.server.lock:
                self.server.exchanges.append({"request": body.decode("utf-8", "replace"),
                                              "status": reply.status,
                                              "reply": data.decode("utf-8", "replace"),
                                              "started": started, "ended": time.monotonic()})

    def do_GET(self):
        self.forward(None)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.server.think_as_asked:
            # What the Custom provider could send for the thinking flag the application gives
            # each call: SmolLM3's own switch in the system text for the calls made with it off
            # (all but the insights' classification and analysis).
            request = json.loads(body)
            system = request["messages"][0]
            if kind_of(system["content"]) not in ("classification", "analysis"):
                system["content"] += "\n/no_think"
                body = json.dumps(request).encode()
        self.forward(body)


def rss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


# --- what each call is, by the application's own system texts.
KINDS = [("Identify the people who are actually speaking", "participants"),
         ("Give this meeting a short, specific label", "title"),
         ("You are distilling one section", "distillation"),
         ("You will receive dense narratives", "merge"),
         ("You are an expert meeting analyst", "notes"),
         ("Rewrite these meeting notes", "tighten"),
         ("You are checking meeting notes", "verify"),
         ("You are classifying a meeting transcript", "classification")]


def kind_of(system):
    for prefix, kind in KINDS:
        if system.startswith(prefix):
            return kind
    return "analysis"


def first_json_object(text):
    """The lenient extraction the application applies: fences dropped, then the first balanced
    object, braces inside strings not counted."""
    t = text.strip()
    if t.startswith("```"):
        t = t.split("\n", 1)[1] if "\n" in t else ""
        if t.rstrip().endswith("```"):
            t = t.rstrip()[:-3]
    start = t.find("{")
    if start < 0:
        return None
    depth, quoted, escaped = 0, False, False
    for i in range(start, len(t)):
        c = t[i]
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                try:
                    value = json.loads(t[start:i + 1])
                except ValueError:
                    return None
                return value if isinstance(value, dict) else None
    return None


THINK = re.compile(r"</?think>", re.I)


def usable(kind, reply):
    """Whether a first answer is what the call asked for, before any retry or fallback."""
    if THINK.search(reply):
        return False
    if kind == "participants":
        obj = first_json_object(reply)
        return obj is not None and ("me" in obj or "them" in obj)
    if kind == "classification":
        obj = first_json_object(reply)
        return obj is not None and isinstance(obj.get("meeting_type"), str)
    if kind == "analysis":
        return first_json_object(reply) is not None
    if kind == "title":
        words = reply.strip().strip("\"'.").split()
        return 1 <= len(words) <= 8
    if kind == "notes":
        return len(reply) >= 40 and bool(re.search(r"^\s*(#|[-*•] |TL;DR)", reply, re.M))
    return bool(reply.strip())


COMMON = set("""a an and are as at be but by for from has have he her his i if in into is it its
me my no not of on or our she so that the their them then there they this to was we were what
when which who will with you your yes okay ok yeah also all one two three four five six
none tl dr key points action items decisions next steps summary discussion topics notes meeting
participants open questions follow ups follow-ups overview other participant unknown
highlights takeaways takeaway highlight recommendations insights attendees agenda""".split())


def invented(notes, transcript):
    """Names and numbers of the notes that the transcript does not hold."""
    heard = set(re.findall(r"[a-z0-9']+", transcript.lower()))
    names, numbers = set(), set()
    for line in notes.splitlines():
        body = re.sub(r"^\s*(#+|[-*•]|\d+\.)\s*", "", line)
        body = re.sub(r"[*_`#>]", "", body)
        for sentence in re.split(r"(?<=[.!?:;])\s+", body):
            words = re.findall(r"[A-Za-z][A-Za-z'-]*|\d[\d,.:%]*", sentence)
            for i, w in enumerate(words):
                if w[0].isdigit():
                    digits = re.sub(r"[^\d]", " ", w).split()
                    if any(d not in heard for d in digits):
                        numbers.add(w.rstrip(".,"))
                elif i > 0 and w[0].isupper() and w.lower() not in COMMON:
                    stem = w.lower().split("'")[0]
                    if stem not in heard and stem.rstrip("s") not in heard:
                        names.add(w)
    return sorted(names), sorted(numbers)


PERF = re.compile(r"(prompt eval|eval) time =\s*([\d.]+) ms /\s*(\d+) (?:tokens|runs)")


def app_verdicts(run, calls):
    """The application's own reading of each answer (private_notes_run --check)."""
    lines = "".join(json.dumps({"kind": c["kind"], "reply": c["reply"] or ""}) + "\n"
                    for c in calls)
    out = subprocess.run([run, "--check"], input=lines, capture_output=True, text=True,
                         check=True).stdout.split()
    return [v == "true" for v in out]


def summarize(run_binary, paths):
    """The shares over every meeting of each run given (OUT/LABEL.json), from the kept answers:
    the application's own reading of each first answer, and the names and numbers check."""
    for path in paths:
        run = json.loads(Path(path).read_text())
        ms = run["meetings"]
        print(f"{run['label']} ({len(ms)} meetings; server RSS peak {run['rss_mb_peak']} MB, "
              f"idle CPU {run['idle_cpu_percent_after_load']} % / "
              f"{run['idle_cpu_percent_after_meetings']} %):")
        for kind in ("participants", "classification", "analysis", "title", "notes"):
            firsts = [c for m in ms for c in [x for x in m["calls"] if x["kind"] == kind][:1]]
            ours = sum(usable(kind, c["reply"] or "") for c in firsts)
            app = sum(app_verdicts(run_binary, firsts))
            print(f"  {kind}: the first answer taken by the application in {app}/{len(ms)} "
                  f"(and as asked, no think text, in {ours}/{len(ms)})")
        retries = sum(1 for m in ms if m["first_try"]["notes"]["calls"] > 1)
        second = sum(1 for m in ms if m["first_try"]["analysis"]["calls"] > 1)
        failed = sum(1 for m in ms if m["insights_failure"])
        think = sum(1 for m in ms for c in m["calls"] if c["think_text"])
        print(f"  notes asked again in {retries}; analysis asked again in {second}; insights "
              f"failed in {failed}; answers with think text {think}; think text in the "
              f"output of {sum(1 for m in ms if m['think_in_output'])}")
        for m in ms:
            transcript = run.get("transcripts", {}).get(m["meeting"], [None])[0]
            names, numbers = m["invented_names"], m["invented_numbers"]
            if transcript:
                names, numbers = invented(m["notes"] + "\n" + m["title"], transcript)
            print(f"  {m['meeting']}: notes {m['notes_seconds']} s, title {m['title_seconds']} s "
                  f"{m['title']!r}, insights {m['insights_seconds']} s "
                  f"{m['insights_failure'] or ''}; not in the transcript: names {names}, "
                  f"numbers {numbers}")


def main():
    if sys.argv[1:2] == ["--summarize"]:
        summarize(sys.argv[2], sys.argv[3:])
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--label", required=True)
    ap.add_argument("--server-python", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--cores", required=True)
    ap.add_argument("--client-cores", default=None)
    ap.add_argument("--out", required=True)
    ap.add_argument("--ctx", type=int, default=12288)
    ap.add_argument("--template-kwargs", default=None)
    ap.add_argument("--think-as-asked", action="store_true",
                    help="the relay adds /no_think to the calls the application makes with "
                         "thinking off")
    ap.add_argument("--as-own-engine", action="store_true",
                    help="private_notes_run adopts the relay's address as the application adopts "
                         "its own engine's (thinking switch, context limits, key); needs --model "
                         "in a set folder (its manifest beside it)")
    ap.add_argument("--engine-settings", action="store_true",
                    help="flash attention and an 8-bit KV cache, as scripts/run-language-model")
    ap.add_argument("--meetings", nargs="+", required=True)
    a = ap.parse_args()
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    cores = a.cores
    threads = language_model_server.threads_of(cores)
    log = open(out / f"{a.label}.server.log", "w")
    extra = ["--model_alias", a.label]
    if a.template_kwargs:
        extra += ["--chat_template_kwargs", a.template_kwargs]
    if a.engine_settings:
        extra += language_model_server.ENGINE_SETTINGS
    server, port, load_seconds = language_model_server.start(a.server_python, a.model, cores,
                                                             a.ctx, log, extra)
    try:
        pid = server.pid
        time.sleep(2)
        t0, c0 = time.monotonic(), cpu_ticks(pid)
        time.sleep(10)
        idle_cpu = (cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)
        idle_rss_loaded = rss_kb(pid)

        relay = Relay(port, a.think_as_asked)
        threading.Thread(target=relay.serve_forever, daemon=True).start()
        peak = [0]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                peak[0] = max(peak[0], rss_kb(pid))
                time.sleep(0.25)
        threading.Thread(target=watch, daemon=True).start()

        env = dict(os.environ, TESSARINE_BENCH_MODEL_URL=f"http://127.0.0.1:{relay.server_port}/v1",
                   TESSARINE_BENCH_MODEL=a.label, QT_QPA_PLATFORM="offscreen")
        if a.as_own_engine:
            # The engine's command as the application runs it: it names the relay's address and
            # waits for SIGTERM; the server behind the relay is this script's.
            runner = out / f"{a.label}-own-engine-runner"
            # The sleep goes with the runner: it holds the pipes the run's output is read from.
            runner.write_text("#!/bin/sh\n"
                              f"echo 'language-model: http://127.0.0.1:{relay.server_port}/v1 {a.label}'\n"
                              "sleep 86400 &\ntrap 'kill $! 2>/dev/null; exit 0' TERM\nwait\n")
            runner.chmod(0o755)
            env.update(TESSARINE_BENCH_ENGINE_RUNNER=str(runner),
                       TESSARINE_BENCH_ENGINE_SET=str(Path(a.model).resolve().parent),
                       TESSARINE_BENCH_ENGINE_CONTEXT=str(a.ctx))
        meetings = []
        for path in a.meetings:
            first = len(relay.exchanges)
            result_path = out / f"{a.label}-{Path(path).stem}.result.json"
            run = ([] if not a.client_cores else ["taskset", "-c", a.client_cores]) + \
                [a.run, path, str(result_path)]
            started = time.monotonic()
            done = subprocess.run(run, env=env, capture_output=True, text=True)
            wall = time.monotonic() - started
            if done.returncode != 0:
                print(done.stderr, file=sys.stderr)
                sys.exit(f"private_notes_run failed on {path}")
            result = json.loads(result_path.read_text())
            transcript = Path(path).read_text()
            calls = []
            for ex in relay.exchanges[first:]:
                req = json.loads(ex["request"])
                system = req["messages"][0]["content"].removesuffix("\n/no_think").removesuffix("\n/think")
                try:
                    content = json.loads(ex["reply"])["choices"][0]["message"]["content"] or ""
                    usage = json.loads(ex["reply"]).get("usage", {})
                except (ValueError, KeyError, IndexError, TypeError):
                    content, usage = None, {}
                kind = kind_of(system)
                calls.append({"kind": kind, "status": ex["status"],
                              "seconds": round(ex["ended"] - ex["started"], 2),
                              "prompt_tokens": usage.get("prompt_tokens"),
                              "completion_tokens": usage.get("completion_tokens"),
                              "max_tokens": req.get("max_tokens"),
                              "usable": content is not None and usable(kind, content),
                              "think_text": bool(content and THINK.search(content)),
                              "reply": content})
            notes = result["notes"]["value"] or ""
            title = result["title"]["value"] or ""
            document = json.dumps(result["insights"]["value"] or {})
            names, numbers = invented(notes + "\n" + title, transcript)
            first_try = {}
            for kind in ("participants", "title", "notes", "classification", "analysis"):
                of_kind = [c for c in calls if c["kind"] == kind]
                first_try[kind] = {"calls": len(of_kind),
                                   "first_usable": bool(of_kind) and of_kind[0]["usable"]}
            meeting = {"meeting": Path(path).stem, "wall_seconds": round(wall, 1),
                       "notes_seconds": round(result["notes"]["seconds"], 1),
                       "title_seconds": round(result["title"]["seconds"], 1),
                       "insights_seconds": round(result["insights"]["seconds"], 1),
                       "notes_failure": result["notes"]["failure"],
                       "title_failure": result["title"]["failure"],
                       "insights_failure": result["insights"]["failure"],
                       "title": title, "notes": notes,
                       "think_in_output": bool(THINK.search(notes + title + document)),
                       "invented_names": names, "invented_numbers": numbers,
                       "first_try": first_try, "calls": calls}
            meetings.append(meeting)
            # Kept as the run goes, so that a meeting measured is never lost.
            (out / f"{a.label}.partial.json").write_text(json.dumps(meetings))
            print(f"{a.label} {meeting['meeting']}: notes {meeting['notes_seconds']} s, "
                  f"title {meeting['title_seconds']} s ({title!r}), insights "
                  f"{meeting['insights_seconds']} s; first try "
                  + ", ".join(f"{k} {v['first_usable']}/{v['calls']}" for k, v in first_try.items())
                  + f"; think {meeting['think_in_output']}; invented names {names}, numbers "
                  f"{numbers}; failures: {meeting['notes_failure'] or '-'} / "
                  f"{meeting['title_failure'] or '-'} / {meeting['insights_failure'] or '-'}",
                  flush=True)
        stop.set()
        time.sleep(2)
        t0, c0 = time.monotonic(), cpu_ticks(pid)
        time.sleep(10)
        idle_cpu_after = (cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)
        idle_rss_after = rss_kb(pid)
    finally:
        language_model_server.stop(server)
        log.close()
    perf = {"prompt eval": [], "eval": []}
    for m in PERF.finditer((out / f"{a.label}.server.log").read_text()):
        ms, n = float(m.group(2)), int(m.group(3))
        if n and ms > 0:
            perf[m.group(1)].append(n / ms * 1000)
    summary = {"label": a.label, "model": a.model, "cores": cores, "threads": threads,
               "ctx": a.ctx, "template_kwargs": a.template_kwargs,
               "engine_settings": a.engine_settings, "think_as_asked": a.think_as_asked,
               "load_seconds": round(load_seconds, 1),
               "idle_cpu_percent_after_load": round(idle_cpu * 100, 2),
               "idle_cpu_percent_after_meetings": round(idle_cpu_after * 100, 2),
               "rss_mb_loaded": idle_rss_loaded // 1024, "rss_mb_peak": peak[0] // 1024,
               "rss_mb_idle_after": idle_rss_after // 1024,
               "prompt_tokens_per_s": [round(x, 1) for x in perf["prompt eval"]],
               "generation_tokens_per_s": [round(x, 1) for x in perf["eval"]],
               "meetings": meetings,
               "transcripts": {Path(p).stem: [Path(p).read_text()] for p in a.meetings}}
    (out / f"{a.label}.json").write_text(json.dumps(summary, indent=1))
    print(f"{a.label}: load {summary['load_seconds']} s, idle CPU "
          f"{summary['idle_cpu_percent_after_load']} % after the load and "
          f"{summary['idle_cpu_percent_after_meetings']} % after the meetings, RSS loaded "
          f"{summary['rss_mb_loaded']} MB, peak {summary['rss_mb_peak']} MB, idle after "
          f"{summary['rss_mb_idle_after']} MB")


if __name__ == "__main__":
    main()
