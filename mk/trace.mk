# qel-trace: the host tool that traces rays through the library and draws
# where they go.  Built by the normal presets (tools/ is on by default); its
# tests run in every preset's CTest suite.
RUN_STEPS += run-trace

TRACE_OUT := build/release/trace-out
RUN_REPORT := $(TRACE_OUT)/report.html

.PHONY: run-trace
# The default scene: a sweep of incidence angles at orientation 0, and the
# direction maps at 20 degrees, where the facet both transmits and reflects.
# --overwrite replaces the previous make run's files.
run-trace: build
	build/release/qel-trace --theta 0:85:5 --map-angle 20 --orientation 0 --overwrite --out $(TRACE_OUT)
