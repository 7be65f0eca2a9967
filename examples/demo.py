"""The main job: compile a 27-qubit QFT and a QAOA instance for the 27-qubit heavy-hex device
with our routing stage and synthesis plugins and with Qiskit's defaults, and print CX count,
depth and time side by side (a PNG plot too when matplotlib is installed). Then the engines
on their own: permutations synthesized by the shipped policies, and a random circuit routed
onto the same device.

    pip install ".[qiskit]" && python3 examples/demo.py [--plot comparison.png]
"""

import argparse
import random
import time
from pathlib import Path

from velkor_tandu_ai_local_transpiler import CircuitRouting, coupling_maps
from velkor_tandu_ai_local_transpiler.permutation import apply_swaps, permutation_synthesis, swap_depth

MODELS_DIR = Path(__file__).resolve().parent.parent / "models" / "permutation-ai-models"
PERMUTATIONS = {
    "permutation_sb3_8qL_v1": [  # 8-qubit line 0-1-...-7
        [1, 0, 2, 3, 4, 5, 6, 7],
        [7, 6, 5, 4, 3, 2, 1, 0],
        [2, 0, 1, 4, 3, 7, 5, 6],
        [3, 1, 4, 0, 7, 5, 2, 6],
    ],
    "permutation_sb3_12qO_v1": [  # 12-qubit ring
        [6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5],
        [11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
    ],
}


CNOT, SWAP = 0, 1


def route_demo():
    device = coupling_maps.heavy_hex_27()
    n, edges = device.num_qubits, list(device.edges)
    rng = random.Random(7)
    circuit = [(CNOT, tuple(rng.sample(range(n), 2))) for _ in range(2000)]
    routed, (initial, phys_to_log, log_to_phys) = CircuitRouting().route(
        circuit, 8, edges, device.distances(), {}, ["n_cnots", "layers"], n)
    allowed = set(edges) | {(b, a) for a, b in edges}
    assert all((a, b) in allowed for _, (a, b) in routed)
    swaps = sum(1 for code, _ in routed if code == SWAP)
    print(f"routing: {len(circuit)} random CNOTs on the 27-qubit heavy-hex map, best of 8 runs: "
          f"{len(routed)} operations on coupling-map edges, {swaps} of them swaps; "
          f"final placement of qubits 0-4: {log_to_phys[:5]}")


def qiskit_comparison(plot_path):
    from qiskit import QuantumCircuit, transpile
    from qiskit.circuit.library import QFTGate
    from qiskit.transpiler import CouplingMap

    from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager

    device = coupling_maps.heavy_hex_27()
    cmap = CouplingMap([list(e) for e in device.edges] + [[b, a] for a, b in device.edges])
    basis = ["cx", "rz", "sx", "x"]
    qft = QuantumCircuit(27, name="QFT 27")
    qft.append(QFTGate(27), range(27))
    rng = random.Random(3)
    qaoa = QuantumCircuit(26, name="QAOA 26 (3-regular, p=2)")
    while True:  # a random 3-regular graph on 26 vertices
        stubs = [v for v in range(26) for _ in range(3)]
        rng.shuffle(stubs)
        edges = {tuple(sorted(stubs[k:k + 2])) for k in range(0, len(stubs), 2)}
        if len(edges) == 39 and all(a != b for a, b in edges):
            break
    qaoa.h(range(26))
    for _ in range(2):
        for a, b in sorted(edges):
            qaoa.rzz(0.4, a, b)
        qaoa.rx(0.7, range(26))

    ours = policy_pass_manager(3, coupling_map=cmap, basis_gates=basis, seed_transpiler=11)
    print(f"{'circuit':<26}{'compiler':<10}{'CX':>7}{'depth':>7}{'CX depth':>9}{'seconds':>9}")
    rows = []
    for circuit in (qft, qaoa):
        for name, compile_ in (("ours", ours.run),
                               ("qiskit", lambda c: transpile(c, coupling_map=cmap, basis_gates=basis,
                                                             optimization_level=3, seed_transpiler=11))):
            t0 = time.perf_counter()
            out = compile_(circuit)
            seconds = time.perf_counter() - t0
            cx = out.count_ops().get("cx", 0)
            cx_depth = out.depth(lambda inst: inst.operation.num_qubits == 2)
            rows.append((circuit.name, name, cx, out.depth(), cx_depth, seconds))
            print(f"{circuit.name:<26}{name:<10}{cx:>7}{out.depth():>7}{cx_depth:>9}{seconds:>9.2f}")
    if plot_path:
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("matplotlib is not installed (pip install matplotlib): no plot")
            return
        fig, axes = plt.subplots(1, 3, figsize=(11, 3.5))
        for ax, column, title in zip(axes, (2, 4, 5), ("CX count", "CX depth", "seconds")):
            names = sorted({r[0] for r in rows})
            for k, compiler in enumerate(("ours", "qiskit")):
                values = [next(r[column] for r in rows if r[0] == c and r[1] == compiler) for c in names]
                ax.bar([i + 0.4 * k for i in range(len(names))], values, 0.4, label=compiler)
            ax.set_xticks([i + 0.2 for i in range(len(names))], [c.split(" (")[0] for c in names])
            ax.set_title(title)
        axes[0].legend()
        fig.suptitle("heavy-hex 27, optimisation level 3")
        fig.tight_layout()
        fig.savefig(plot_path, dpi=120)
        print(f"plot saved to {plot_path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plot", default="comparison.png", help="PNG file for the comparison plot ('' for none)")
    args = parser.parse_args()
    try:
        qiskit_comparison(args.plot)
    except ImportError as error:
        print(f"Qiskit comparison skipped ({error}); install it with: pip install \".[qiskit]\"")
    print()
    synthesis = permutation_synthesis(list(PERMUTATIONS))  # built from the shipped catalogue
    for model, permutations in PERMUTATIONS.items():
        trained = (MODELS_DIR / f"{model}.safetensors").exists()
        print(f"model {model}: " + ("trained policy" if trained else
              "UNTRAINED placeholder policy (random weights): expect failures until trained weights are committed"))
        for permutation in permutations:
            try:
                swaps = synthesis.run(model, 16, permutation)
            except RuntimeError as error:
                print(f"  {permutation}: {error}")
                continue
            assert apply_swaps(swaps, len(permutation)) == permutation
            print(f"  {permutation}: {len(swaps)} swaps, depth {swap_depth(swaps, len(permutation))}: {swaps}")
    route_demo()


if __name__ == "__main__":
    main()
