"""qel_scatter: the QEL film's scatter library, called from numpy.

``scatter`` calls the library's ``UserScatterDefinition`` once per ray, on
records filled as qel-trace fills them, and returns what the library wrote:
the outgoing directions, the film axes and whether the facet transmitted.
The results are the library's own bits, the same as qel-trace's for the
same records, for any thread count.

``Library(path)`` loads another build of the library into this process for
the same calls; ``check(path)`` has qel-trace judge a build in a process of
its own.

``trace(theta=..., ...)`` traces a scene of qel-trace (its options, its
tracing core and its summary, in this process) and returns the Summary of
its summary.json; ``load_summary(path)`` reads qel-trace's summary.json into
a Summary (numpy arrays); ``qel_scatter.plots`` draws one with matplotlib.
"""

import collections
import os
import warnings

import numpy as np

from . import _arrays, _core, _trace
from ._check import Check, check
from ._summary import Summary, load_summary
from ._version import __version__

__all__ = [
    "Scattered",
    "Library",
    "scatter",
    "trace",
    "library",
    "check",
    "Check",
    "Summary",
    "load_summary",
    "__version__",
]

Scattered = collections.namedtuple("Scattered", ["directions", "axes", "transmitted"])
Scattered.__doc__ = """What the library wrote back for each ray.

directions: (..., 3) float64, the outgoing direction (slots 4-6).
axes: (..., 3) float64, the film axis (slots 7-9), set by the orientation alone.
transmitted: (...) bool, True where the facet transmitted (slot 15 came back 1.0)."""


class Library:
    """A build of the scatter library and its call on numpy arrays.

    ``Library()`` is the library this package was built with (the one the
    module-level ``scatter`` calls); ``Library(path)`` loads the file at
    `path`, any library that exports ``UserScatterDefinition`` and
    ``UserParamNames``, with the platform's loader, in this process (a
    relative path is taken from the current folder, as qel-trace takes its
    --library).

    Isolation: a library loaded this way runs inside Python.  If it
    crashes, hangs, writes outside its record or keeps state, it takes the
    interpreter with it; qel-trace calls a library in a worker process of its
    own and reports such faults instead.  To judge a build you do not trust,
    use ``check(path)`` first.  The file stays loaded while the object lives.
    """

    def __init__(self, path=None):
        # A bare file name is a file in the current folder, as for qel-trace's
        # --library, never a name for the loader to search for.
        self._library = _core.Library() if path is None else _core.Library(os.path.abspath(os.fspath(path)))

    @property
    def path(self):
        """The library's file (for the linked library, as the dynamic linker found it)."""
        return self._library.path

    def label(self, number=1):
        """The label that UserParamNames gives parameter `number` ("Orientation of QEL" for 1),
        read through a zeroed 19-byte buffer as a host passes it, up to its first zero byte
        (or its 18th byte); bytes that are not UTF-8 become U+FFFD, as in qel-trace's summary.json."""
        return self._library.label(number).decode("utf-8", errors="replace")

    def __repr__(self):
        return f"qel_scatter.Library({self.path!r})"

    def scatter(
        self,
        directions,
        normals=(0.0, 0.0, 1.0),
        *,
        index_entered=1.5,
        index_arrived=1.0,
        refract=True,
        seeds,
        orientation=0.0,
        threads=None,
    ):
        """Scatters one ray per element; see qel_scatter.scatter."""
        named = [
            ("directions", _arrays.float64("directions", directions, True), True),
            ("normals", _arrays.float64("normals", normals, True), True),
            ("index_entered", _arrays.float64("index_entered", index_entered, False), False),
            ("index_arrived", _arrays.float64("index_arrived", index_arrived, False), False),
            ("refract", _arrays.flags("refract", refract), False),
            ("seeds", _arrays.seeds(seeds), False),
            ("orientation", _arrays.float64("orientation", orientation, False), False),
        ]
        workers = _arrays.threads(threads)
        shape = _arrays.broadcast(named)
        columns = [_arrays.column(a, shape, vector) for _, a, vector in named]
        rays = columns[0].shape[0]
        out_directions = np.empty((rays, 3))
        out_axes = np.empty((rays, 3))
        transmitted = np.empty(rays, dtype=np.bool_)
        nonzero = self._library.scatter(*columns, out_directions, out_axes, transmitted, workers)
        if nonzero:
            warnings.warn(
                f"{self.path}: {nonzero} of {rays} calls of UserScatterDefinition returned other than 0",
                RuntimeWarning,
                stacklevel=2,
            )
        return Scattered(
            out_directions.reshape(shape + (3,)), out_axes.reshape(shape + (3,)), transmitted.reshape(shape)
        )

    def trace(self, **options):
        """Traces a scene of qel-trace with this library; see qel_scatter.trace."""
        return _trace.trace(self, options)


_linked = None


def library():
    """The library this package was built with, as a Library."""
    global _linked
    if _linked is None:
        _linked = Library()
    return _linked


def scatter(
    directions,
    normals=(0.0, 0.0, 1.0),
    *,
    index_entered=1.5,
    index_arrived=1.0,
    refract=True,
    seeds,
    orientation=0.0,
    threads=None,
):
    """Scatters one ray per element through the library's UserScatterDefinition.

    Each ray gets a record of 52 slots, zero but for those the call reads,
    filled as qel-trace fills them:

    directions     slots 4-6, the arriving direction, (..., 3), any length
    normals        slots 7-9, the surface normal, (..., 3), any length
    index_entered  slot 13, the index of the medium entered when the ray
                   refracts at the surface (qel-trace's --index-entered, 1.5)
    index_arrived  slot 14, the index of the medium the ray arrives from
                   (--index-arrived, 1.0)
    refract        slot 15, True: 1.0, the ray refracts at the surface
                   (--mode refract); False: 0.0, it is mirrored (--mode mirror)
    seeds          slot 16, the call's seed: float64 values reach the library
                   as given (it truncates them and keeps the low 32 bits; a NaN
                   seeds like 0), integers when exact in a double
    orientation    slot 51, the film's orientation about +z in degrees

    Every argument broadcasts against the others, as numpy broadcasts (the
    vectors' last dimension aside): scalars and shorter shapes repeat.
    Arrays must be float64 (seeds: float64 or integer; refract: bool):
    another dtype is refused with TypeError, a shape that does not
    broadcast or a vector whose last dimension is not 3 with ValueError.

    threads: how many threads share the rays (default: every CPU this
    process may use); the GIL is released while the library runs.  The
    results do not depend on it.

    Returns Scattered(directions, axes, transmitted) with the broadcast
    shape.  A call that returns other than 0 (never the release's) gives a
    RuntimeWarning.
    """
    return library().scatter(
        directions,
        normals,
        index_entered=index_entered,
        index_arrived=index_arrived,
        refract=refract,
        seeds=seeds,
        orientation=orientation,
        threads=threads,
    )


def trace(
    theta=None,
    *,
    azimuth=None,
    orientation=None,
    index_entered=None,
    index_arrived=None,
    mode=None,
    normal=None,
    rays=None,
    seed=None,
    seeds=None,
    threads=None,
    map_angle=None,
):
    """Traces a scene as qel-trace does and returns its Summary.

    The options are qel-trace's, under their Python names, with its defaults
    when not given (None):

    theta          --theta, "ANGLE" or "START:STOP:STEP" or a number ("0:85:5")
    azimuth        --azimuth, degrees (0)
    orientation    --orientation, degrees, slot 51 (0)
    index_entered  --index-entered, slot 13 (1.5)
    index_arrived  --index-arrived, slot 14 (1.0)
    mode           --mode, "refract" or "mirror" ("refract")
    normal         --normal, (x, y, z), slots 7-9 ((0, 0, 1))
    rays           --rays, per angle (100000)
    seed           --seed (0)
    seeds          --seeds, "sequential", "constant" or "random" ("sequential")
    threads        --threads (default here: every CPU this process may use)
    map_angle      --map-angle, the traced angle whose direction maps are made
                   (default: the angle, when one is traced)

    qel-trace's own option parser, tracing core and summary module do the
    work, in this process and with the GIL released: the Summary holds what
    qel-trace's summary.json holds for the same options (its command_line
    is the qel-trace command of the same scene), and a value the tool
    refuses raises ValueError with the tool's message.  No file is written.
    Ctrl-C stops the trace and raises KeyboardInterrupt.  Library(path).trace
    does the same with another build (in this process: see Library).
    """
    return library().trace(
        theta=theta,
        azimuth=azimuth,
        orientation=orientation,
        index_entered=index_entered,
        index_arrived=index_arrived,
        mode=mode,
        normal=normal,
        rays=rays,
        seed=seed,
        seeds=seeds,
        threads=threads,
        map_angle=map_angle,
    )
