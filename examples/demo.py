"""Synthesize a few qubit permutations into swaps with the shipped permutation policies,
then route a random CNOT circuit onto a 27-qubit heavy-hex device."""

import random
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


def main():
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
