# The Linux package: a .deb of the library, its header, CMake package and
# pkg-config file, and qel-trace (packaging/linux).
#   make deb        build/release/package/qel-scatter_<version>_<arch>.deb
#   make test-deb   the .deb holds what it should and installs nowhere else
TEST_STEPS += test-deb

.PHONY: deb test-deb
deb: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset linux-deb

test-deb: deb
	cmake -DPACKAGE_DIR=$(CURDIR)/build/release/package -P packaging/linux/check_deb.cmake
