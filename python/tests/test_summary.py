"""load_summary and the plots: summary.json as numpy arrays, and figures of it."""

import json
import math

import numpy as np
import pytest
from matplotlib.figure import Figure

import qel_scatter
import qel_scatter.plots
from conftest import run_qel_trace


@pytest.fixture(scope="module")
def dense_run(qel_trace, tmp_path_factory):
    """From the dense side: the surface refraction is missing (total internal
    reflection) at the large angles, the facet is met from behind on some."""
    out = tmp_path_factory.mktemp("dense")
    run_qel_trace(
        qel_trace,
        out,
        "--theta",
        "0:88:4",
        "--index-entered",
        "1.0",
        "--index-arrived",
        "1.5",
        "--map-angle",
        "60",
        "--rays",
        "3000",
    )
    return out


@pytest.fixture(scope="module")
def unmapped_run(qel_trace, tmp_path_factory):
    out = tmp_path_factory.mktemp("unmapped")
    run_qel_trace(qel_trace, out, "--theta", "10:30:10", "--rays", "1000")
    return out


def test_the_arrays_hold_the_document(dense_run):
    document = json.loads((dense_run / "summary.json").read_text())
    s = qel_scatter.load_summary(dense_run)
    assert s.json == document and s.scene == document["scene"] and s["tool_version"] == document["tool_version"]
    assert s.json == qel_scatter.load_summary(dense_run / "summary.json").json
    rows = document["angles"]
    np.testing.assert_array_equal(s.polar_deg, [r["polar_deg"] for r in rows])
    assert s.angles["transmitted_rays"].dtype == np.int64
    np.testing.assert_array_equal(s.angles["transmitted_rays"], [r["transmitted_rays"] for r in rows])
    np.testing.assert_array_equal(s.angles["front_fraction_ci95"], [r["front_fraction_ci95"] for r in rows])
    assert s.angles["facet_from_behind"].dtype == np.bool_ and s.angles["facet_from_behind"].any()
    refracted = s.angles["surface_refracted_direction"]
    assert refracted.shape == (len(rows), 3)
    missing = [r["surface_refracted_direction"] is None for r in rows]
    assert any(missing) and not all(missing)
    np.testing.assert_array_equal(np.isnan(refracted).all(axis=1), missing)
    for row, vector in zip(rows, refracted):
        if row["surface_refracted_direction"] is not None:
            assert list(vector) == row["surface_refracted_direction"]
    assert s.angles["specular"] == [r["specular"] for r in rows]
    curve = document["fresnel_curve"]
    np.testing.assert_array_equal(s.fresnel_curve["fresnel_transmittance"], curve["fresnel_transmittance"])
    np.testing.assert_array_equal(s.fresnel_curve["facet_from_behind_deg"], curve["facet_from_behind_deg"])
    for m in document["maps"]:
        counts = s.maps[m["side"]]["counts"]
        assert counts.shape == (121, 121) and counts.sum() == m["rays"]
        np.testing.assert_array_equal(counts, m["counts"])  # counts[j][i]: row j of v, column i of u


def test_plots_are_figures_of_the_summary(dense_run, tmp_path):
    s = qel_scatter.load_summary(dense_run)
    figures = {
        "sweep": qel_scatter.plots.sweep(s),
        "maps": qel_scatter.plots.maps(s),
        "lobe": qel_scatter.plots.lobe(s),
    }
    for name, fig in figures.items():
        assert isinstance(fig, Figure)
        fig.savefig(tmp_path / f"{name}.png")
        assert (tmp_path / f"{name}.png").stat().st_size > 10_000
    # The sweep draws the Fresnel curve and the transmitted fractions as given.
    ax = figures["sweep"].axes[0]
    curve = next(l for l in ax.lines if l.get_label() == "Fresnel transmittance")
    np.testing.assert_array_equal(curve.get_ydata(), s.fresnel_curve["fresnel_transmittance"])
    transmitted = next(c for c in ax.containers if c.get_label() == "facet transmitted")
    np.testing.assert_array_equal(transmitted.lines[0].get_ydata(), s.angles["transmitted_fraction"])
    # The lobe's curves count the rays of the map bins on the plane of incidence (azimuth 0: row v = 0).
    front = next(l for l in figures["lobe"].axes[0].lines if l.get_label().startswith("front side"))
    np.testing.assert_array_equal(front.get_ydata(), s.maps["front"]["counts"][60])


def test_a_summary_without_maps(unmapped_run):
    s = qel_scatter.load_summary(unmapped_run)
    assert s.maps == {} and len(s.polar_deg) == 3
    assert isinstance(qel_scatter.plots.sweep(s), Figure)
    for plot in (qel_scatter.plots.maps, qel_scatter.plots.lobe):
        with pytest.raises(ValueError, match="the summary has no direction maps"):
            plot(s)
