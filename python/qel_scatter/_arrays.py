"""The arguments of scatter(), checked and broadcast to flat float64 columns.

Every input becomes one slot (or three) of a host record, a float64, so the
rules are about what reaches the record bit for bit:

- a numpy array must already hold the record's type: float64 for the
  vectors, the indices and the orientation (a float32 array has lost its
  bits before it gets here, so it is refused, never widened quietly);
  integers for the seeds are taken too, when they are exact in a double;
- Python numbers and sequences (``(0, 0, 1)``, ``1.5``, ``[0.1, 0.2]``) are
  read as float64, which holds any Python float exactly and any int up to
  2**53;
- ``refract`` is a bool or an array of bools (the record gets 1.0 or 0.0).

The leading shapes broadcast as numpy broadcasts; the vectors' last
dimension is x, y, z.
"""

import numbers
import os

import numpy as np

_EXACT_INTEGER = 2**53


def _array(name, value):
    """`value` as an array, refusing what numpy would make an object array of."""
    if isinstance(value, np.ndarray):
        return value, True
    try:
        a = np.asarray(value)
    except (ValueError, OverflowError) as e:
        raise TypeError(f"{name}: cannot read {value!r} as numbers ({e})") from None
    if a.dtype == object and all(isinstance(x, numbers.Integral) for x in a.flat):
        _refuse_inexact_integers(name, np.array([abs(x) for x in a.flat], dtype=object))
    return a, False


def float64(name, value, vector):
    """A float64 array of shape (..., 3) when `vector`, any shape otherwise."""
    a, given_as_array = _array(name, value)
    if a.dtype != np.float64:
        if given_as_array or a.dtype.kind not in "iu":
            kind = "array" if given_as_array else "value"
            raise TypeError(
                f"{name}: a float64 {kind} is needed, not {a.dtype} "
                f"(the record holds float64; convert with .astype(numpy.float64) if these are the values meant)"
            )
        _refuse_inexact_integers(name, a)
        a = a.astype(np.float64)
    if vector and (a.ndim == 0 or a.shape[-1] != 3):
        shape = "a scalar" if a.ndim == 0 else f"shape {a.shape}"
        raise ValueError(f"{name}: the last dimension must hold x, y, z (3 values), got {shape}")
    return a


def seeds(value):
    """Slot 16 as float64: float64 values as given (a NaN, an infinity or a
    fraction reaches the library, which takes it as its seed rule says), and
    integers that a double holds exactly."""
    a, given_as_array = _array("seeds", value)
    if a.dtype == np.float64:
        return a
    if a.dtype.kind in "iu":
        _refuse_inexact_integers("seeds", a)
        return a.astype(np.float64)
    raise TypeError(
        f"seeds: float64 or integer seeds are needed, not {a.dtype} "
        f"(slot 16 holds a float64; a float32 seed has lost its bits already)"
    )


def _refuse_inexact_integers(name, a):
    if a.size and (np.any(a > _EXACT_INTEGER) or (a.dtype.kind in "iO" and np.any(a < -_EXACT_INTEGER))):
        raise ValueError(
            f"{name}: integers beyond 2**53 are not exact in a float64, which the record holds; "
            f"pass float64 values if rounding is meant"
        )


def flags(name, value):
    a, _ = _array(name, value)
    if a.dtype != np.bool_:
        raise TypeError(
            f"{name}: True or False is needed (or a bool array), not {a.dtype}: "
            f"True refracts at the surface (slot 15 = 1.0), False mirrors (0.0)"
        )
    return a


def broadcast(named_arrays):
    """The common leading shape of the arguments, as numpy broadcasts them.

    `named_arrays` is a list of (name, array, is_vector)."""
    leading = [(name, a.shape[:-1] if vector else a.shape) for name, a, vector in named_arrays]
    try:
        return np.broadcast_shapes(*(shape for _, shape in leading))
    except ValueError:
        shapes = ", ".join(f"{name} {shape}" for name, shape in leading)
        raise ValueError(
            f"the leading shapes do not broadcast together: {shapes} (the vectors' last dimension, x, y, z, aside)"
        ) from None


def column(a, shape, vector):
    """`a` broadcast to `shape` and flattened: (rays, 3) or (rays,).  Scalars
    and broadcast dimensions stay views (stride 0); numpy copies only what it
    cannot flatten in place."""
    if vector:
        return np.broadcast_to(a, shape + (3,)).reshape(-1, 3)
    return np.broadcast_to(a, shape).reshape(-1)


def threads(value):
    if value is None:
        return max(1, len(_usable_cpus()))
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or not 1 <= value <= 4096:
        raise ValueError(f"threads: an integer in [1, 4096] is needed, got {value!r}")
    return int(value)


def _usable_cpus():
    try:
        return os.sched_getaffinity(0)
    except (AttributeError, OSError):
        return range(os.cpu_count() or 1)
