"""Float32 safetensors files as the module's store reads them.

Layout: an 8-byte little-endian header length N, a JSON header (no spaces, tensors in the order
given, padded with spaces so that 8 + N is a multiple of 8), then the tensors' little-endian bytes
back to back in the same order. Writing goes through a temporary file, so a reader never sees half
a file.
"""
from __future__ import annotations

import json
import os
import struct
from pathlib import Path
from typing import Iterable, Mapping

import numpy as np


def to_bytes(tensors: Mapping[str, np.ndarray] | Iterable[tuple[str, np.ndarray]]) -> bytes:
    """The file contents for `tensors` (name → array, in order), every array stored as float32."""
    items = list(tensors.items()) if isinstance(tensors, Mapping) else list(tensors)
    header, blobs, offset = {}, [], 0
    for name, array in items:
        array = np.asarray(array)
        if not np.issubdtype(array.dtype, np.floating):
            raise TypeError(f"tensor {name}: {array.dtype} is not a float type")
        data = np.ascontiguousarray(array, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((-(8 + len(text))) % 8)
    return struct.pack("<Q", len(text)) + text + b"".join(blobs)


def from_bytes(blob: bytes) -> dict[str, np.ndarray]:
    """The tensors of a file's contents, in header order; float32 only. Raises ValueError on a
    malformed file (short, bad JSON, ranges outside the data or disagreeing with the shape)."""
    if len(blob) < 8:
        raise ValueError("safetensors: shorter than its header length")
    (n,) = struct.unpack("<Q", blob[:8])
    if 8 + n > len(blob):
        raise ValueError("safetensors: header runs past the end")
    try:
        header = json.loads(blob[8:8 + n])
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ValueError(f"safetensors: header is not JSON ({e})") from None
    data = memoryview(blob)[8 + n:]
    out = {}
    for name, meta in header.items():
        if name == "__metadata__":
            continue
        if meta.get("dtype") != "F32":
            raise ValueError(f"safetensors: tensor {name} is {meta.get('dtype')}, not F32")
        begin, end = meta["data_offsets"]
        shape = [int(d) for d in meta["shape"]]
        if not 0 <= begin <= end <= len(data) or end - begin != 4 * int(np.prod(shape, dtype=np.int64)):
            raise ValueError(f"safetensors: tensor {name} has a bad byte range")
        out[name] = np.frombuffer(data[begin:end], dtype="<f4").astype(np.float32).reshape(shape)
    return out


def write(path: Path | str, tensors: Mapping[str, np.ndarray] | Iterable[tuple[str, np.ndarray]]) -> None:
    """Writes `tensors` to `path` atomically, creating its folder."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(to_bytes(tensors))
    os.replace(tmp, path)


def read(path: Path | str) -> dict[str, np.ndarray]:
    """The tensors of the file at `path`."""
    return from_bytes(Path(path).read_bytes())
