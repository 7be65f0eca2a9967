"""The trained Pauli-network policies (those listed in pauli.RECOMMENDED_RUNS) on a fixed small
sample: random Cliffords with random, commuting and chemistry-like rotations, every result replayed
with matrices (every rotation once on its axis and sign, anticommuting ones in input order, the
Clifford block back to the identity) and every cx on a tree edge."""
import random

import numpy as np
import pytest

from test_pauli import replay_is_correct
from velkor_tandu_ai_local_transpiler import pauli

TRAINED = sorted(pauli.RECOMMENDED_RUNS)


def random_block(n, rng):
    """A Clifford block made of random network gates (row operations) from the identity."""
    block = np.eye(2 * n, dtype=np.uint8)
    for _ in range(12 * n * n):
        kind = rng.randrange(3)
        if kind == 0:
            q = rng.randrange(n)
            block[[q, n + q]] = block[[n + q, q]]
        elif kind == 1:
            q = rng.randrange(n)
            block[n + q] ^= block[q]
        else:
            a, b = rng.sample(range(n), 2)
            block[a] ^= block[b]
            block[n + b] ^= block[n + a]
    return block


def sample(n, rng):
    """Three networks per kind: random rotations, a commuting set (Z strings seen through a random
    Clifford) and few-qubit chemistry-like strings."""
    out = []
    for m in (4, 8, 12):
        sign = lambda: rng.choice(["", "-"])
        randoms = []
        while len(randoms) < m:
            letters = "".join(rng.choice("IXYZ") for _ in range(n))
            if letters != "I" * n:
                randoms.append(sign() + letters)
        basis = random_block(n, rng)
        commuting = []
        for _ in range(m):
            z = np.array([rng.randrange(2) for _ in range(n)], dtype=np.int64)
            if not z.any():
                z[rng.randrange(n)] = 1
            col = (basis.astype(np.int64) @ np.concatenate([np.zeros(n, np.int64), z])) % 2
            commuting.append(sign() + "".join("IXZY"[col[k] + 2 * col[n + k]] for k in reversed(range(n))))
        chemistry = []
        for _ in range(m):
            a, b = sorted(rng.sample(range(n), 2))
            letters = ["I"] * n
            end = rng.choice("XYZ")
            letters[a] = letters[b] = end
            for k in range(a + 1, b):
                letters[k] = "Z" if end != "Z" else "I"
            chemistry.append(sign() + "".join(reversed(letters)))
        for labels in (randoms, commuting, chemistry):
            out.append((random_block(n, rng), labels))
    return out


@pytest.mark.skipif(not TRAINED, reason="no trained Pauli-network policy listed yet")
@pytest.mark.parametrize("name", TRAINED or ["none"])
def test_trained_policy_results_replay_correctly(name):
    synthesis = pauli.pauli_synthesis([name])
    n = pauli.coupling_graph(name).num_qubits
    edges = {tuple(sorted(e)) for e in pauli.coupling_graph(name).edges}
    rng = random.Random(11)
    networks = sample(n, rng)
    solved = 0
    # At least 32 attempts: this sample is to catch a policy that stopped finishing, and at fewer
    # recommended attempts the helper leaves the odd network to its other frames.
    runs = max(pauli.RECOMMENDED_RUNS[name], 32)
    for block, labels in networks:
        tableau = [int(v) for v in block.reshape(-1)]
        try:
            gates = synthesis.run(name, runs, bytes(tableau), labels)
        except RuntimeError as error:
            # The documented failure (the caller falls back), never a wrong circuit.
            assert str(error).startswith("No solution found in "), error
            continue
        solved += 1
        assert replay_is_correct(tableau, labels, gates, n), labels
        assert all(tuple(sorted(q)) in edges for g, q, _ in gates if g == "cx")
    # Success rates are measured on hundreds of networks (models/MANIFEST.md); this sample only
    # catches a policy that stopped finishing.
    assert solved >= len(networks) - 1
