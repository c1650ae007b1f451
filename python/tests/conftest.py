"""Shared fixtures: the build tree's library, qel-trace and test libraries,
and the library's call made directly through ctypes, one record at a time,
as a host would make it.

QEL_BUILD names the build tree (default build/release of this checkout);
make test-python sets it, and PYTHONPATH to its python/ folder.
"""

import ctypes
import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QEL_BUILD", ROOT / "build" / "release")).resolve()
SLOTS = 52


@pytest.fixture(scope="session")
def build():
    return BUILD


@pytest.fixture(scope="session")
def library_path():
    return BUILD / "libqel_scatter.so"


@pytest.fixture(scope="session")
def qel_trace():
    return BUILD / "qel-trace"


def misbehaving_library(name):
    """A library of qel-trace's tests that misbehaves in one way (see
    tools/qel-trace/tests/misbehaving_library.cpp)."""
    path = BUILD / "tools" / "qel-trace" / "tests" / f"libqel_trace_{name}.so"
    assert path.is_file(), f"{path} is not built (the release tree's tests build it)"
    return path


class CCall:
    """UserScatterDefinition called through ctypes on a record of 52 slots."""

    def __init__(self, path):
        self._lib = ctypes.CDLL(str(path))
        self._lib.UserScatterDefinition.argtypes = [ctypes.POINTER(ctypes.c_double)]
        self._lib.UserScatterDefinition.restype = ctypes.c_int

    def __call__(self, direction, normal, index_entered, index_arrived, refract, seed, orientation):
        """The record's slots 4-9 and 15 after the call, as one float64 array."""
        r = (ctypes.c_double * SLOTS)()
        r[4:7] = list(direction)
        r[7:10] = list(normal)
        r[13] = index_entered
        r[14] = index_arrived
        r[15] = 1.0 if refract else 0.0
        r[16] = seed
        r[51] = orientation
        assert self._lib.UserScatterDefinition(r) == 0
        return np.array(r[4:10] + [r[15]])


@pytest.fixture(scope="session")
def c_call(library_path):
    return CCall(library_path)


def run_qel_trace(qel_trace, out, *options):
    """qel-trace with `options` into `out`; the completed process."""
    command = [str(qel_trace), *options, "--out", str(out), "--quiet", "--format", "none"]
    run = subprocess.run(command, capture_output=True, text=True, errors="replace")
    assert run.returncode == 0, f"{' '.join(command)}: exit status {run.returncode}\n{run.stderr}"
    return run


def bits(a):
    """The bit patterns of a float64 array, so that NaNs and signed zeros compare exactly."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)
