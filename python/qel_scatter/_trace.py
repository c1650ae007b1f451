"""trace(): a scene of qel-trace, traced in this process by the tool's own code.

The keyword arguments are qel-trace's scene options under their Python names
(--index-entered is index_entered); each given one is handed to the tool's
option parser as its command line would hand it, so that the defaults, the
checks and their messages are the tool's.  The result is the Summary that
the tool's summary module writes for the same scene: the same numbers, bit
for bit, as qel-trace's summary.json.
"""

import datetime
import json
import numbers

from . import _arrays
from ._summary import Summary

# Python name -> qel-trace option, in the tool's order.
OPTIONS = {
    "theta": "--theta",
    "azimuth": "--azimuth",
    "orientation": "--orientation",
    "index_entered": "--index-entered",
    "index_arrived": "--index-arrived",
    "mode": "--mode",
    "normal": "--normal",
    "rays": "--rays",
    "seed": "--seed",
    "seeds": "--seeds",
    "threads": "--threads",
    "map_angle": "--map-angle",
}


def _text(value):
    """An option's value as its command line writes it: a float as the shortest
    text that reads back to the same double, an integer in full, a vector as
    X,Y,Z, text as given."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return str(value)  # the tool refuses it, in its own words
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    try:
        return ",".join(_text(v) for v in value)
    except TypeError:
        return str(value)


def arguments(options):
    """The command line of qel-trace for `options` (the Python names)."""
    unknown = sorted(set(options) - set(OPTIONS))
    if unknown:
        raise TypeError(f"trace() got unexpected options {', '.join(unknown)}; it takes {', '.join(OPTIONS)}")
    line = []
    for name, option in OPTIONS.items():
        if options.get(name) is not None:
            line += [option, _text(options[name])]
    return line


def trace(library, options):
    if options.get("threads") is None:
        options = dict(options, threads=_arrays.threads(None))
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return Summary(json.loads(library._library.trace(arguments(options), started)))
