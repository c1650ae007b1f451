"""Pictures of a Summary with matplotlib, each a function that returns a Figure.

    sweep(summary)   the fractions against the incidence angle, with the
                     facet's Fresnel curve and the stretches where the facet
                     is met from behind
    maps(summary)    the direction-cosine maps of the mapped angle, both sides,
                     with the specular directions marked
    lobe(summary)    the maps cut along the plane of incidence: where the rays
                     of the mapped angle leave, side by side with the specular
                     directions

The figures are matplotlib.figure.Figure objects made without pyplot, so
that nothing accumulates in pyplot's state: a notebook shows one returned
by a cell (after %matplotlib inline), a script saves it with
fig.savefig(path).  matplotlib
(python3-matplotlib) is needed for this module alone.
"""

import numpy as np
from matplotlib.colors import LogNorm
from matplotlib.figure import Figure

_SPECULAR_MARKS = {
    "incident": ("x", "black"),
    "surface_mirror": ("s", "tab:purple"),
    "surface_refracted": ("D", "tab:green"),
    "facet_transmitted": ("o", "tab:red"),
    "facet_reflected": ("^", "tab:orange"),
}


def _title(summary):
    s = summary.scene
    return (
        f"orientation {s.get('orientation_deg', 0):g}°, index {s.get('index_arrived')} → {s.get('index_entered')}, "
        f"{s.get('mode', '')}, azimuth {s.get('azimuth_deg', 0):g}°"
    )


def sweep(summary, figsize=(8, 4.5)):
    """The fractions of rays the facet transmitted and that left on each side
    (with their 95 % Wilson intervals) and that fell back to the diffuse
    direction, against the incidence angle; the tool's Fresnel transmittance
    as a curve; the stretches where the ray meets the facet from behind
    shaded (the model then reflects every ray)."""
    a = summary.angles
    if not len(summary.polar_deg):
        raise ValueError("the summary holds no traced angle")
    fig = Figure(figsize=figsize, layout="constrained")
    ax = fig.add_subplot()
    curve = summary.fresnel_curve
    for first, last in curve["facet_from_behind_deg"]:
        ax.axvspan(first, last, color="0.9", lw=0)
    if len(curve["polar_deg"]):
        ax.plot(curve["polar_deg"], curve["fresnel_transmittance"], color="0.3", lw=1.2, label="Fresnel transmittance")
    polar = summary.polar_deg
    for key, label, colour in (
        ("transmitted", "facet transmitted", "tab:red"),
        ("front", "left on the front", "tab:blue"),
        ("back", "left on the back", "tab:orange"),
        ("diffuse", "diffuse fallback", "tab:green"),
    ):
        fraction, ci = a[f"{key}_fraction"], a[f"{key}_fraction_ci95"]
        error = np.abs(ci - fraction[:, None]).T
        ax.errorbar(polar, fraction, yerr=error, fmt="o-", ms=3.5, lw=1, capsize=2, color=colour, label=label)
    ax.set_xlabel("incidence polar angle θ (degrees)")
    ax.set_ylabel("fraction of rays")
    ax.set_xlim(0, 90)
    ax.set_ylim(-0.02, 1.02)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small", loc="best")
    ax.set_title(_title(summary), fontsize="medium")
    return fig


def _mapped(summary):
    if not summary.maps:
        raise ValueError(
            "the summary has no direction maps (qel-trace maps one angle: --map-angle, or a single --theta)"
        )
    return summary.maps


def maps(summary, figsize=(10, 4.8), log=True):
    """The two direction-cosine maps of the mapped angle, (u.out, v.out) over
    [-1, 1]^2, rays per bin (logarithmic colour unless `log` is False), the
    unit circle and the specular directions of each side."""
    mapped = _mapped(summary)
    fig = Figure(figsize=figsize, layout="constrained")
    axes = fig.subplots(1, 2, sharey=True)
    for ax, side in zip(axes, ("front", "back")):
        m = mapped.get(side)
        ax.set_aspect("equal")
        ax.set_xlim(-1, 1)
        ax.set_ylim(-1, 1)
        t = np.linspace(0, 2 * np.pi, 361)
        ax.plot(np.cos(t), np.sin(t), color="0.6", lw=0.8)
        if m is None:
            continue
        counts = np.ma.masked_equal(m["counts"], 0)
        image = None
        if counts.count():
            norm = LogNorm(vmin=1, vmax=max(2, counts.max())) if log else None
            image = ax.imshow(
                counts, origin="lower", extent=(-1, 1, -1, 1), cmap="viridis", norm=norm, interpolation="nearest"
            )
        else:
            ax.text(0, 0, "no ray on this side", ha="center", va="center", color="0.4")
        for mark in m.get("specular", []):
            marker, colour = _SPECULAR_MARKS.get(mark["name"], ("+", "white"))
            ax.plot(
                mark["u"],
                mark["v"],
                marker,
                mfc="none",
                mec=colour,
                ms=9,
                mew=1.6,
                label=mark["name"].replace("_", " "),
            )
        ax.set_title(f"{side} side, θ = {m['polar_deg']:g}°: {m['rays']:,} rays", fontsize="medium")
        ax.set_xlabel("u · out")
        if m.get("specular"):
            ax.legend(fontsize="x-small", loc="lower left")
        if image is not None:
            fig.colorbar(image, ax=ax, shrink=0.8, label="rays per bin")
    axes[0].set_ylabel("v · out")
    fig.suptitle(_title(summary), fontsize="medium")
    return fig


def _profile(m, azimuth_deg):
    """The bins of map `m` along the plane of incidence: the line through the
    centre at the incidence azimuth, sampled every half bin from -1 to 1;
    returns the signed position along the line and the rays per bin there
    (each bin once, at its first sample)."""
    bins = m["bins_u"]
    p = np.radians(azimuth_deg)
    s = np.linspace(-1, 1, 4 * bins + 1)
    i = np.clip(((s * np.cos(p) + 1) * 0.5 * bins).astype(int), 0, bins - 1)
    j = np.clip(((s * np.sin(p) + 1) * 0.5 * bins).astype(int), 0, bins - 1)
    first = np.ones(len(s), dtype=bool)
    first[1:] = (i[1:] != i[:-1]) | (j[1:] != j[:-1])
    return s[first], m["counts"][j[first], i[first]]


def lobe(summary, figsize=(10, 4.5)):
    """Where the rays of the mapped angle leave, cut along the plane of
    incidence: the rays per map bin on the line through the normal at the
    incidence azimuth, against the position along it (the direction cosine
    toward the incidence azimuth), one curve per side, the specular
    directions marked.  A lobe is a peak: the facet's transmitted or
    reflected direction, or the broad hump of the diffuse fallback."""
    mapped = _mapped(summary)
    azimuth = summary.scene.get("azimuth_deg", 0.0)
    p = np.radians(azimuth)
    fig = Figure(figsize=figsize, layout="constrained")
    ax = fig.add_subplot()
    polar = None
    for side, colour in (("front", "tab:blue"), ("back", "tab:orange")):
        m = mapped.get(side)
        if m is None:
            continue
        polar = m["polar_deg"]
        s, counts = _profile(m, azimuth)
        ax.step(s, counts, where="mid", color=colour, lw=1.2, label=f"{side} side ({m['rays']:,} rays)")
        for mark in m.get("specular", []):
            along = mark["u"] * np.cos(p) + mark["v"] * np.sin(p)
            _, mark_colour = _SPECULAR_MARKS.get(mark["name"], ("+", "black"))
            ax.axvline(
                along,
                color=mark_colour,
                ls="--" if side == "back" else ":",
                lw=1.2,
                label=f"{mark['name'].replace('_', ' ')} ({side})",
            )
    ax.set_xlim(-1, 1)
    ax.set_xlabel(f"direction cosine toward the incidence azimuth {azimuth:g}° (u cos φ + v sin φ) · out")
    ax.set_ylabel("rays per map bin")
    ax.set_yscale("symlog", linthresh=1)
    ax.set_ylim(bottom=0)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="x-small", loc="upper left", bbox_to_anchor=(1.01, 1))
    ax.set_title(f"θ = {polar:g}°, the plane of incidence; " + _title(summary), fontsize="medium")
    return fig
