"""qel_scatter.check: qel-trace --check's verdict and checks, for a build
that passes, one that fails, one that crashes and a file that is no library."""

import json

import pytest

import qel_scatter
from conftest import misbehaving_library

# The checks in their order, and what the release's outcome is: "info" for
# what is shown and never judged.
CHECKS = {
    "first_calls": "pass",
    "bits": "pass",
    "contract": "pass",
    "label": "pass",
    "host": "pass",
    "statistics": "pass",
    "speed": "info",
    "stack": "pass",
    "left_behind": "pass",
    "file": "info",
}


def test_the_release_passes(library_path, qel_trace, tmp_path):
    result = qel_scatter.check(library_path, qel_trace=qel_trace, out=tmp_path / "check", threads=2)
    assert result.passed and result.verdict == "PASS" and result.exit_status == 0
    assert result.line.startswith("PASS: ") and result.release == f"qel-scatter {qel_scatter.__version__}"
    assert {c["id"]: c["outcome"] for c in result.checks} == CHECKS
    assert [c["id"] for c in result.checks] == list(CHECKS)
    assert result.by_id("file")["data"]["same_file"] is True
    # What qel-trace wrote, kept in `out`, is what the result holds.
    assert result.summary == json.loads((tmp_path / "check" / "summary.json").read_text())
    assert (tmp_path / "check" / "report.html").is_file()
    assert str(result).splitlines()[-1] == result.line


def test_a_library_that_writes_slot_11_fails(qel_trace):
    result = qel_scatter.check(misbehaving_library("slot_11"), qel_trace=qel_trace, threads=2)
    assert not result.passed and result.verdict == "FAIL" and result.exit_status == 1 and result.out is None
    assert result.by_id("contract")["outcome"] == "fail"
    assert result.line.startswith("FAIL: ")


def test_a_library_that_crashes_ends_its_check(qel_trace):
    result = qel_scatter.check(misbehaving_library("crash"), qel_trace=qel_trace, threads=2)
    assert result.verdict == "FAIL" and result.ended_by_library and result.exit_status == 4
    assert result.checks[-1]["outcome"] == "fail" and result.checks[-1]["data"]["ended_by_library"] is True


def test_a_file_that_is_no_library(qel_trace, tmp_path):
    not_a_library = tmp_path / "notes.so"
    not_a_library.write_text("not a library\n")
    with pytest.raises(RuntimeError, match=r"qel-trace --check could not judge .*notes.so \(exit status 2\)"):
        qel_scatter.check(not_a_library, qel_trace=qel_trace)


def test_qel_trace_is_found_beside_the_linked_library(qel_trace, monkeypatch):
    monkeypatch.delenv("QEL_TRACE", raising=False)
    assert qel_scatter._check.find_qel_trace() == str(qel_trace)


def test_a_label_that_is_not_utf8(qel_trace):
    """qel-trace prints the label as the library wrote it: Latin-1 bytes here."""
    result = qel_scatter.check(misbehaving_library("any_direction"), qel_trace=qel_trace, threads=2)
    assert result.verdict == "FAIL" and result.by_id("label")["outcome"] == "fail"
