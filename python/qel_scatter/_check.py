"""check(): qel-trace --check on a library, its verdict and checks as Python values.

qel-trace calls the library in a worker process of its own, so a build that
crashes, hangs or writes outside its record is reported, not suffered: this
is the way to judge a file before loading it with Library(path).
"""

import dataclasses
import json
import os
import shutil
import subprocess
import tempfile


@dataclasses.dataclass(frozen=True)
class Check:
    """The outcome of qel-trace --check (summary.json's ``check`` object).

    verdict: "PASS" or "FAIL"; passed: verdict == "PASS"; line: the verdict
    line that ends qel-trace's output; release: the release the library was
    compared with ("qel-scatter 1.0.0"); checks: one dict per check, in
    qel-trace's order, with ``id``, ``title``, ``outcome`` ("pass", "fail"
    or "info"), ``result``, ``details`` and ``data`` (docs/qel-trace-output.md
    lists each check's data); ended_by_library: the library crashed or hung
    during the check; exit_status: qel-trace's (0 PASS, 1 FAIL, 4 ended by the
    library); summary: the whole summary.json; out: the folder of its files
    (report.html among them), None when they were written to a temporary
    folder and removed.
    """

    verdict: str
    line: str
    release: str
    checks: list
    ended_by_library: bool
    exit_status: int
    summary: dict
    out: str = None

    @property
    def passed(self):
        return self.verdict == "PASS"

    def by_id(self, check_id):
        """The check named `check_id` ("first_calls", "bits", "contract", "label", "host", "statistics", "speed", "stack", "left_behind", "file")."""
        for c in self.checks:
            if c["id"] == check_id:
                return c
        raise KeyError(check_id)

    def __str__(self):
        marks = {"pass": "ok  ", "fail": "FAIL", "info": "info"}
        lines = [f"  {marks.get(c['outcome'], c['outcome'])}  {c['title']}: {c['result']}" for c in self.checks]
        return "\n".join(lines + [self.line])


def find_qel_trace():
    """qel-trace: $QEL_TRACE, else the one beside the linked library (the build
    tree's, or the qel-trace package's in <libdir>/qel-scatter/), else PATH's."""
    given = os.environ.get("QEL_TRACE")
    if given:
        return given
    from . import library

    folder = os.path.dirname(library().path)
    for candidate in (os.path.join(folder, "qel-trace"), os.path.join(folder, "qel-scatter", "qel-trace")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("qel-trace")
    if found is None:
        raise FileNotFoundError(
            "qel-trace not found (beside the library, on PATH, or in $QEL_TRACE): install the qel-trace package"
        )
    return found


def check(path=None, *, out=None, threads=None, seed=None, qel_trace=None, timeout=None):
    """Runs ``qel-trace --check --library PATH`` and returns its Check.

    path: the library to judge (default: the one this package was built with).
    out: a folder to keep qel-trace's files in (summary.json, report.html);
    by default they go to a temporary folder that is removed.  threads and
    seed are qel-trace's --threads and --seed.  qel_trace: the program
    (default: find_qel_trace()).

    A FAIL is a verdict, returned like a PASS.  When qel-trace cannot judge
    the library at all (it does not load, an option is refused), or is
    interrupted, RuntimeError carries its message.
    """
    from . import library

    program = qel_trace or find_qel_trace()
    target = os.path.abspath(str(path)) if path is not None else library().path
    with tempfile.TemporaryDirectory(prefix="qel-check-") as scratch:
        folder = os.path.abspath(str(out)) if out is not None else os.path.join(scratch, "check")
        command = [program, "--check", "--library", target, "--out", folder, "--quiet"]
        if threads is not None:
            command += ["--threads", str(threads)]
        if seed is not None:
            command += ["--seed", str(seed)]
        # The output names the library's label, which may be any bytes.
        run = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=timeout)
        summary_path = os.path.join(folder, "summary.json")
        if run.returncode not in (0, 1, 4) or not os.path.isfile(summary_path):
            said = (run.stderr.strip() or run.stdout.strip()).splitlines()
            raise RuntimeError(
                f"qel-trace --check could not judge {target} (exit status {run.returncode}): "
                + ("\n".join(said) if said else "no message")
            )
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
    c = summary["check"]
    return Check(
        verdict=c["verdict"],
        line=c["line"],
        release=c["release"],
        checks=c["checks"],
        ended_by_library=c["ended_by_library"],
        exit_status=run.returncode,
        summary=summary,
        out=folder if out is not None else None,
    )
