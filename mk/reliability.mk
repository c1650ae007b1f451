# Reliability: the library never hurts its host.
#   test-asan  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   test-tsan  the concurrency test under ThreadSanitizer
#   test-fuzz  the libFuzzer target for FUZZ_SECONDS (60 by default) from the
#              committed seed corpus; new inputs go to build/fuzz/corpus, and
#              FUZZ_FLAGS passes more libFuzzer flags (e.g. -jobs=8 -workers=8)
TEST_STEPS += test-asan test-tsan test-fuzz

FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=

.PHONY: test-asan test-tsan test-fuzz
test-asan: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset asan

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target qel_reliability_tests
	ctest --preset tsan -R '^Concurrency\.'

test-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	mkdir -p build/fuzz/corpus
	# Run in build/fuzz: crash inputs and the logs of -jobs land there.
	cd build/fuzz && fuzz/qel_scatter_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=520 -print_final_stats=1 \
	  $(FUZZ_FLAGS) corpus ../../fuzz/corpus
