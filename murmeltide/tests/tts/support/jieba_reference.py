#!/usr/bin/env python3
"""Exports jieba's HMM tables in the three .bin formats and decodes test strings with
jieba.finalseg.viterbi on the same float32-rounded values.

usage: jieba_reference.py DIR COUNT
Writes DIR/jieba_hmm_start.bin, DIR/jieba_hmm_trans.bin, DIR/jieba_hmm_emit.bin and
DIR/cases.txt: one line per string, "<text>\t<jieba's state letters>"."""
import os
import random
import struct
import sys

import jieba
import jieba.finalseg as finalseg

STATES = "BMES"
directory, count = sys.argv[1], int(sys.argv[2])


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0] if value > -3.4e38 else float("-inf")


start = {s: f32(finalseg.start_P[s]) for s in STATES}
trans = {a: {b: f32(finalseg.trans_P[a].get(b, -3.14e100)) for b in STATES} for a in STATES}
chars = set()
for s in STATES:
    chars.update(c for c in finalseg.emit_P[s] if len(c) == 1)
emit = {s: {c: f32(finalseg.emit_P[s].get(c, -3.14e100)) for c in chars} for s in STATES}

with open(os.path.join(directory, "jieba_hmm_start.bin"), "wb") as out:
    out.write(struct.pack("<4f", *(start[s] for s in STATES)))
with open(os.path.join(directory, "jieba_hmm_trans.bin"), "wb") as out:
    for a in STATES:
        out.write(struct.pack("<4f", *(trans[a][b] for b in STATES)))
with open(os.path.join(directory, "jieba_hmm_emit.bin"), "wb") as out:
    for c in sorted(chars):
        out.write(struct.pack("<I4f", ord(c), *(emit[s][c] for s in STATES)))

# Strings of one to six dictionary words whose characters all have emission records.
words = []
with open(os.path.join(os.path.dirname(jieba.__file__), "dict.txt"), encoding="utf-8") as src:
    for line in src:
        word = line.split(" ", 1)[0]
        if word and all(c in chars for c in word):
            words.append(word)
rng = random.Random(46)
with open(os.path.join(directory, "cases.txt"), "w", encoding="utf-8") as out:
    for _ in range(count):
        text = "".join(rng.choice(words) for _ in range(rng.randint(1, 6)))
        if len(text) < 2:
            text += rng.choice(words)
        _, states = finalseg.viterbi(text, STATES, start, trans, emit)
        out.write(text + "\t" + "".join(states) + "\n")
