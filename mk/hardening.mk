# Sanitizer and fuzzing runs, each in a build folder of its own.
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_settings_store fuzz_reply_text fuzz_scrambler fuzz_dns_answer

.PHONY: check-sanitize fuzz

# The whole suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer; the sanitizer
# options and the leak suppressions reach every test through ctest (cmake/SanitizerEnvironment.cmake.in).
check-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMORA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure

fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DBRIMORA_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) --target $(FUZZ_TARGETS)
	fuzz/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
