"""docs/python-example.ipynb: every cell runs (nbclient, Debian's python3 kernel)
and the plotting cells show a picture."""

import os

import nbclient
import nbformat

from conftest import BUILD, ROOT


def test_the_example_notebook_runs(tmp_path):
    nb = nbformat.read(ROOT / "docs" / "python-example.ipynb", as_version=4)
    env_path = os.environ.get("PYTHONPATH", "")
    assert str(BUILD / "python") in env_path.split(os.pathsep), "the kernel imports the package through PYTHONPATH"
    client = nbclient.NotebookClient(
        nb, timeout=300, kernel_name="python3", resources={"metadata": {"path": str(tmp_path)}}
    )
    client.execute()
    for cell in nb.cells:
        if cell.cell_type == "code":
            errors = [o for o in cell.outputs if o.output_type == "error"]
            assert not errors, f"{cell.source}\n{errors}"
    plotted = [c for c in nb.cells if c.cell_type == "code" and "qel_scatter.plots." in c.source]
    assert len(plotted) == 3
    for cell in plotted:
        assert any("image/png" in o.get("data", {}) for o in cell.outputs), cell.source
    checked = next(c for c in nb.cells if c.cell_type == "code" and "qel_scatter.check()" in c.source)
    assert "PASS: " in "".join(o.get("text", "") for o in checked.outputs)
