# Windows x64: qel_scatter.dll and qel-trace.exe cross-built with mingw-w64,
# tested under wine and compared with the Linux library and tool.
#   make windows        the DLL, qel-trace.exe and the test programs (build/windows-x64)
#   make package        the release zip, build/windows-x64/package/qel-scatter-<version>-win64.zip
#   make test-windows   the Windows suite under wine (the zip as a user takes it
#                       among it), the zip's contents, the DLL's results against
#                       build/release's libqel_scatter.so, and qel-trace.exe's
#                       files against the Linux qel-trace's
# The packages: packages/windows.txt.

TEST_STEPS += test-windows

WINDOWS_DIR := build/windows-x64
WINDOWS_COMPARE := build/release/tests/qel_compare_records

.PHONY: windows package test-windows

windows: deps
	cmake --preset windows-x64 >/dev/null
	cmake --build --preset windows-x64 -j $(JOBS)

package: windows
	cpack --preset windows-x64
	cmake -DBUILD_DIR=$(CURDIR)/$(WINDOWS_DIR) -P packaging/windows/check_package.cmake

# The release tree first, with its tests (test-build-release, which make test
# runs once): its qel-trace and libqel_scatter.so are what
# windows.trace_same_results compares qel-trace.exe with, by its
# qel_compare_runs.  Then the Windows workflow preset configures, builds,
# packs the zip (which windows.package_check unpacks) and runs the suite under
# wine.  The DLL's dump comes from its windows.dll_host test, the Linux one
# from the release build, and qel_compare_records compares them.  Both use
# the library's own elementary functions, so every slot of every record must
# be the same bits.
test-windows: deps test-build-release
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset windows-x64
	cmake -DBUILD_DIR=$(CURDIR)/$(WINDOWS_DIR) -P packaging/windows/check_package.cmake
	build/release/tests/qel_record_dump build/release/libqel_scatter.so $(WINDOWS_DIR)/records-linux.txt
	$(WINDOWS_COMPARE) --exact $(WINDOWS_DIR)/records-linux.txt $(WINDOWS_DIR)/records-windows.txt
