"""Summary: qel-trace's summary.json as numpy arrays (docs/qel-trace-output.md).

load_summary(path) reads the file; trace() builds the same object from the
document that qel-trace's own summary module writes.  The whole document
stays in `json`; the per-angle table, the Fresnel curve and the maps are
also numpy arrays.
"""

import json
import math
import os

import numpy as np


def _column(rows, key):
    values = [row.get(key) for row in rows]
    present = [v for v in values if v is not None]
    if not present:
        return None
    if all(isinstance(v, bool) for v in present):
        return np.array([bool(v) for v in values])
    if all(isinstance(v, int) and not isinstance(v, bool) for v in present) and len(present) == len(values):
        return np.array(values, dtype=np.int64)
    if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in present):
        return np.array([math.nan if v is None else v for v in values], dtype=np.float64)
    first = present[0]
    if isinstance(first, list) and all(isinstance(x, (int, float)) or x is None for x in first):
        width = len(first)
        return np.array(
            [[math.nan] * width if v is None else [math.nan if x is None else x for x in v] for v in values],
            dtype=np.float64,
        )
    return values


class Summary:
    """One run of qel-trace (or of trace()), as summary.json holds it.

    json: the whole document, as json.load gives it.
    scene: the scene (``azimuth_deg``, ``orientation_deg``, ``index_entered``,
    ``index_arrived``, ``mode``, ``normal``, ``rays_per_angle``, ...).
    angles: one numpy array per field of the ``angles`` rows, in angle order:
    counts as int64, fractions and the Fresnel transmittance as float64,
    ``*_ci95`` as (angles, 2), directions as (angles, 3) with NaN where a
    direction does not exist, flags as bool; fields that are not numbers
    (``specular``, ``note``) as lists.
    fresnel_curve: ``polar_deg`` and ``fresnel_transmittance`` as arrays,
    ``step_deg``, ``facet_from_behind_deg`` as (stretches, 2).
    maps: {"front": map, "back": map} for the mapped angle (empty when none),
    each map a dict as in summary.json with ``counts`` as a (121, 121) int64
    array, counts[j, i] the rays with v.out in bin j and u.out in bin i.
    """

    def __init__(self, document):
        self.json = document
        self.scene = document.get("scene", {})
        rows = document.get("angles", [])
        keys = []
        for row in rows:
            keys += [k for k in row if k not in keys]
        self.angles = {k: _column(rows, k) for k in keys}
        curve = document.get("fresnel_curve") or {}
        self.fresnel_curve = {
            "step_deg": curve.get("step_deg"),
            "polar_deg": np.array(curve.get("polar_deg", []), dtype=np.float64),
            "fresnel_transmittance": np.array(curve.get("fresnel_transmittance", []), dtype=np.float64),
            "facet_from_behind_deg": np.array(curve.get("facet_from_behind_deg", []), dtype=np.float64).reshape(-1, 2),
        }
        self.maps = {}
        for m in document.get("maps") or []:
            m = dict(m)
            m["counts"] = np.array(m["counts"], dtype=np.int64).reshape(m["bins_v"], m["bins_u"])
            self.maps[m["side"]] = m

    def __getitem__(self, key):
        return self.json[key]

    def __contains__(self, key):
        return key in self.json

    @property
    def polar_deg(self):
        """The incidence angles traced."""
        return self.angles.get("polar_deg", np.empty(0))

    def __repr__(self):
        angles = self.polar_deg
        span = (
            f"{angles[0]:g} to {angles[-1]:g} degrees"
            if len(angles) > 1
            else f"{angles[0]:g} degrees"
            if len(angles)
            else "no angle"
        )
        return f"<qel_scatter.Summary: {len(angles)} angles, {span}, maps {sorted(self.maps) or 'none'}>"


def load_summary(path):
    """Reads qel-trace's summary.json (a file, or the folder that holds it)."""
    if os.path.isdir(path):
        path = os.path.join(path, "summary.json")
    with open(path, encoding="utf-8") as f:
        return Summary(json.load(f))
