# Benchmarks: the client against a minimal Qt Widgets program of our own, in a build folder of their own
# with an optimised build whatever BUILD_TYPE says. Run on demand only; neither `make test` nor CI runs it.
BENCH_DIR ?= build-bench
BENCH_RUNS ?= 7

.PHONY: bench

# Only the client and the bench programs are built, not the tests. The programs under test share a
# private session bus, on which the driver answers the client's notices itself; the driver makes it their
# system bus too, where it stands in for NetworkManager and logind.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) --target bench_driver
	dbus-run-session --config-file=tests/session-bus.conf -- $(BENCH_DIR)/bench/bench_driver --runs $(BENCH_RUNS)

.PHONY: bench-hostile

# One request against each hostile answer of the fake service, with the real 60 s limit, then the program
# with hostile buses and files (a few minutes). On a private bus, which stands in for the system bus too,
# so that no notice reaches the desktop.
bench-hostile: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) --target bench_hostile
	dbus-run-session --config-file=tests/session-bus.conf -- sh tests/with-private-system-bus.sh $(BENCH_DIR)/bench/bench_hostile
