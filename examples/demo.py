"""Synthesize a few qubit permutations into swaps on an 8-qubit line."""

from pathlib import Path

from velkor_tandu_ai_local_transpiler import PermutationSynthesis

MODEL = "permutation_sb3_8qL_v1"
LINE_EDGES = [(i, i + 1) for i in range(7)]
SYMMETRIES = [list(range(8)), list(range(7, -1, -1))]  # identity and reversal of the line
PERMUTATIONS = [
    [1, 0, 2, 3, 4, 5, 6, 7],
    [7, 6, 5, 4, 3, 2, 1, 0],
    [2, 0, 1, 4, 3, 7, 5, 6],
    [3, 1, 4, 0, 7, 5, 2, 6],
]


def apply_swaps(swaps, size):
    state = list(range(size))
    for x, y in swaps:
        state[x], state[y] = state[y], state[x]
    return state


def main():
    trained = (Path(__file__).resolve().parent.parent / "models" / "permutation-ai-models" / f"{MODEL}.safetensors").exists()
    print(f"model {MODEL}: " + ("trained policy" if trained else
          "UNTRAINED placeholder policy (random weights): expect failures until trained weights are committed"))
    synthesis = PermutationSynthesis(
        [{"model_name": MODEL, "qubits": "8", "default_n_steps": "40", "coupling_map_hash": "line8"}],
        {MODEL: LINE_EDGES},
        {MODEL: SYMMETRIES},
        "/models/permutation-ai-models",
    )
    for permutation in PERMUTATIONS:
        try:
            swaps = synthesis.run(MODEL, 16, permutation)
        except RuntimeError as error:
            print(f"{permutation}: {error}")
            continue
        assert apply_swaps(swaps, 8) == permutation
        print(f"{permutation}: {len(swaps)} swaps {swaps}")


if __name__ == "__main__":
    main()
