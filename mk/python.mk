# The Python package qel_scatter (python/): the library's call on numpy
# arrays, built with pybind11 against Debian's python3 in the release tree.
#   make python         build/release/python/qel_scatter/, with qel-trace:
#                       PYTHONPATH=build/release/python python3 -c 'import qel_scatter'
#   make test-python    pytest over python/tests: the bits against the C call
#                       and qel-trace, the arguments' rules, threads, Library
#                       and check on the misbehaving libraries of qel-trace's
#                       tests (which the release tree builds with its tests)
#   make bench-python   scatter's time per ray against the C call's
#                       (bench/python_scatter.py), on 1 and 8 threads
# The interpreter is Debian's (PYTHON), whatever python3 comes first on PATH.
# The release preset builds the package whenever pybind11 and Python's
# headers are installed (QEL_BUILD_PYTHON=AUTO), which make test does; make
# python asks for it (ON).  The tree keeps its other settings: a tree that
# make build configured without its tests stays so for make python;
# test-python configures one with them.  Under make test this runs after the
# release tree's workflow.
TEST_STEPS += test-python

PYTHON := /usr/bin/python3
PYTHON_BUILD := build/release
PYTHON_ENV := PYTHONPATH=$(CURDIR)/$(PYTHON_BUILD)/python PYTHONDONTWRITEBYTECODE=1 QEL_BUILD=$(CURDIR)/$(PYTHON_BUILD)
PYTHON_TARGETS := qel_scatter_python qel-trace
PYTHON_CONFIGURE := -DQEL_BUILD_PYTHON=ON -DPython3_EXECUTABLE=$(PYTHON)

.PHONY: python test-python bench-python python-deps

python-deps:
	@scripts/install-deps.sh $(RUN_PACKAGES) packages/python.txt

ifneq ($(filter test,$(MAKECMDGOALS)),)
python test-python: test-build-release
endif

python: python-deps
	@if [ -f $(PYTHON_BUILD)/CMakeCache.txt ]; then cmake $(PYTHON_BUILD) $(PYTHON_CONFIGURE) >/dev/null; \
	else cmake --preset release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF $(PYTHON_CONFIGURE) >/dev/null; fi
	cmake --build $(PYTHON_BUILD) -j $(JOBS) --target $(PYTHON_TARGETS)
	@echo "python: PYTHONPATH=$(CURDIR)/$(PYTHON_BUILD)/python $(PYTHON) -c 'import qel_scatter'"

# The libraries of qel-trace's tests that the tests load.
PYTHON_TEST_LIBRARIES := $(addprefix qel_trace_,unruly no_entry slot_11 crash nonfinite slow)

# Under make test the release tree's workflow has built the package already
# (its preset builds it when pybind11 is there), and this builds nothing.
test-python: python-deps
	@grep -qs '^QEL_BUILD_TESTS:BOOL=ON' $(PYTHON_BUILD)/CMakeCache.txt && [ -f $(PYTHON_BUILD)/python/qel_scatter/_version.py ] \
	  || cmake --preset release $(PYTHON_CONFIGURE) >/dev/null
	cmake --build $(PYTHON_BUILD) -j $(JOBS) --target $(PYTHON_TARGETS) $(PYTHON_TEST_LIBRARIES)
	$(PYTHON_ENV) $(PYTHON) -m pytest -q -p no:cacheprovider python/tests

# As make bench: the release tree with its benchmarks (the baseline,
# bench/record_loop.cpp, is one).
bench-python: deps
	cmake --preset release $(PYTHON_CONFIGURE) >/dev/null
	cmake --build $(PYTHON_BUILD) -j $(JOBS) --target qel_scatter_python qel_record_loop
	$(PYTHON_ENV) $(PYTHON) bench/python_scatter.py $(PYTHON_BUILD)/libqel_scatter.so

# The Python in black's style (python/pyproject.toml: 120 columns, as the
# C++), checked with test-lint's C++ and JavaScript.
.PHONY: test-python-style
test-lint: test-python-style
test-python-style: python-deps
	black --check --quiet --config python/pyproject.toml python bench/python_scatter.py
