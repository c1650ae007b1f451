"""qel_scatter.trace: qel-trace's scenes traced in process, the same summary
as the tool's, the tool's defaults and messages, Ctrl-C."""

import json
import os
import signal
import subprocess
import threading

import numpy as np
import pytest

import qel_scatter
from conftest import misbehaving_library, run_qel_trace

# What depends on the machine, the moment and the files written
# (docs/qel-trace-output.md: "Only platform, ... depend on the machine").
MACHINE = {"platform", "command_line", "command_line_text", "command_line_shell", "started_utc", "elapsed_s", "files"}

SCENES = [
    dict(theta="0:85:5", map_angle=20, rays=3000),
    dict(theta=60, index_entered=1.0, index_arrived=1.5, seeds="random", seed=11, rays=5000, threads=3),
    dict(
        theta="10:50:20", mode="mirror", orientation=-75.5, azimuth=30, normal=(0.1, -0.2, 2.0), rays=4097, map_angle=30
    ),
    dict(theta=0, seeds="constant", seed=2**40, rays=1000, threads=1),
]


@pytest.mark.parametrize("options", SCENES, ids=[str(s) for s in SCENES])
def test_the_summary_is_qel_traces(qel_trace, tmp_path, options):
    traced = qel_scatter.trace(**options)
    line = traced["command_line"]
    assert line[0] == "qel-trace" and line[-2:] == ["--library", qel_scatter.library().path]
    # The command line it records is the scene's: qel-trace given it writes the same summary.
    run_qel_trace(qel_trace, tmp_path, *line[1:])
    written = qel_scatter.load_summary(tmp_path)
    assert set(traced.json) == set(written.json)
    for key in set(written.json) - MACHINE:
        assert traced[key] == written[key], key
    assert traced.maps.keys() == written.maps.keys()
    for side in written.maps:
        np.testing.assert_array_equal(traced.maps[side]["counts"], written.maps[side]["counts"])
    for field, column in written.angles.items():
        if isinstance(column, np.ndarray):
            np.testing.assert_array_equal(traced.angles[field], column, err_msg=field)


def test_the_defaults_are_qel_traces(qel_trace, tmp_path):
    traced = qel_scatter.trace(rays=200, threads=2)
    run_qel_trace(qel_trace, tmp_path, "--rays", "200", "--threads", "2")
    written = json.loads((tmp_path / "summary.json").read_text())
    assert traced.scene == written["scene"] and traced["seed_rule"] == written["seed_rule"]
    assert traced.polar_deg.tolist() == [a["polar_deg"] for a in written["angles"]] == list(np.arange(0.0, 90.0, 5.0))
    assert traced.maps == {}  # a sweep without --map-angle maps nothing


@pytest.mark.parametrize(
    "options",
    [
        dict(azimuth=400),
        dict(theta="0:10:3x"),
        dict(theta=95),
        dict(rays=1.5),
        dict(rays=0),
        dict(index_entered=0),
        dict(index_arrived=float("nan")),
        dict(mode="refracted"),
        dict(normal=(0, 0, 0)),
        dict(normal=(0, 1)),
        dict(seeds="sequential", seed=2**53),
        dict(map_angle=12, theta="0:20:5"),
        dict(threads=0),
    ],
    ids=str,
)
def test_refused_options_in_the_tools_words(qel_trace, tmp_path, options):
    with pytest.raises(ValueError) as raised:
        qel_scatter.trace(**options)
    line = qel_scatter._trace.arguments(options)
    run = subprocess.run(
        [str(qel_trace), *line, "--out", str(tmp_path / "out"), "--quiet", "--format", "none"],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2
    assert run.stderr.splitlines()[0] == f"qel-trace: {raised.value}"


def test_unknown_options():
    with pytest.raises(TypeError, match="unexpected keyword argument 'index'"):
        qel_scatter.trace(index=1.5)
    with pytest.raises(TypeError, match="trace\\(\\) got unexpected options out; it takes theta, azimuth"):
        qel_scatter.library().trace(out="folder")


def test_another_library_traces_in_process(library_path):
    """Library(path).trace traces with that build, which the manifest names."""
    s = qel_scatter.Library(library_path).trace(theta=30, rays=500)
    assert s["library"]["path"] == str(library_path) and s.angles["rays"].tolist() == [500]


def test_ctrl_c_stops_a_trace():
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qel_scatter.trace(theta="0:85:5", rays=10**9, threads=2)
    finally:
        timer.cancel()


@pytest.mark.parametrize("name", ["nonfinite", "unruly", "any_direction"])
def test_warnings_are_qel_traces(qel_trace, tmp_path, name):
    """Libraries with non-finite and non-unit directions, with non-zero
    returns, with a label of 19 bytes and no zero byte, with one in Latin-1:
    the same label and warnings as qel-trace's (about the rays: once for the
    angles where they read the same)."""
    path = misbehaving_library(name)
    traced = qel_scatter.Library(path).trace(theta="10:30:10", rays=400, threads=2)
    run_qel_trace(qel_trace, tmp_path, "--theta", "10:30:10", "--rays", "400", "--threads", "2", "--library", str(path))
    written = json.loads((tmp_path / "summary.json").read_text())
    assert traced["warnings"] == written["warnings"] and any(w.startswith("at ") for w in written["warnings"])
    assert traced["library"] == written["library"] and traced["parameter_1_label"] == written["parameter_1_label"]
    assert traced["angles"] == written["angles"]
