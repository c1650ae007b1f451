# The C and C++ in one style: .clang-format, checked by clang-format over
# every tracked C and C++ source (a change fails until it is formatted).
# The JavaScript in one style: every page script, the explorer's worker, the
# WebAssembly wrapper and every Node.js program and test (*.mjs), checked by
# ESLint with web/eslint.config.mjs (which says the style and why the pages'
# scripts are classic scripts); ESLint is pinned in web/package.json and
# web/package-lock.json.
#   make test-lint   clang-format and ESLint over the tree; any error or warning fails
# The packages are installed where every build installs them, by the release
# tree's target qel_web_packages (cmake/WebPackages.cmake); under make test
# after that tree's workflow, on its own in the tree as it is (configured here
# only when it has never been).
TEST_STEPS += test-lint

.PHONY: test-lint

ifneq ($(filter test,$(MAKECMDGOALS)),)
test-lint: test-build-release
endif
test-lint: deps-run
	@[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
	cmake --build --preset release --target qel_web_packages
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
	web/node_modules/.bin/eslint --config web/eslint.config.mjs --max-warnings 0 .
