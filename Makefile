# Set-up, build and test on a fresh Debian machine:
#   make run     the library in Release (and the tools), with its exports;
#                its last line is the path of the default scene's report.html
#   make test    every build and every test
# The Debian packages are listed by purpose in packages/*.txt, each package in
# one list: `make run` installs packages/run.txt, `make test` every list and
# the Build-Depends of packaging/linux/debian/control (`make deb` those alone).
# Parts in mk/*.mk add steps to TEST_STEPS and RUN_STEPS.

SHELL := /bin/bash
PRESETS := release debug clang-release clang-debug
RUN_PACKAGES := packages/run.txt
TEST_PACKAGES := $(sort $(wildcard packages/*.txt))
TEST_STEPS :=
RUN_STEPS :=
RUN_REPORT :=
JOBS ?= $(shell nproc)

-include mk/*.mk

.PHONY: all run run-library test deps deps-run build test-builds test-bits bench verify-math clean
all: build

deps-run:
	@scripts/install-deps.sh $(RUN_PACKAGES)

deps:
	@scripts/install-deps.sh $(TEST_PACKAGES) packaging/linux/debian/control

# The library and the tools alone, which need only packages/run.txt.  A tree
# that `make test` configured keeps its tests and benchmarks: configured
# without them, its ctest would go on running the test programs of before.
RELEASE_HAS_TESTS := $(shell grep -s '^QEL_BUILD_TESTS:BOOL=ON' build/release/CMakeCache.txt)
build: deps-run
	cmake --preset release $(if $(RELEASE_HAS_TESTS),,-DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF)
	cmake --build --preset release -j $(JOBS)

# The library first, then the run steps; the last line names the report
# (RUN_REPORT, set by mk/trace.mk), whatever order make -j ran them in.
run: build run-library $(RUN_STEPS)
	@$(if $(RUN_REPORT),echo "report: $(CURDIR)/$(RUN_REPORT)")

run-library: build
	@echo "library: $(CURDIR)/build/release/libqel_scatter.so"
	@echo "exports:"; nm -D --defined-only build/release/libqel_scatter.so | sed 's/^/  /'

test: test-builds test-bits $(TEST_STEPS)
	@echo "make test: all steps passed"

# The whole suite in gcc and clang, Debug and Release: one workflow preset
# (configure, build, test) each, one after the other.  This is where make test
# configures these trees, once each: the steps that use the release tree's
# programs (the browser, explorer, Windows and package tests) depend on
# test-build-release and configure nothing.
test-builds: $(addprefix test-build-,$(PRESETS))
test-build-%: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset $*
test-build-debug: | test-build-release
test-build-clang-release: | test-build-debug
test-build-clang-debug: | test-build-clang-release

# The same records give the same bits in all four builds.
test-bits: test-builds
	scripts/compare-builds.sh $(addprefix build/,$(PRESETS))

# BENCH_CPU=13 pins the benchmark to one core (taskset), as its figures assume.
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	$(if $(BENCH_CPU),taskset -c $(BENCH_CPU)) build/release/bench/qel_scatter_bench

# The elementary functions against MPFR on 10^8 inputs each (minutes on many
# cores; VERIFY_INPUTS sets the count).
VERIFY_INPUTS ?= 100000000
verify-math: deps
	cmake --preset release -DQEL_VERIFY_MATH_INPUTS=$(VERIFY_INPUTS) >/dev/null
	cmake --build --preset release -j $(JOBS) --target verify-math

clean:
	rm -rf build
