"""How quickly long calls stop on a signal, next to the poll interval they are built for.

A SIGALRM from an interval timer (delivered by the operating system, as Ctrl-C
is) raises KeyboardInterrupt in its Python handler; the latency is the time
from the signal to the exception leaving the call. For reference the same
signal interrupts a pure-Python busy loop in the same run.

    PYTHONPATH=build/<name>/python python3 tools/fuzz/interrupt_latency.py [--repeats N]
"""

import argparse
import random
import signal
import statistics
import time

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from velkor_tandu_ai_local_transpiler import coupling_maps as cm

DELAY = 0.4  # seconds into the call


def raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def latency(call):
    """Seconds from the signal to the KeyboardInterrupt, or None when the call ended first."""
    signal.setitimer(signal.ITIMER_REAL, DELAY)
    start = time.perf_counter()
    try:
        call()
    except KeyboardInterrupt:
        return time.perf_counter() - start - DELAY
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return None


def python_loop():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    signal.signal(signal.SIGALRM, raise_interrupt)
    g = cm.heavy_hex_27()
    n, edges, dists = g.num_qubits, list(g.edges), g.distances()
    rng = random.Random(1)
    small = [(0, tuple(rng.sample(range(n), 2))) for _ in range(300)]
    big = [(0, tuple(rng.sample(range(n), 2))) for _ in range(100_000)]
    calls = {
        "python busy loop (reference)": python_loop,
        "route, 100k gates, 64 runs": lambda: ext.CircuitRouting().route(big, 64, edges, dists, {}, ["n_cnots"], n),
        "transpile, 300 gates, endless passes": lambda: ext.CircuitRouting().transpile(
            small, 2, 2, 10**9, 1, [list(range(n))], edges, dists, {}, ["n_cnots"], n, 1000),
    }
    print(f"signal {DELAY} s into each call; poll interval 10 ms; target 100 ms")
    for name, call in calls.items():
        figures = [latency(call) for _ in range(args.repeats)]
        stopped = [f for f in figures if f is not None]
        if not stopped:
            print(f"{name:40s} ended before the signal")
            continue
        print(f"{name:40s} median {1000 * statistics.median(stopped):7.1f} ms   worst {1000 * max(stopped):7.1f} ms"
              f"   ({len(stopped)}/{len(figures)} interrupted)")


if __name__ == "__main__":
    main()
