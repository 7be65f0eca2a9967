"""Permutation synthesis speed and memory, each next to a reference measured in the same run.

Goals: one synthesis step (sparse first layer, two dense layers, tanh, argmax, state
update) costs no more than numpy's float32 dense matrix-vector products of the same
layer shapes; the resident memory of the four loaded models stays close to the size
of their weights.

Steps are timed with a configuration whose edges are all self-loops: the state never
changes, so an attempt makes exactly default_n_steps + 1 policy evaluations and fails.

--before DIR also times the steps of another build of the module (DIR is what goes on
PYTHONPATH, e.g. build/old/python for a build of an earlier commit), in a child process
that alternates with this one model by model, and prints both side by side.

    python3 bench/permutation_perf.py [--steps 20000] [--before build/old/python]
"""

import argparse
import ctypes
import json
import os
import subprocess
import sys
import time

import numpy as np

from velkor_tandu_ai_local_transpiler import PermutationSynthesis

MODELS = {  # name: (qubits, actions = edges + 1)
    "permutation_sb3_8qL_v1": (8, 8),
    "permutation_sb3_12qO_v1": (12, 13),
    "permutation_sb3_27q_dunmere_v1": (27, 29),
    "permutation_sb3_33q_halvik_v1": (33, 35),
}
MODELS_PATH = "/models/permutation-ai-models"


def config(name, steps):
    qubits, actions = MODELS[name]
    entry = {"model_name": name, "qubits": str(qubits), "default_n_steps": str(steps), "coupling_map_hash": "bench"}
    return entry, [(0, 0)] * (actions - 1), [list(range(qubits))]


def build(names, steps):
    entries, cmaps, perms = [], {}, {}
    for name in names:
        entry, cmap, symmetry = config(name, steps)
        entries.append(entry)
        cmaps[name] = cmap
        perms[name] = symmetry
    return PermutationSynthesis(entries, cmaps, perms, MODELS_PATH)


def our_seconds_per_step(name, steps, repeats):
    synthesis = build([name], steps)
    qubits = MODELS[name][0]
    data = [1, 0] + list(range(2, qubits))
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        try:
            synthesis.synthesize(name, data)
        except RuntimeError:
            pass
        best = min(best, (time.perf_counter() - start) / (steps + 1))
    return best


def numpy_seconds_per_step(name, steps, repeats, with_activations):
    qubits, actions = MODELS[name]
    rng = np.random.default_rng(0)
    w0 = rng.standard_normal((512, qubits * qubits), dtype=np.float32)
    w1 = rng.standard_normal((256, 512), dtype=np.float32)
    w2 = rng.standard_normal((actions, 256), dtype=np.float32)
    b0, b1, b2 = (np.zeros(n, np.float32) for n in (512, 256, actions))
    x = np.full(qubits * qubits, -0.5, np.float32)
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        if with_activations:
            for _ in range(steps):
                h = np.tanh(w0 @ x + b0)
                h = np.tanh(w1 @ h + b1)
                int(np.argmax(w2 @ h + b2))
        else:
            for _ in range(steps):
                w2 @ (w1 @ (w0 @ x))
        best = min(best, (time.perf_counter() - start) / steps)
    return best


def memory_kib():
    fields = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                fields[key] = int(value.split()[0])
    return fields


def weight_bytes(name):
    qubits, actions = MODELS[name]
    inputs = qubits * qubits
    return 4 * (512 * inputs + 512 + 256 * 512 + 256 + actions * 256 + actions)


def before_seconds_per_step(path, name, steps, repeats):
    """The step time of the module found on `path`, measured in a child process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([path, os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run(
        [sys.executable, __file__, "--child", name, "--steps", str(steps), "--repeats", str(repeats)],
        env=env, check=True, capture_output=True, text=True)
    return json.loads(child.stdout)["seconds"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--before", metavar="DIR", help="also time the module built in DIR (its PYTHONPATH entry)")
    parser.add_argument("--child", metavar="MODEL", help=argparse.SUPPRESS)  # one model's step time as JSON
    args = parser.parse_args()
    if args.child:
        print(json.dumps({"seconds": our_seconds_per_step(args.child, args.steps, args.repeats)}))
        return

    # Memory first, in a process that has not loaded any model yet.
    before = memory_kib()
    synthesis = build(list(MODELS), 10)
    after = memory_kib()
    try:  # hand freed heap pages back, so what remains is what the models hold
        ctypes.CDLL("libc.so.6").malloc_trim(0)
        trimmed = memory_kib()
    except (OSError, AttributeError):
        trimmed = None
    weights = sum(weight_bytes(name) for name in MODELS) / 1024
    print("Resident memory after constructing all four permutation models (KiB)")
    for key in ("VmRSS", "RssAnon", "RssFile"):
        line = f"  {key:8} +{after[key] - before[key]:8d}"
        if trimmed:
            line += f"   after malloc_trim: +{trimmed[key] - before[key]:8d}"
        print(line)
    print(f"  weights  {weights:9.0f}  (float32 values of the four files)")
    del synthesis
    print()

    print("One policy step, best of %d runs of %d steps (microseconds per step)" % (args.repeats, args.steps))
    before_header = f" {'before':>9} {'ours/before':>11}" if args.before else ""
    print(f"{'model':34} {'ours':>9} {'steps/s':>10}{before_header} {'numpy mv':>9} {'numpy net':>10} "
          f"{'ours/mv':>8} {'ours/net':>9}")
    for name in MODELS:
        ours = our_seconds_per_step(name, args.steps, args.repeats)
        before_columns = ""
        if args.before:
            before = before_seconds_per_step(args.before, name, args.steps, args.repeats)
            before_columns = f" {before * 1e6:9.2f} {ours / before:11.2f}"
        products = numpy_seconds_per_step(name, args.steps, args.repeats, with_activations=False)
        network = numpy_seconds_per_step(name, args.steps, args.repeats, with_activations=True)
        print(f"{name:34} {ours * 1e6:9.2f} {1 / ours:10.0f}{before_columns} {products * 1e6:9.2f} "
              f"{network * 1e6:10.2f} {ours / products:8.2f} {ours / network:9.2f}")
    print("numpy mv: the three float32 matrix-vector products only; numpy net: with bias, tanh and argmax.")
    if args.before:
        print(f"before: the module on {args.before}, timed in a child process between this one's models.")



if __name__ == "__main__":
    main()
