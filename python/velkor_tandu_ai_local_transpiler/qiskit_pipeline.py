"""A complete Qiskit pipeline with the policy router and the policy synthesis plugins.

    from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager
    pm = policy_pass_manager(coupling_map=CouplingMap.from_heavy_hex(3), basis_gates=["cx", "rz", "sx", "x"])
    compiled = pm.run(circuit)          # or pm.run([c1, c2, ...]) for a batch, in parallel

It is Qiskit's preset pipeline of the chosen optimisation level with two stages
changed: routing is `PolicyRouting` (with layout search from level 3; at level 3
the layout stage's SabreLayout routes the circuit as in Qiskit's own level 3, with
half the final routing trials (`REVISITED_SWAP_TRIALS`), and our routing stage
routes it again from the same start and keeps the better of the two routings: see
`PolicyRouting`'s ``replace_earlier_routing``), and the
high-level synthesis tries the policy plugins before Qiskit's own methods for
permutations, linear functions, Cliffords and Pauli evolutions (the last only
once a Pauli-network policy is listed as trained; until then it declines at once). It
is built without the entry points, so it works from a source tree as well as from an
installed package; installed, the same routing stage is
``transpile(..., routing_method="policy")``.
"""
from __future__ import annotations

from qiskit.transpiler import PassManager, PassManagerConfig
from qiskit.transpiler.passes import HLSConfig, SabreLayout
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

from .qiskit_routing import NoteSwapGates, PolicyRoutingStage
from .qiskit_synthesis import (CliffordPolicySynthesis, LinearFunctionPolicySynthesis, PauliEvolutionPolicySynthesis,
                               PermutationPolicySynthesis)

__all__ = ["policy_pass_manager", "policy_hls_config"]


def policy_hls_config() -> HLSConfig:
    """An ``HLSConfig`` trying the policy plugins first, then Qiskit's default method.

    A plugin that declines a block (no trained model fits it) returns None and Qiskit's
    default method synthesizes it, so the config never loses a block.

        >>> config = policy_hls_config()
        >>> [config.methods[name][1] for name in ("permutation", "linear_function", "clifford", "PauliEvolution")]
        ['default', 'default', 'default', 'default']
    """
    return HLSConfig(permutation=[PermutationPolicySynthesis(), "default"],
                     linear_function=[LinearFunctionPolicySynthesis(), "default"],
                     clifford=[CliffordPolicySynthesis(), "default"],
                     PauliEvolution=[PauliEvolutionPolicySynthesis(), "default"])


def policy_pass_manager(optimization_level: int = 3, *, coupling_map=None, target=None, basis_gates=None,
                        seed_transpiler: int | None = None, layout_method: str | None = None, **options):
    """Qiskit's staged pass manager of this level with the policy routing stage and plugins.

    Arguments are those of ``generate_preset_pass_manager`` (``options`` are passed
    through). The result pickles, so ``run`` on a list of circuits fans out over
    Qiskit's process pool.

    Example::

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.transpiler import CouplingMap
        >>> qc = QuantumCircuit(4); _ = qc.h(0); _ = qc.cx(0, 3); _ = qc.cx(1, 2)
        >>> pm = policy_pass_manager(1, coupling_map=CouplingMap.from_line(4), basis_gates=["cx", "rz", "sx", "x"],
        ...                          seed_transpiler=5)
        >>> out = pm.run(qc)
        >>> sorted(out.count_ops()) <= ["cx", "rz", "sx", "x"]
        True
    """
    routed = coupling_map is not None or target is not None
    # At level 3 SabreLayout routes the circuit as it does in Qiskit's own level 3 (the routing
    # method "sabre"), and our routing stage revisits that routing; otherwise any routing method
    # other than Sabre's tells the layout stage to stop at the layout. The routing stage is then
    # replaced below.
    revisit = routed and optimization_level == 3 and layout_method in (None, "default", "sabre")
    routing_method = ("sabre" if revisit else "basic") if routed else None
    pm = generate_preset_pass_manager(optimization_level, coupling_map=coupling_map, target=target,
                                      basis_gates=basis_gates, seed_transpiler=seed_transpiler,
                                      layout_method=layout_method, routing_method=routing_method,
                                      hls_config=policy_hls_config(), **options)
    if routed:
        config = PassManagerConfig(coupling_map=coupling_map, target=target, basis_gates=basis_gates,
                                   seed_transpiler=seed_transpiler, layout_method=layout_method,
                                   routing_method="policy")
        if target is not None and coupling_map is None:
            config.coupling_map = target.build_coupling_map()
        pm.routing = PolicyRoutingStage(replace_earlier_routing=revisit).pass_manager(config, optimization_level)
        if revisit:
            pm.layout = PassManager([NoteSwapGates()]) + pm.layout
            _set_sabre_swap_trials(pm.layout, REVISITED_SWAP_TRIALS)
    return pm


#: SabreSwap trials of SabreLayout's final routing when our routing stage revisits it (Qiskit's level 3
#: runs 20). That routing is one candidate among ours, and on the pipeline benchmark half the trials
#: keep every family below Qiskit's level 3 in CX count and depth while saving a third of the layout
#: stage's time, more than our routing stage takes.
REVISITED_SWAP_TRIALS = 10


def _set_sabre_swap_trials(stage: PassManager, trials: int) -> None:
    """Sets the final-routing trials of every SabreLayout in the stage (its layout trials stay)."""
    def visit(task) -> None:
        if isinstance(task, SabreLayout):
            task.swap_trials = min(task.swap_trials, trials)
        for inner in getattr(task, "tasks", None) or ():
            visit(inner)
    visit(stage.to_flow_controller())
