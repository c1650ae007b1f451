# Set-up, build and test on a fresh Debian machine:
#   make run     the library in Release (and the tools), with its exports
#   make test    every build and every test
# Parts in mk/*.mk add packages to DEPS and steps to TEST_STEPS and RUN_STEPS.

SHELL := /bin/bash
PRESETS := release debug clang-release clang-debug
DEPS :=
TEST_STEPS :=
RUN_STEPS :=
JOBS ?= $(shell nproc)

-include mk/*.mk

.PHONY: all run test deps build test-builds test-bits bench verify-math clean
all: build

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build $(RUN_STEPS)
	@echo "library: $(CURDIR)/build/release/libqel_scatter.so"
	@echo "exports:"; nm -D --defined-only build/release/libqel_scatter.so | sed 's/^/  /'

test: test-builds test-bits $(TEST_STEPS)
	@echo "make test: all steps passed"

# The whole suite in gcc and clang, Debug and Release.
test-builds: deps
	@set -e; for p in $(PRESETS); do \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p; \
	done

# The same records give the same bits in all four builds.
test-bits: test-builds
	scripts/compare-builds.sh $(addprefix build/,$(PRESETS))

# BENCH_CPU=13 pins the benchmark to one core (taskset), as its figures assume.
bench: build
	$(if $(BENCH_CPU),taskset -c $(BENCH_CPU)) build/release/bench/qel_scatter_bench

# The elementary functions against MPFR on 10^8 inputs each (minutes on many
# cores; VERIFY_INPUTS sets the count).
VERIFY_INPUTS ?= 100000000
verify-math: deps
	cmake --preset release -DQEL_VERIFY_MATH_INPUTS=$(VERIFY_INPUTS) >/dev/null
	cmake --build --preset release -j $(JOBS) --target verify-math

clean:
	rm -rf build
