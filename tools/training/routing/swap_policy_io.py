"""Reading, writing, building and checking the routing swap-policy tables.

The router evaluates a fixed two-layer network on the signs of a 16x8 score
matrix (candidate c, lookahead generation g -> entry c*8+g):

    h   = relu(b1 + sum_i sign(x_i) * W1[i])        (row additions, in order)
    out = h @ W2 + b2                                (ordered float32 sums)
    choice = first index of the strict maximum of out

A handful of entries are fixed by the module's interface and must never move;
everything else is ours.  The tables are laid out as a block-structured network:
hidden units 0..3 are the ones whose leading values are fixed, units
4 .. 4+16*K-1 hold K units per candidate evaluating one shared per-candidate
scoring MLP on that candidate's eight signs, and the remaining units are
constant (no input weights) and carry per-output bias offsets through W2.
"""

from __future__ import annotations

import struct
from pathlib import Path

import numpy as np

from ..trainkit import safetensors

N_CAND = 16
N_GEN = 8
N_IN = N_CAND * N_GEN
N_HID = 256

# Values the module's interface pins down.
FIXED_B2 = np.array(
    [0.015063438, -0.00079683634, -0.009582824, -0.0030285046, 0.003936384,
     0.03690528, 0.037046857, 0.033043828, 0.018798096, 0.033396237,
     -0.02553542, -0.041432396, -0.046448324, -0.039700575, -0.05420715,
     -0.049168386], dtype=np.float32)
FIXED_B1_HEAD = np.array([0.16121605, 0.16717629, 0.10998232, 0.19958052], dtype=np.float32)
FIXED_W1_ROW0_HEAD = np.array([0.099216454, 0.076229334, 0.040478338, -0.05692336], dtype=np.float32)
FIXED_W2_ROW0_HEAD = np.array([0.050055046, 0.11395131, -0.057765946, -0.115512915], dtype=np.float32)

FIRST_BLOCK_UNIT = 4  # hidden units before this one have pinned entries


class SwapPolicyTables:
    """The four float32 tables in the module's shapes and row-major orders."""

    def __init__(self, b1, w1, w2, b2):
        self.b1 = np.ascontiguousarray(b1, dtype=np.float32).reshape(N_HID)
        self.w1 = np.ascontiguousarray(w1, dtype=np.float32).reshape(N_IN, N_HID)
        self.w2 = np.ascontiguousarray(w2, dtype=np.float32).reshape(N_HID, N_CAND)
        self.b2 = np.ascontiguousarray(b2, dtype=np.float32).reshape(N_CAND)

    # -- evaluation exactly as the router does it ---------------------------------
    def outputs(self, scores) -> np.ndarray:
        """The 16 outputs for one 128-entry score matrix, float32 step by step."""
        x = np.asarray(scores, dtype=np.float32).reshape(N_IN)
        h = self.b1.copy()
        for i in range(N_IN):
            if x[i] > 0:
                h = h + self.w1[i]
            elif x[i] < 0:
                h = h - self.w1[i]
        h = np.maximum(h, np.float32(0))
        acc = np.zeros(N_CAND, dtype=np.float32)
        for j in range(N_HID):
            acc = acc + h[j] * self.w2[j]  # separate float32 multiply and add
        return acc + self.b2

    def choose(self, scores) -> int:
        out = self.outputs(scores)
        best, m = 0, out[0]
        for k in range(1, N_CAND):
            if out[k] > m:
                best, m = k, out[k]
        return best

    # -- checks -------------------------------------------------------------------
    def check_fixed(self) -> list[str]:
        problems = []
        if not np.array_equal(self.b2, FIXED_B2):
            problems.append("b2 differs from the pinned values")
        if not np.array_equal(self.b1[:4], FIXED_B1_HEAD):
            problems.append("b1 head differs")
        if not np.array_equal(self.w1[0, :4], FIXED_W1_ROW0_HEAD):
            problems.append("W1 row 0 head differs")
        if not np.array_equal(self.w2[0, :4], FIXED_W2_ROW0_HEAD):
            problems.append("W2 row 0 head differs")
        for name, t in (("b1", self.b1), ("W1", self.w1), ("W2", self.w2)):
            if not np.all(np.isfinite(t)):
                problems.append(f"{name} has non-finite values")
        return problems

    def check_behaviours(self) -> list[str]:
        problems = []
        cases = [("all-zero", {}, 5), ("entry 0 positive", {0: 1.0}, 0),
                 ("entry 8 positive", {8: 1.0}, 1),
                 ("line 0-1-2 (entries 0 and 8 positive)", {0: 1.0, 8: 1.0}, 1)]
        for name, entries, want in cases:
            x = np.zeros(N_IN, dtype=np.float32)
            for i, v in entries.items():
                x[i] = v
            got = self.choose(x)
            if got != want:
                problems.append(f"{name}: picks {got}, expected {want}")
        return problems

    def check(self) -> list[str]:
        return self.check_fixed() + self.check_behaviours()

    # -- files ----------------------------------------------------------------------
    def tensors(self) -> list[tuple[str, np.ndarray]]:
        """The tables under the names and in the order of the module's file."""
        return [("b1", self.b1), ("W1", self.w1), ("W2", self.w2), ("b2", self.b2)]

    def to_bytes(self) -> bytes:
        return safetensors.to_bytes(self.tensors())

    def save(self, path) -> None:
        safetensors.write(path, self.tensors())

    @staticmethod
    def load(path) -> "SwapPolicyTables":
        t = safetensors.read(path)
        return SwapPolicyTables(t["b1"], t["W1"], t["W2"], t["b2"])


def build_block_tables(cand_w1, cand_b1, cand_w2, out_bias, tie_break=None) -> SwapPolicyTables:
    """Lays a shared per-candidate scorer into the module's tables.

    cand_w1 [8, K], cand_b1 [K], cand_w2 [K]: the scorer
        s(x) = relu(x @ cand_w1 + cand_b1) @ cand_w2
    evaluated on each candidate's 8 signs.  out_bias [16]: the wanted constant
    part of each output (the pinned b2 and the pinned hidden units are
    compensated through constant units so that, at an all-zero input, output k
    equals s(0) + out_bias[k] up to float rounding).
    """
    cand_w1 = np.asarray(cand_w1, dtype=np.float32)
    cand_b1 = np.asarray(cand_b1, dtype=np.float32)
    cand_w2 = np.asarray(cand_w2, dtype=np.float32)
    k_units = cand_b1.shape[0]
    assert FIRST_BLOCK_UNIT + N_CAND * k_units < N_HID, "too many units per candidate"
    b1 = np.zeros(N_HID, dtype=np.float32)
    w1 = np.zeros((N_IN, N_HID), dtype=np.float32)
    w2 = np.zeros((N_HID, N_CAND), dtype=np.float32)
    b1[:4] = FIXED_B1_HEAD
    w1[0, :4] = FIXED_W1_ROW0_HEAD
    w2[0, :4] = FIXED_W2_ROW0_HEAD
    for c in range(N_CAND):
        units = slice(FIRST_BLOCK_UNIT + c * k_units, FIRST_BLOCK_UNIT + (c + 1) * k_units)
        b1[units] = cand_b1
        w1[c * N_GEN:(c + 1) * N_GEN, units] = cand_w1
        w2[units, c] = cand_w2
    # Constant part seen at an all-zero input from the pinned unit 0 and b2.
    pinned = np.maximum(FIXED_B1_HEAD[0], 0) * w2[0].astype(np.float64)
    const_unit = FIRST_BLOCK_UNIT + N_CAND * k_units
    b1[const_unit] = 1.0
    w2[const_unit] = (np.asarray(out_bias, dtype=np.float64) - FIXED_B2 - pinned).astype(np.float32)
    return SwapPolicyTables(b1, w1, w2, FIXED_B2)


def default_out_bias(margin=0.05):
    """Output biases that give the pinned zero-input and tie behaviours:
    output 5 wins an all-zero matrix; output 1 beats output 0 on a tie."""
    bias = np.zeros(N_CAND, dtype=np.float64)
    bias[5] = margin
    bias[1] = margin * 0.2
    return bias


if __name__ == "__main__":
    import sys

    # Checks a tables file: python3 -m tools.training.routing.swap_policy_io models/routing/swap_policy.safetensors
    for path in sys.argv[1:]:
        blob = Path(path).read_bytes()
        (n,) = struct.unpack("<Q", blob[:8])
        problems = SwapPolicyTables.load(path).check()
        if (8 + n) % 8:
            problems.append("header not padded to a multiple of 8")
        print(f"{path}: " + ("ok" if not problems else "; ".join(problems)))
        if problems:
            sys.exit(1)
