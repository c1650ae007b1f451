# The browser side: report.html, which qel-trace writes with ECharts compiled
# in (the build runs npm ci in web/ for it), checked in headless Chromium.
#   make test-browser   reports written by qel-trace opened in Debian's chromium
#                       through playwright-core (screenshots in $(BROWSER_DIR)),
#                       the verdict's banner of qel-trace --check on a library
#                       that passes and one that fails, and a plain run's,
#                       and the chart module's update() and dispose(), axe-core's
#                       scan of the reports (no serious or critical violation); the
#                       check fails on copies of a report broken on purpose
#   make check-report REPORT=DIR/report.html
#                       one more report, written elsewhere (qel-trace.exe under
#                       wine, say), checked the same way: summary.json beside
#                       it, the screenshot written beside it as report.png
# Node.js and npm are in packages/run.txt (the build embeds the chart
# library); Debian's chromium is in packages/browser.txt, which make test
# installs, and the browser steps install it when run on their own.
TEST_STEPS += test-browser

BROWSER_DIR := build/release/browser-test
# A library whose label is markup (tests/CMakeLists.txt).
MARKUP_LIBRARY := build/release/tests/libmarkup_label.so

.PHONY: test-browser check-report

# The default scene as make run traces it (fewer rays), a scene whose facet is
# met from behind, and a library whose
# label is markup, loaded from a folder whose name holds markup, quotes,
# non-ASCII and U+2028 (as octal bytes, whatever the locale), all of which
# reach the page in paths and the command line.
test-browser: test-build-release
	@scripts/install-deps.sh packages/browser.txt
	@rm -rf $(BROWSER_DIR)/default $(BROWSER_DIR)/dense $(BROWSER_DIR)/markup*/
	build/release/qel-trace --theta 0:85:5 --map-angle 20 --orientation 0 --rays 20000 -q --out $(BROWSER_DIR)/default >/dev/null
	node tests/browser/check_report.mjs $(BROWSER_DIR)/default/report.html $(BROWSER_DIR)/default/summary.json \
	  $(BROWSER_DIR)/default.png
	node tests/browser/check_charts.mjs $(BROWSER_DIR)/default/summary.json build/release/tools/qel-trace/report/echarts.js
	node tests/browser/check_faults.mjs $(BROWSER_DIR)/default/report.html
	@# From the dense side: the facet met from behind at 39-41.75 and 70.25-90 degrees,
	@# diffuse rays, and an empty back-side map at 60 degrees.
	@rm -rf $(BROWSER_DIR)/dense
	build/release/qel-trace --theta 0:89:1 --index-entered 1.0 --index-arrived 1.5 --map-angle 60 --rays 2000 -q \
	  --out $(BROWSER_DIR)/dense >/dev/null
	node tests/browser/check_report.mjs $(BROWSER_DIR)/dense/report.html $(BROWSER_DIR)/dense/summary.json $(BROWSER_DIR)/dense.png
	@set -e; dir="$(BROWSER_DIR)/$$(printf 'markup <&> "q" %s \316\270 \342\200\250' "'s")"; \
	  mkdir -p "$$dir"; cp $(MARKUP_LIBRARY) "$$dir/lib<b>markup&amp;.so"; \
	  echo "qel-trace --library '$$dir/lib<b>markup&amp;.so' ..."; \
	  build/release/qel-trace --library "$$dir/lib<b>markup&amp;.so" --theta 10:30:10 --map-angle 20 --rays 2000 -q \
	    --out "$$dir/out" >/dev/null; \
	  node tests/browser/check_report.mjs "$$dir/out/report.html" "$$dir/out/summary.json" $(BROWSER_DIR)/markup.png
	@rm -rf $(BROWSER_DIR)/check-pass $(BROWSER_DIR)/check-fail $(BROWSER_DIR)/warnings $(BROWSER_DIR)/ended
	build/release/qel-trace --check -q --out $(BROWSER_DIR)/check-pass >/dev/null
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/check-pass/report.html $(BROWSER_DIR)/check-pass
	node tests/browser/check_report.mjs $(BROWSER_DIR)/check-pass/report.html
	build/release/qel-trace --check -q --library build/release/tests/check/libqel_fault_mirror.so \
	  --out $(BROWSER_DIR)/check-fail >/dev/null; test $$? -eq 1
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/check-fail/report.html $(BROWSER_DIR)/check-fail
	node tests/browser/check_report.mjs $(BROWSER_DIR)/check-fail/report.html
	build/release/qel-trace --library build/release/tools/qel-trace/tests/libqel_trace_unruly.so --theta 0:80:20 \
	  --rays 2000 -q --out $(BROWSER_DIR)/warnings >/dev/null 2>&1
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/warnings/report.html $(BROWSER_DIR)/warnings
	@# A library that crashes at 15 degrees, after 10 degrees were traced: exit 4, the banner says so first.
	@rm -rf $(BROWSER_DIR)/ended
	build/release/qel-trace --library build/release/tools/qel-trace/tests/libqel_trace_crash.so --theta 10:15:5 \
	  --rays 20000 -q --out $(BROWSER_DIR)/ended >/dev/null 2>&1; test $$? -eq 4
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/ended/report.html $(BROWSER_DIR)/ended
	@# The same library under --check: exit 4, a FAIL banner with the checks before and the one it ended.
	@rm -rf $(BROWSER_DIR)/check-ended
	build/release/qel-trace --check -q --library build/release/tools/qel-trace/tests/libqel_trace_crash.so \
	  --out $(BROWSER_DIR)/check-ended >/dev/null 2>&1; test $$? -eq 4
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/check-ended/report.html $(BROWSER_DIR)/check-ended
	node tests/browser/check_verdict.mjs $(BROWSER_DIR)/default/report.html $(BROWSER_DIR)/default
	@# qel-trace --compare: the release against a library one ulp off in every 13th call, and on two scenes.
	@rm -rf $(BROWSER_DIR)/compare $(BROWSER_DIR)/compare-scene
	build/release/qel-trace --compare build/release/libqel_scatter.so build/release/tests/check/libqel_fault_ulp_some.so \
	  --theta 0:80:10 --rays 5000 --map-angle 20 --out $(BROWSER_DIR)/compare >/dev/null
	node tests/browser/check_report.mjs $(BROWSER_DIR)/compare/report.html
	build/release/qel-trace --compare-scene orientation=90 --theta 0:80:10 --rays 5000 --map-angle 20 \
	  --out $(BROWSER_DIR)/compare-scene >/dev/null
	node tests/browser/check_report.mjs $(BROWSER_DIR)/compare-scene/report.html
	@# axe-core (web/package.json): no serious or critical violation, narrow and wide.
	node tests/browser/check_axe.mjs $(BROWSER_DIR)/default/report.html $(BROWSER_DIR)/dense/report.html \
	  $(BROWSER_DIR)/check-fail/report.html $(BROWSER_DIR)/compare/report.html 390 1400

# The path reaches the shell through the environment, never as recipe text,
# and make does not expand it (override, $(value)): any characters work.
check-report: override export REPORT := $(value REPORT)
check-report: build
	@scripts/install-deps.sh packages/browser.txt
	@test -n "$$REPORT" || { echo "make check-report: name the report, REPORT=DIR/report.html" >&2; exit 2; }
	node tests/browser/check_report.mjs "$$REPORT"
