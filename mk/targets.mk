# The same bits on other instruction sets: aarch64 Linux (GCC and clang cross
# builds, run under qemu-user) and WebAssembly (emscripten, run under Node.js).
# Each runs the suite on its target: the record set's digest, the math golden
# bits, the label table, the exports (aarch64) and the check that no fused
# multiply-add reaches the library.
#   make test-aarch64   presets linux-aarch64 and linux-aarch64-clang
#   make test-wasm      preset wasm32: build/wasm32/wasm/qel_scatter.mjs and
#                       qel-scatter.js, with the wrapper's tests in Node.js
#                       and in headless Chromium, and the explorer's core
# Packages: packages/aarch64.txt, packages/wasm.txt.
TEST_STEPS += test-aarch64 test-wasm

AARCH64_PRESETS := linux-aarch64 linux-aarch64-clang

.PHONY: test-aarch64 test-wasm wasm

test-aarch64: deps
	@set -e; for p in $(AARCH64_PRESETS); do CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset $$p; done

wasm: deps
	cmake --preset wasm32 >/dev/null
	cmake --build --preset wasm32 -j $(JOBS)

# The browser test drives Chromium with playwright-core from web/'s lockfile,
# which the tree installs (cmake/WebPackages.cmake).
test-wasm: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset wasm32
