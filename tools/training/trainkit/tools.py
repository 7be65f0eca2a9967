"""The C++ tools a pipeline runs (teachers, evaluators, the core's logits for the export check):
they link the core, so they answer with the module's own code."""
from __future__ import annotations

import atexit
import fcntl
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[3]


def find_tool(name: str, env: str) -> Path:
    """The tool `name`: the path in environment variable `env` when set, else the most recently
    built `build/*/tools/<name>` (cmake --build <build> --target <name>)."""
    if os.environ.get(env):
        return Path(os.environ[env])
    builds = sorted((REPO / "build").glob(f"*/tools/{name}"), key=lambda p: p.stat().st_mtime)
    if not builds:
        raise FileNotFoundError(f"build the {name} tool first (cmake --build <build dir> --target {name}) "
                                f"or name it in ${env}")
    return builds[-1]


def build(folder: Path, *targets: str) -> dict[str, Path]:
    """Configures the repository in `folder` (Ninja, no Python module, no tests; the first call
    only) and builds `targets` there; the path of each tool.

    Training runs share a build folder, and a new model file makes the next run's build relink
    the tools (they embed the store): the build holds a lock on the folder, and each process runs
    its own copy of the tools, so a relink never pulls a binary from under a running pipeline."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / ".build.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(REPO), "-B", str(folder), "-G", "Ninja", "-DVELKOR_BUILD_PYTHON=OFF",
                            "-DVELKOR_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["nice", "cmake", "--build", str(folder), "--target", *targets], check=True,
                       stdout=subprocess.DEVNULL)
        private = Path(tempfile.mkdtemp(prefix="tools-", dir=folder))
        atexit.register(shutil.rmtree, private, True)
        tools = {}
        for t in targets:
            tools[t] = private / t
            shutil.copy2(folder / "tools" / t, tools[t])
        return tools


def run(tool: Path, args: list[str], data: bytes) -> bytes:
    """Runs `tool args` with `data` on standard input; its standard output."""
    return subprocess.run([str(tool), *args], input=data, capture_output=True, check=True).stdout


def call(tool: Path, args: list[str], records: np.ndarray, dtype: str, per_record: int) -> np.ndarray:
    """Runs `tool args` with the records' bytes on standard input; its answer, `per_record` words of
    `dtype` per record, as an array of shape (records, per_record)."""
    result = np.frombuffer(run(tool, args, np.ascontiguousarray(records).tobytes()), dtype=dtype)
    if result.size != len(records) * per_record:
        raise RuntimeError(f"{tool.name} answered {result.size} words for {len(records)} records")
    return result.reshape(len(records), per_record).copy()
