"""Peers of the vocabulary-boosting benchmarks: keyword alignment in numpy, and the BPE encoder,
the ARPA loader and the CTC prefix beam search in plain Python.

Usage:
  vocabulary_peers.py align LOGPROBS.f32 T V TERMS.txt BLANK REPETITIONS OUTPUT.txt
      the best single CTC path of every term (a line of token ids each), free to start and end at
      any frame: all terms at once, one numpy step per frame over [terms, states]; writes each
      term's best score per token.
  vocabulary_peers.py bpe TOKENIZER.json TEXTS.txt REPETITIONS OUTPUT.txt
      lower-case, NFKC, "\u2581" before the text and for every space, then the lowest-ranked merge
      applied everywhere until none applies; writes the ids of every text.
  vocabulary_peers.py arpa MODEL.arpa REPETITIONS
      unigrams and bigrams into dicts (log10 values times ln 10); prints the entry count on the
      first line.
  vocabulary_peers.py beam LOGPROBS.f32 T V VOCAB.txt MODEL.arpa BLANK WIDTH TOPK WEIGHT BONUS
                      REPETITIONS OUTPUT.txt
      the prefix beam search with word scores at every "\u2581" piece and at the end; VOCAB.txt has
      a piece per line, line k for id k; writes the best text. The model's load is not timed.

Each prints the seconds of every timed repetition (after one warm-up for align, bpe and beam),
on one thread.
"""
import math
import os
import sys
import time
import unicodedata

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

WORD_START = "\u2581"
LN10 = math.log(10.0)
OOV = -23.026


def timed(work, repetitions, warm_up=True):
    if warm_up:
        result = work()
    seconds = []
    for _ in range(repetitions):
        t0 = time.perf_counter()
        result = work()
        seconds.append(time.perf_counter() - t0)
    return result, seconds


def align(path, frames, width, terms_path, blank, repetitions, output):
    import numpy

    lp = numpy.fromfile(path, dtype=numpy.float32).reshape(frames, width)
    terms = [[int(x) for x in line.split()] for line in open(terms_path) if line.strip()]
    states = 2 * max(len(t) for t in terms) + 1
    columns = numpy.full((len(terms), states), blank, dtype=numpy.int64)
    skip = numpy.zeros((len(terms), states), dtype=bool)
    last = numpy.zeros(len(terms), dtype=numpy.int64)
    valid = numpy.zeros((len(terms), states), dtype=bool)
    for i, ids in enumerate(terms):
        for n, token in enumerate(ids):
            columns[i, 2 * n + 1] = token
            if n > 0 and ids[n - 1] != token:
                skip[i, 2 * n + 1] = True
        last[i] = 2 * len(ids)
        valid[i, : 2 * len(ids) + 1] = True
    rows = numpy.arange(len(terms))
    counts = numpy.array([len(t) for t in terms], dtype=numpy.float32)
    floor = numpy.float32(-numpy.inf)

    def run():
        score = numpy.full((len(terms), states), floor, dtype=numpy.float32)
        score[:, 0] = 0
        best = numpy.full(len(terms), floor, dtype=numpy.float32)
        shifted1 = numpy.empty_like(score)
        shifted2 = numpy.empty_like(score)
        for t in range(frames):
            emission = lp[t][columns]
            shifted1[:, 0] = floor
            shifted1[:, 1:] = score[:, :-1]
            shifted2[:, :2] = floor
            shifted2[:, 2:] = score[:, :-2]
            shifted2[~skip] = floor
            score = numpy.maximum(numpy.maximum(score, shifted1), shifted2) + emission
            score[~valid] = floor
            score[:, 0] = 0
            end = numpy.maximum(score[rows, last], score[rows, last - 1])
            best = numpy.maximum(best, end)
        return best / counts

    best, seconds = timed(run, repetitions)
    with open(output, "w") as out:
        out.write("\n".join(repr(float(b)) for b in best) + "\n")
    return seconds


class Bpe:
    def __init__(self, path):
        import json

        model = json.load(open(path, encoding="utf-8"))["model"]
        self.vocab = model["vocab"]
        self.ranks = {}
        for rank, merge in enumerate(model["merges"]):
            left, _, right = merge.partition(" ")
            self.ranks.setdefault((left, right), rank)
        self.by_rank = {rank: pair for pair, rank in self.ranks.items()}
        self.unknown = self.vocab.get("<unk>", 0)

    def encode(self, text):
        prepared = unicodedata.normalize("NFKC", text.lower())
        symbols = list(WORD_START + prepared.replace(" ", WORD_START))
        while len(symbols) >= 2:
            best = None
            for pair in zip(symbols, symbols[1:]):
                rank = self.ranks.get(pair)
                if rank is not None and (best is None or rank < best):
                    best = rank
            if best is None:
                break
            left, right = self.by_rank[best]
            merged = []
            k = 0
            while k < len(symbols):
                if k + 1 < len(symbols) and symbols[k] == left and symbols[k + 1] == right:
                    merged.append(left + right)
                    k += 2
                else:
                    merged.append(symbols[k])
                    k += 1
            symbols = merged
        return [self.vocab.get(s, self.unknown) for s in symbols]


def bpe(tokenizer, texts_path, repetitions, output):
    encoder = Bpe(tokenizer)
    texts = [line.rstrip("\n") for line in open(texts_path, encoding="utf-8")]
    ids, seconds = timed(lambda: [encoder.encode(t) for t in texts], repetitions)
    with open(output, "w") as out:
        out.write("\n".join(" ".join(map(str, i)) for i in ids) + "\n")
    return seconds


def load_arpa(path):
    unigrams, bigrams = {}, {}
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line == "\\end\\":
                break
            if line.startswith("\\"):
                section = line
                continue
            if section not in ("\\1-grams:", "\\2-grams:"):
                continue
            fields = line.split()
            try:
                logprob = float(fields[0]) * LN10
            except ValueError:
                continue
            if section == "\\1-grams:" and len(fields) >= 2:
                backoff = float(fields[2]) * LN10 if len(fields) >= 3 else 0.0
                unigrams[fields[1]] = (logprob, backoff)
            elif section == "\\2-grams:" and len(fields) >= 3:
                backoff = float(fields[3]) * LN10 if len(fields) >= 4 else 0.0
                bigrams.setdefault(fields[1], {})[fields[2]] = (logprob, backoff)
    return unigrams, bigrams


def arpa(path, repetitions):
    model, seconds = timed(lambda: load_arpa(path), repetitions, warm_up=False)
    unigrams, bigrams = model
    print(len(unigrams) + sum(len(inner) for inner in bigrams.values()))
    return seconds


def log_add(a, b):
    if a == -math.inf:
        return b
    if b == -math.inf:
        return a
    m = max(a, b)
    return math.log(math.exp(a - m) + math.exp(b - m)) + m


def beam(path, frames, width, vocab_path, model_path, blank, beam_width, top_k, weight, bonus,
         repetitions, output):
    import numpy

    lp = numpy.fromfile(path, dtype=numpy.float32).reshape(frames, width).tolist()
    pieces = [line.rstrip("\n") for line in open(vocab_path, encoding="utf-8")]
    unigrams, bigrams = load_arpa(model_path)

    def score(word, previous):
        if previous is not None:
            entry = bigrams.get(previous, {}).get(word)
            if entry is not None:
                return entry[0]
            back = unigrams.get(previous, (0.0, 0.0))[1]
        else:
            back = 0.0
        return back + unigrams.get(word, (OOV, 0.0))[0]

    def run():
        # prefix -> [p_blank, p_non_blank, lm, word_pieces, previous_word]
        live = {(): [0.0, -math.inf, 0.0, (), None]}
        ids = [k for k in range(width) if k != blank]
        for frame in lp:
            b = frame[blank] if 0 <= blank < width else -math.inf
            candidates = sorted(ids, key=lambda k: (-frame[k], k))[:top_k]
            following = {}

            def add(prefix, pb, pnb, lm, word, prev):
                stored = following.get(prefix)
                if stored is None:
                    following[prefix] = [pb, pnb, lm, word, prev]
                else:
                    stored[0] = log_add(stored[0], pb)
                    stored[1] = log_add(stored[1], pnb)

            for prefix, (pb, pnb, lm, word, prev) in live.items():
                total = log_add(pb, pnb)
                add(prefix, b + total, -math.inf, lm, word, prev)
                for c in candidates:
                    p = frame[c]
                    text = pieces[c] if c < len(pieces) else ""
                    delta, new_word, new_prev = 0.0, word, prev
                    if text.startswith(WORD_START):
                        joined = "".join(word)
                        if joined:
                            delta = weight * score(joined, prev) + bonus
                            new_prev = joined
                        rest = text[len(WORD_START):]
                        new_word = (rest,) if rest else ()
                    else:
                        new_word = word + (text,)
                    extended = prefix + (c,)
                    if prefix and prefix[-1] == c:
                        add(prefix, -math.inf, pnb + p, lm, word, prev)
                        add(extended, -math.inf, pb + p, lm + delta, new_word, new_prev)
                    else:
                        add(extended, -math.inf, total + p, lm + delta, new_word, new_prev)
            ranked = sorted(following.items(), key=lambda kv: -(log_add(kv[1][0], kv[1][1]) + kv[1][2]))
            live = dict(ranked[:beam_width])
        best, best_score = (), -math.inf
        for prefix, (pb, pnb, lm, word, prev) in live.items():
            joined = "".join(word)
            if joined:
                lm += weight * score(joined, prev) + bonus
            s = log_add(pb, pnb) + lm
            if s > best_score:
                best, best_score = prefix, s
        return "".join(pieces[c] for c in best).replace(WORD_START, " ").strip(" \t")

    text, seconds = timed(run, repetitions)
    with open(output, "w", encoding="utf-8") as out:
        out.write(text + "\n")
    return seconds


def main(argv):
    mode = argv[1]
    if mode == "align":
        seconds = align(argv[2], int(argv[3]), int(argv[4]), argv[5], int(argv[6]), int(argv[7]), argv[8])
    elif mode == "bpe":
        seconds = bpe(argv[2], argv[3], int(argv[4]), argv[5])
    elif mode == "arpa":
        seconds = arpa(argv[2], int(argv[3]))
    elif mode == "beam":
        seconds = beam(argv[2], int(argv[3]), int(argv[4]), argv[5], argv[6], int(argv[7]), int(argv[8]),
                       int(argv[9]), float(argv[10]), float(argv[11]), int(argv[12]), argv[13])
    else:
        raise SystemExit("unknown mode " + mode)
    for s in seconds:
        print(s)


if __name__ == "__main__":
    main(sys.argv)
