# The explorer: a static page that traces rays through the library, compiled
# to WebAssembly with qel-trace's tracing core and results, in a browser.
#   make explorer        the site in build/explorer (open build/explorer/index.html)
#   make test-explorer   the page in headless Chromium, against build/release's qel-trace
#   make bench-explorer  how long an update of 10^5 rays takes in headless Chromium
#
# The core is the target qel_explorer_core of the wasm32 preset
# (explorer/CMakeLists.txt), whose tree also installs web/'s packages that the
# site carries (three.js, ECharts); explorer/build.mjs assembles the site.
# The packages: packages/wasm.txt and packages/browser.txt.
TEST_STEPS += test-explorer

EXPLORER_DIR := build/explorer
EXPLORER_CORE := build/wasm32/explorer/qel-explorer-core.js
EXPLORER_BENCH_UPDATES ?= 12

.PHONY: explorer test-explorer bench-explorer

# The wasm32 tree is configured here only when it has never been: make test's
# workflow (test-wasm) configures it, and this builds in it.
define explorer-site
@[ -f build/wasm32/CMakeCache.txt ] || cmake --preset wasm32 >/dev/null
cmake --build --preset wasm32 -j $(JOBS) --target qel_explorer_core qel_web_packages
node explorer/build.mjs --core $(EXPLORER_CORE) --web web --out $(EXPLORER_DIR)
endef

explorer: deps
	$(explorer-site)

# The browser tests run the real qel-trace of the release build on the page's
# command lines.  The core's check for fused multiply-adds is a test of the
# wasm32 tree (fma.none_in_explorer_core).
test-explorer: test-wasm test-build-release
	$(explorer-site)
	node explorer/tests/explorer-test.mjs --site $(EXPLORER_DIR) --trace build/release/qel-trace \
	  --shots build/explorer-test

# A measurement, not a test: the times of EXPLORER_BENCH_UPDATES updates of
# 10^5 rays in three scenes (medians, extremes, long tasks).
bench-explorer: explorer
	@scripts/install-deps.sh packages/browser.txt
	node explorer/bench/explorer-bench.mjs --site $(EXPLORER_DIR) --updates $(EXPLORER_BENCH_UPDATES)
