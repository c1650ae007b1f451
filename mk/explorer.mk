# The explorer: a static page that traces rays through the library, compiled
# to WebAssembly with qel-trace's tracing core, in a browser.
#   make explorer        the site in build/explorer (open build/explorer/index.html)
#   make test-explorer   the page in headless Chromium, against build/release's qel-trace
#   make bench-explorer  how long an update of 10^5 rays takes in headless Chromium
#
# The core is built with Debian's emscripten; its optimiser needs Debian's
# acorn, which a node from outside Debian finds only through NODE_PATH.  Node.js
# and npm: see mk/web.mk.
DEPS += emscripten node-acorn binaryen chromium
TEST_STEPS += test-explorer

EXPLORER_DIR := build/explorer
EXPLORER_CORE := build/explorer-wasm/qel-explorer-core.js
EXPLORER_CORE_SOURCES := src/boundary/entry.cpp src/math/cr_sincos.cpp src/math/cr_asincos.cpp \
  tools/qel-trace/trace.cpp tools/qel-trace/summary.cpp explorer/wasm/explorer_core.cpp \
  explorer/wasm/platform_browser.cpp
EXPLORER_CORE_DEPS := $(EXPLORER_CORE_SOURCES) $(wildcard src/*/*.h src/math/*.inc include/*.h tools/qel-trace/*.h) \
  cmake/toolchains/wasm32-libcxx-compat.h explorer/wasm/charconv_compat.h mk/explorer.mk
EXPLORER_SITE_SOURCES := explorer/build.mjs explorer/index.html explorer/explorer.js explorer/explorer.css \
  explorer/view3d.js explorer/worker.js web/charts/qel-charts.js
EXPLORER_BENCH_UPDATES ?= 12
# The library's floating-point contract (see CMakeLists.txt), in WebAssembly:
# each operation rounded on its own, the library's own elementary functions.
EXPLORER_CXXFLAGS := -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -include cmake/toolchains/wasm32-libcxx-compat.h \
  -include explorer/wasm/charconv_compat.h -ffp-contract=off -fno-fast-math \
  -fno-math-errno -fno-builtin-sin -fno-builtin-cos -fno-builtin-asin -fno-builtin-acos -fno-builtin-atan \
  -fno-builtin-pow -DQEL_SCATTER_BUILD -DQEL_PLATFORM_MATH=0 -Isrc -Iinclude -Itools/qel-trace \
  -isystem build/explorer-wasm/include
# One classic script with the module embedded (SINGLE_FILE), so that it loads
# from file:// and in a worker started from a Blob.
EXPLORER_LDFLAGS := -sMODULARIZE=1 -sEXPORT_NAME=QelExplorerCore -sSINGLE_FILE=1 -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_RUNTIME_METHODS=UTF8ToString \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_qel_explorer_trace,_qel_explorer_summary,_qel_explorer_param_name,_qel_explorer_chunk_rays

.PHONY: explorer test-explorer bench-explorer

$(EXPLORER_CORE): $(EXPLORER_CORE_DEPS) | deps
	@mkdir -p $(@D)/include && ln -sfn /usr/include/nlohmann $(@D)/include/nlohmann
	NODE_PATH=/usr/share/nodejs em++ $(EXPLORER_CXXFLAGS) $(EXPLORER_CORE_SOURCES) $(EXPLORER_LDFLAGS) -o $@

web/node_modules/.package-lock.json: web/package-lock.json | deps
	cd web && npm ci --no-audit --no-fund

explorer: $(EXPLORER_CORE) $(EXPLORER_SITE_SOURCES) web/node_modules/.package-lock.json
	node explorer/build.mjs --core $(EXPLORER_CORE) --web web --out $(EXPLORER_DIR)

# The browser tests run the real qel-trace of the release build on the page's
# command lines.  First: no fused multiply-add in the module, as for the
# library's own WebAssembly build.
test-explorer: explorer
	node wasm/extract-wasm.mjs $(EXPLORER_CORE) build/explorer-wasm/qel-explorer-core.wasm
	cmake -DDISASSEMBLER=$$(command -v wasm-dis) -DBINARY=build/explorer-wasm/qel-explorer-core.wasm \
	  -DPROCESSOR=wasm32 -P tests/check_no_fma.cmake
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target qel-trace qel_scatter
	node explorer/tests/explorer-test.mjs --site $(EXPLORER_DIR) --trace build/release/qel-trace \
	  --shots build/explorer-test

# A measurement, not a test: the times of EXPLORER_BENCH_UPDATES updates of
# 10^5 rays in three scenes (medians, extremes, long tasks).
bench-explorer: explorer
	@scripts/install-deps.sh chromium
	node explorer/bench/explorer-bench.mjs --site $(EXPLORER_DIR) --updates $(EXPLORER_BENCH_UPDATES)
