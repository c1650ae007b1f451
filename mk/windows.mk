# Windows x64: qel_scatter.dll cross-built with mingw-w64, tested under wine and
# compared with the Linux library on the same records.
#   make windows        the DLL and its test programs (build/windows-x64)
#   make package        the release zip, build/windows-x64/package/qel-scatter-<version>-win64.zip
#   make test-windows   the Windows suite under wine, the zip's contents, and the
#                       DLL's results against build/release's libqel_scatter.so

DEPS += g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
TEST_STEPS += test-windows

WINDOWS_DIR := build/windows-x64
WINDOWS_COMPARE := build/windows-compare/compare_records

.PHONY: windows package test-windows

windows: deps
	cmake --preset windows-x64 >/dev/null
	cmake --build --preset windows-x64 -j $(JOBS)

package: windows
	cpack --preset windows-x64
	cmake -DBUILD_DIR=$(CURDIR)/$(WINDOWS_DIR) -P packaging/windows/check_package.cmake

# The comparison runs on the build machine.
$(WINDOWS_COMPARE): tests/windows/compare_records.cpp tests/record_format.h tests/record_set.h include/qel_scatter.h | deps
	@mkdir -p $(@D)
	g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Itests -Iinclude -o $@ $<

# The DLL's dump comes from the windows.dll_host test; the Linux one from the
# release build, which building again is a no-op when make test has just built.
# Both use the library's own elementary functions, so every slot of every
# record must be the same bits.
test-windows: package $(WINDOWS_COMPARE)
	ctest --preset windows-x64
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	build/release/tests/qel_record_dump build/release/libqel_scatter.so $(WINDOWS_DIR)/records-linux.txt
	$(WINDOWS_COMPARE) --exact $(WINDOWS_DIR)/records-linux.txt $(WINDOWS_DIR)/records-windows.txt
