# Windows x64: qel_scatter.dll cross-built with mingw-w64, tested under wine and
# compared with the Linux library on the same records.
#   make windows        the DLL and its test programs (build/windows-x64)
#   make package        the release zip, build/windows-x64/package/qel-scatter-<version>-win64.zip
#   make test-windows   the Windows suite under wine, the zip's contents, and the
#                       DLL's results against build/release's libqel_scatter.so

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

# The Windows workflow preset configures, builds, runs the suite under wine and
# packs the zip.  The DLL's dump comes from its windows.dll_host test, the Linux
# one from the release build (building again is a no-op when make test has just
# built it), and qel_compare_records of that build compares them.  Both use the
# library's own elementary functions, so every slot of every record must be the
# same bits.
test-windows: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset windows-x64
	cmake -DBUILD_DIR=$(CURDIR)/$(WINDOWS_DIR) -P packaging/windows/check_package.cmake
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	build/release/tests/qel_record_dump build/release/libqel_scatter.so $(WINDOWS_DIR)/records-linux.txt
	$(WINDOWS_COMPARE) --exact $(WINDOWS_DIR)/records-linux.txt $(WINDOWS_DIR)/records-windows.txt
