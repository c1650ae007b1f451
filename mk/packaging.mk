# The Linux packages, built as Debian builds a library's packages (debhelper,
# packaging/linux/debian): libqel-scatter1, libqel-scatter-dev, qel-trace and
# their -dbgsym packages.
#   make deb        build/deb/*.deb (with the .changes and .buildinfo)
#   make test-deb   lintian finds no error and no warning in them; each holds
#                   exactly its files; unpacked into a scratch root, they
#                   build the consumers of tests/install, the library gives
#                   the pinned bits and the packaged qel-trace runs
TEST_STEPS += test-deb

.PHONY: deb deps-deb test-deb
# make deb needs only what building the packages needs: dpkg-dev, a compiler
# and the source's Build-Depends, read from its control file.
deps-deb:
	@scripts/install-deps.sh packages/deb.txt build-essential packaging/linux/debian/control

deb: deps-deb
	JOBS=$(JOBS) packaging/linux/build-debs.sh build/deb

# The record set's dump comes from the release tree of the test suite, and
# the list of what report.html carries from web/'s npm packages: both built
# by test-build-release.
test-deb: deb test-build-release
	packaging/linux/check-debs.sh build/deb build/release/tests/qel_record_dump
