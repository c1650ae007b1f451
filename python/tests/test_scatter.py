"""qel_scatter.scatter: the library's bits, the arguments' rules, threads."""

import csv
import json
import math
import os
import signal
import threading
import time

import numpy as np
import pytest

import qel_scatter
from conftest import bits, misbehaving_library, run_qel_trace


def _records(count, seed=20270103):
    """Host-like and awkward records: directions and normals of any length,
    indices that refract and that totally reflect, both modes, seeds of every
    kind the library converts, orientations in and beyond [-360, 360]."""
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(count, 3)) * rng.choice([1e-3, 1.0, 7.5], size=(count, 1))
    normals = rng.normal(size=(count, 3)) * rng.choice([0.5, 1.0, 3.0], size=(count, 1))
    normals[::5] = (0.0, 0.0, 1.0)
    index_entered = rng.choice([1.0, 1.33, 1.5, 2.4], size=count)
    index_arrived = rng.choice([1.0, 1.5, 1.7], size=count)
    refract = rng.random(count) < 0.7
    seeds = rng.integers(0, 2**40, size=count).astype(np.float64)
    special = [np.nan, np.inf, -np.inf, -1.0, 7.9, -7.9, 2.0**32 + 3, 2.0**63, -(2.0**63), 1e300, 0.0, -0.0]
    seeds[: len(special)] = special
    orientation = rng.uniform(-400.0, 400.0, size=count)
    orientation[::7] = 0.0
    return directions, normals, index_entered, index_arrived, refract, seeds, orientation


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_bits_of_the_c_call(c_call, threads):
    records = _records(3000)
    got = qel_scatter.scatter(
        records[0],
        records[1],
        index_entered=records[2],
        index_arrived=records[3],
        refract=records[4],
        seeds=records[5],
        orientation=records[6],
        threads=threads,
    )
    expected = np.array([c_call(*r) for r in zip(*records)])
    np.testing.assert_array_equal(bits(got.directions), bits(expected[:, 0:3]))
    np.testing.assert_array_equal(bits(got.axes), bits(expected[:, 3:6]))
    np.testing.assert_array_equal(got.transmitted, expected[:, 6] == 1.0)
    assert got.transmitted.any() and not got.transmitted.all()


# Scenes of qel-trace, by its option names: both modes, another normal (of
# another length), the dense side, each seed rule.
SCENES = [
    ["--theta", "30"],
    ["--theta", "0:80:40", "--mode", "mirror", "--orientation", "45", "--azimuth", "30", "--normal", "0,0.2,2"],
    ["--theta", "60", "--index-entered", "1.0", "--index-arrived", "1.5", "--seeds", "random", "--seed", "7"],
    ["--theta", "20", "--orientation", "-120", "--seeds", "constant", "--seed", "12345"],
]


@pytest.mark.parametrize("options", SCENES, ids=[" ".join(s) for s in SCENES])
def test_bits_of_qel_trace(qel_trace, tmp_path, options):
    run_qel_trace(qel_trace, tmp_path, *options, "--rays", "2500", "--csv")
    summary = json.loads((tmp_path / "summary.json").read_text())
    scene = summary["scene"]
    with open(tmp_path / "rays.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    for angle in summary["angles"]:
        mine = [r for r in rows if float(r["polar_deg"]) == angle["polar_deg"]]
        assert len(mine) == angle["rays"] == 2500
        got = qel_scatter.scatter(
            np.array(angle["incident_direction"]),
            np.array(scene["normal"], dtype=np.float64),
            index_entered=scene["index_entered"],
            index_arrived=scene["index_arrived"],
            refract=scene["mode"] == "refract",
            seeds=np.array([int(r["seed"]) for r in mine]),
            orientation=scene["orientation_deg"],
        )
        expected = np.array([[float(r["out_x"]), float(r["out_y"]), float(r["out_z"])] for r in mine])
        np.testing.assert_array_equal(bits(got.directions), bits(expected))
        np.testing.assert_array_equal(got.transmitted, [r["facet_transmitted"] == "1" for r in mine])
        assert got.transmitted.sum() == angle["transmitted_rays"]
        side = got.directions @ (np.array(scene["normal"]) / np.linalg.norm(scene["normal"]))
        assert (side > 0).sum() == angle["front_rays"] and (side < 0).sum() == angle["back_rays"]


def test_broadcasting():
    directions = np.array([[0.3, 0.1, -0.9], [0.0, 0.0, -1.0], [-0.5, 0.2, -0.4], [0.9, 0.0, -0.1]])[
        :, None
    ]  # (4, 1, 3)
    seeds = np.arange(5.0)  # (5,)
    orientation = np.array([0.0, 30.0, 60.0])[:, None, None]  # (3, 1, 1)
    refract = np.array([True, False, True, False, True])  # (5,)
    got = qel_scatter.scatter(directions, seeds=seeds, orientation=orientation, refract=refract)
    assert got.directions.shape == got.axes.shape == (3, 4, 5, 3) and got.transmitted.shape == (3, 4, 5)
    for i, j, k in np.ndindex(3, 4, 5):
        one = qel_scatter.scatter(
            directions[j, 0], seeds=seeds[k], orientation=orientation[i, 0, 0], refract=refract[k]
        )
        assert one.directions.shape == (3,) and one.transmitted.shape == ()
        np.testing.assert_array_equal(bits(got.directions[i, j, k]), bits(one.directions))
        np.testing.assert_array_equal(bits(got.axes[i, j, k]), bits(one.axes))
        assert got.transmitted[i, j, k] == one.transmitted


def test_layouts_and_empty_input():
    records = _records(500)
    reference = qel_scatter.scatter(records[0], records[1], seeds=records[5], orientation=records[6])
    # Fortran order, a strided view, a read-only array and reversed views
    # (negative strides) give the same bits.
    fortran = np.asfortranarray(records[0])
    strided = np.repeat(records[0], 2, axis=0)[::2]
    readonly = records[1].copy()
    readonly.flags.writeable = False
    got = qel_scatter.scatter(fortran, readonly, seeds=records[5], orientation=records[6])
    np.testing.assert_array_equal(bits(got.directions), bits(reference.directions))
    got = qel_scatter.scatter(strided, records[1], seeds=records[5], orientation=records[6])
    np.testing.assert_array_equal(bits(got.directions), bits(reference.directions))
    got = qel_scatter.scatter(records[0][::-1], records[1][::-1], seeds=records[5][::-1], orientation=records[6][::-1])
    np.testing.assert_array_equal(bits(got.directions), bits(reference.directions[::-1]))
    np.testing.assert_array_equal(got.transmitted, reference.transmitted[::-1])
    empty = qel_scatter.scatter(np.empty((0, 3)), seeds=np.empty(0))
    assert empty.directions.shape == (0, 3) and empty.transmitted.shape == (0,)


def test_python_numbers_and_integer_seeds():
    as_floats = qel_scatter.scatter(np.array([0.0, 0.6, -0.8]), np.array([0.0, 0.0, 1.0]), seeds=np.arange(64.0))
    as_python = qel_scatter.scatter([0, 0.6, -0.8], (0, 0, 1), seeds=range(64))
    as_ints = qel_scatter.scatter([0, 0.6, -0.8], seeds=np.arange(64, dtype=np.int32))
    for got in (as_python, as_ints):
        np.testing.assert_array_equal(bits(got.directions), bits(as_floats.directions))


def test_seeds_reach_the_library_as_given(c_call):
    """NaN, infinities, fractions and large values are the library's to take:
    each seeds as the library's rule says (the low 32 bits of the value
    truncated, 0 for what has no 64-bit integer), here against its equal."""
    pairs = [
        (np.nan, 0.0),
        (np.inf, 0.0),
        (-np.inf, 0.0),
        (2.0**63, 0.0),
        (1e300, 0.0),
        (7.9, 7.0),
        (-1.0, 2.0**32 - 1),
        (2.0**32 + 3, 3.0),
        (-7.9, -7.0),
    ]
    records = _records(400, seed=11)
    kwargs = dict(index_entered=records[2], index_arrived=records[3], refract=records[4], orientation=records[6])

    def with_seed(seed):
        return qel_scatter.scatter(records[0], records[1], seeds=seed, **kwargs).directions

    for given, equal in pairs:
        np.testing.assert_array_equal(bits(with_seed(given)), bits(with_seed(equal)), err_msg=f"seed {given}")
    # The seeds do reach the draws: seed 0 and seed 7 differ.
    assert not np.array_equal(bits(with_seed(0.0)), bits(with_seed(7.0)))
    direction = np.array([0.2, 0.1, -0.95])
    np.testing.assert_array_equal(
        bits(qel_scatter.scatter(direction, seeds=np.nan).directions),
        bits(c_call(direction, (0, 0, 1), 1.5, 1.0, True, np.nan, 0.0)[:3]),
    )


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (
            dict(directions=np.zeros((4, 3), np.float32)),
            TypeError,
            "directions: a float64 array is needed, not float32",
        ),
        (dict(directions=np.zeros((4, 3), np.int64)), TypeError, "directions: a float64 array is needed, not int64"),
        (
            dict(directions=np.zeros((4, 4))),
            ValueError,
            "directions: the last dimension must hold x, y, z (3 values), got shape (4, 4)",
        ),
        (dict(directions=1.0), ValueError, "directions: the last dimension must hold x, y, z (3 values), got a scalar"),
        (dict(normals=(0, 1)), ValueError, "normals: the last dimension must hold x, y, z"),
        (dict(normals=np.array([0, 0, 1], np.float32)), TypeError, "normals: a float64 array is needed, not float32"),
        (dict(directions=["a", "b", "c"]), TypeError, "directions: a float64 value is needed"),
        (dict(index_entered=np.float32(1.5)), TypeError, "index_entered: a float64 value is needed, not float32"),
        (dict(orientation=np.ones(4, np.float16)), TypeError, "orientation: a float64 array is needed, not float16"),
        (dict(seeds=np.zeros(4, np.float32)), TypeError, "seeds: float64 or integer seeds are needed, not float32"),
        (dict(seeds=np.array([2**53 + 1], np.int64)), ValueError, "seeds: integers beyond 2**53 are not exact"),
        (dict(seeds=[2**64]), ValueError, "seeds: integers beyond 2**53 are not exact"),
        (dict(seeds=[True]), TypeError, "seeds: float64 or integer seeds are needed, not bool"),
        (dict(refract=1), TypeError, "refract: True or False is needed (or a bool array), not int64"),
        (dict(refract=np.ones(4)), TypeError, "refract: True or False is needed (or a bool array), not float64"),
        (
            dict(seeds=np.zeros(5)),
            ValueError,
            "the leading shapes do not broadcast together: directions (4,), normals (), ",
        ),
        (dict(threads=0), ValueError, "threads: an integer in [1, 4096] is needed, got 0"),
        (dict(threads=2.0), ValueError, "threads: an integer in [1, 4096] is needed, got 2.0"),
    ],
    ids=lambda x: x if isinstance(x, str) else None,
)
def test_refused_arguments(arguments, error, words):
    call = dict(directions=np.zeros((4, 3)), seeds=np.zeros(4))
    call.update(arguments)
    with pytest.raises(error) as raised:
        qel_scatter.scatter(**call)
    assert words in str(raised.value)


def test_seeds_are_required():
    with pytest.raises(TypeError, match="seeds"):
        qel_scatter.scatter(np.zeros(3))


def test_threads_give_the_same_bits():
    """A batch beyond 16 x 4096 rays runs on worker threads that watch for
    Ctrl-C, a smaller one without: the same bits either way, on any thread
    count."""
    records = _records(100_000, seed=5)
    columns = dict(
        index_entered=records[2], index_arrived=records[3], refract=records[4], seeds=records[5], orientation=records[6]
    )
    one = qel_scatter.scatter(records[0], records[1], threads=1, **columns)
    halves = [
        qel_scatter.scatter(records[0][part], records[1][part], threads=1, **{k: v[part] for k, v in columns.items()})
        for part in (slice(0, 50_000), slice(50_000, None))
    ]
    np.testing.assert_array_equal(bits(one.directions), bits(np.concatenate([h.directions for h in halves])))
    for threads in (2, 5, 16):
        many = qel_scatter.scatter(records[0], records[1], threads=threads, **columns)
        np.testing.assert_array_equal(bits(many.directions), bits(one.directions))
        np.testing.assert_array_equal(bits(many.axes), bits(one.axes))
        np.testing.assert_array_equal(many.transmitted, one.transmitted)


def test_ctrl_c_stops_a_large_batch():
    """The 'slow' library takes 0.2 ms a call: 100,000 rays would take 20 s."""
    slow = qel_scatter.Library(misbehaving_library("slow"))
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            slow.scatter(np.array([0.0, 0.0, -1.0]), seeds=np.arange(100_000), threads=2)
    finally:
        timer.cancel()


def test_the_gil_is_released_while_the_library_runs():
    """Python threads run while the library does.  The 'slow' library spends
    0.2 ms in each call, 1 s over 5000 rays; meanwhile the main thread counts
    in steps of 10 ms.  The count is read just before the library is called
    and just after it returns: with the GIL held in between it could not have
    moved by more than a step or two."""
    slow = qel_scatter.Library(misbehaving_library("slow"))
    module, count, seen = slow._library, [0], []

    class Watched:
        path = module.path

        def scatter(self, *arguments):
            seen.append(count[0])
            result = module.scatter(*arguments)
            seen.append(count[0])
            return result

    slow._library = Watched()
    worker = threading.Thread(
        target=slow.scatter, args=(np.array([0.2, 0.1, -0.95]),), kwargs=dict(seeds=np.arange(5000), threads=1)
    )
    worker.start()
    while worker.is_alive():
        time.sleep(0.01)
        count[0] += 1
    worker.join()
    assert (
        len(seen) == 2 and seen[1] - seen[0] >= 20
    ), f"the main thread counted {seen[1] - seen[0]} while the library ran"


def test_library_by_path(library_path, build):
    loaded = qel_scatter.Library(library_path)
    assert loaded.path == str(library_path) and loaded.label() == "Orientation of QEL" and loaded.label(2) == ""
    records = _records(2000, seed=9)
    a = loaded.scatter(records[0], records[1], seeds=records[5], orientation=records[6], threads=4)
    b = qel_scatter.scatter(records[0], records[1], seeds=records[5], orientation=records[6])
    np.testing.assert_array_equal(bits(a.directions), bits(b.directions))
    # The linked library is the build tree's file.
    assert qel_scatter.library().path == str((build / "libqel_scatter.so").resolve())


def test_library_that_does_not_load(tmp_path):
    with pytest.raises(OSError, match=r"cannot load scatter library '.*/missing.so'"):
        qel_scatter.Library(tmp_path / "missing.so")
    with pytest.raises(OSError, match="has no entry point UserScatterDefinition"):
        qel_scatter.Library(misbehaving_library("no_entry"))


def test_library_that_returns_non_zero():
    """The unruly library returns 1 for odd seeds and writes a label with no zero byte."""
    unruly = qel_scatter.Library(misbehaving_library("unruly"))
    with pytest.warns(RuntimeWarning, match="5 of 10 calls of UserScatterDefinition returned other than 0"):
        unruly.scatter(np.array([0.0, 0.0, -1.0]), seeds=np.arange(10))
    assert len(unruly.label()) == 18
    assert qel_scatter.Library(misbehaving_library("any_direction")).label() == "Winkel \ufffd"  # Latin-1 "Winkel °"
