"""Time of one policy step of the linear-function and Clifford engines, next to numpy's float32
products of the same layer shapes measured in the same run.

Goal: a step of the module (network, action choice and state update) costs no more than numpy's
dense products alone.

- Clifford: a model whose every action is h on qubit 0, on a tableau that h on qubit 0 never
  reduces, so an attempt makes exactly default_n_steps + 1 network evaluations and fails; time per
  call / steps. Two tableaux: cx(0, 1) from the identity, and a fixed random Clifford's (the
  network reads only the non-zero outputs of its cell layer, and a random tableau has more).
- Linear functions: the module's `synthesize` on random invertible matrices; time per gate returned
  (a step that applies no gate is not counted, so this is an upper bound of the step time), or per
  step of the bound for an attempt that does not finish.

    python3 bench/synthesis_step_perf.py [--steps 5000]
"""

import argparse
import time

import numpy as np

from velkor_tandu_ai_local_transpiler import CliffordSynthesis, LinearFunctionSynthesis
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph

CLIFFORD = {3: "mc_ft_3qL_v2", 9: "vec_9qL_v4"}
STEP_LIMIT = 10_000  # steps of a linear-function attempt that gives up
LINEAR = {3: 0, 9: 28}


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        count = fn()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def numpy_step(widths, repeats, calls=2000):
    """Dense products of these widths, tanh between them, and the argmax."""
    rng = np.random.default_rng(0)
    weights = [rng.standard_normal((o, i), dtype=np.float32) for i, o in zip(widths, widths[1:])]
    biases = [np.zeros(o, np.float32) for o in widths[1:]]
    x = (rng.random(widths[0]) < 0.5).astype(np.float32)

    def once():
        for _ in range(calls):
            h = x
            for k, (w, b) in enumerate(zip(weights, biases)):
                h = w @ h + b
                if k + 1 < len(weights):
                    h = np.tanh(h)
            int(np.argmax(h))
        return calls

    return best_of(repeats, once)


def random_tableau(n):
    """The cells of a fixed random Clifford on n qubits."""
    from qiskit.quantum_info import random_clifford
    from velkor_tandu_ai_local_transpiler.clifford import clifford_to_cells

    return clifford_to_cells(random_clifford(n, seed=n))


def clifford_step(n, steps, repeats, tableau=None):
    name = CLIFFORD[n]
    entry = {"model_name": name, "qubits": str(n), "default_n_steps": str(steps)}
    outputs = 4 * n - 1
    cells = list(range(n * n))
    synthesis = CliffordSynthesis([entry], {name: [("h", [0])] * (outputs - 1)}, {name: [cells]},
                                  {name: [[0] * (outputs - 1)]}, "/models/clifford-ai-models")
    if tableau is None:
        tableau = [9 if r == c else 0 for r in range(n) for c in range(n)]
        tableau[1], tableau[n] = 1, 8  # cx(0, 1)

    def once():
        try:
            synthesis.synthesize(name, tableau)
        except RuntimeError:
            pass
        return steps + 1

    return best_of(repeats, once)


def linear_step(n, repeats, matrices=10, runs=4):
    model = LINEAR[n]
    edges = linear_function_graph(model).directed_edges()
    rng = np.random.default_rng(1)
    inputs = []
    for _ in range(matrices):
        m = np.eye(n, dtype=np.uint8)
        for _ in range(4 * n * n):
            c, t = edges[rng.integers(len(edges))]
            m[t] ^= m[c]
        inputs.append([float(v) for v in m.reshape(-1)])
    synthesis = LinearFunctionSynthesis()

    def once():
        steps = 0
        for data in inputs:
            for _ in range(runs):
                try:
                    steps += len(synthesis.synthesize(model, data))
                except RuntimeError:  # a policy that does not finish takes exactly the step bound
                    steps += STEP_LIMIT
        return max(steps, 1)

    return best_of(repeats, once)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--steps", type=int, default=5000)
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    print(f"{'engine':<16}{'n':>3}{'module step':>14}{'numpy products':>17}{'ratio':>8}")
    for n in (3, 9):
        ref = numpy_step([16 * n * n, 512, 256, 4 * n - 1], args.repeats)
        for label, tableau in (("Clifford", None), ("Clifford random", random_tableau(n))):
            ours = clifford_step(n, args.steps, args.repeats, tableau)
            print(f"{label:<16}{n:>3}{ours * 1e6:>12.2f}us{ref * 1e6:>15.2f}us{ours / ref:>8.2f}")
    for n in (3, 9):
        ours = linear_step(n, args.repeats)
        ref = numpy_step([n * n, 512, 256, 2 * n - 1], args.repeats)
        print(f"{'linear function':<16}{n:>3}{ours * 1e6:>12.2f}us{ref * 1e6:>15.2f}us{ours / ref:>8.2f}")


if __name__ == "__main__":
    main()
