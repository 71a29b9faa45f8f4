"""What the tests that compare a converted set with its eager modules share: their arguments
(CHECKPOINTS WORK CONVERTER_DIR), the skip when the set-up was skipped, and the comparisons.

Exit 0 when they agree, 1 when not, 77 when the set-up was skipped.
"""

import sys
from pathlib import Path

import torch


def arguments():
    """(checkpoints, work) with the converter's modules importable; exits 77 when the set-up
    was skipped."""
    checkpoints, work, converter = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    if (work / "skipped").exists():
        print("skipped:", (work / "skipped").read_text().strip())
        sys.exit(77)
    sys.path.insert(0, converter)
    torch.set_grad_enabled(False)
    torch.set_num_threads(1)
    return checkpoints, work


class Comparison:
    def __init__(self):
        self.failures = []

    def fail(self, what):
        self.failures.append(what)

    def agree(self, what, a, b, limit):
        difference = (a - b).abs().max().item()
        print(f"{what}: largest difference {difference:.2e} (limit {limit:g})")
        if not difference <= limit:
            self.fail(what)

    def finish(self):
        if self.failures:
            print("disagree:", ", ".join(self.failures), file=sys.stderr)
            sys.exit(1)
