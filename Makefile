# Entry points: `make run` builds and starts the server, `make test` builds
# and runs every test.
BUILD        ?= build
SERVER_BUILD ?= build-server
ASAN_BUILD   ?= build-asan
TSAN_BUILD   ?= build-tsan
JOBS         ?= $(shell nproc)
CMAKE_GEN    := -G Ninja
# The TDS port `make run` starts the server on (the JSON protocol takes the
# next one); empty: the server's default, 1433.
PORT         ?=

.PHONY: all setup setup-server setup-app configure build server test test-plain test-asan test-tsan test-fuzz fuzz soak run run-app screenshots bench bench-server format clean

all: build

# What each entry point installs (scripts/setup): everything the tests need,
# only what the server needs, or that and Qt for the application.
setup:
	@bash scripts/setup
setup-server:
	@bash scripts/setup server
setup-app:
	@bash scripts/setup app

# Debug info is line tables only and compressed (-g1 -gz), and the sanitizer
# build links the modules as shared libraries: a full build of both stays
# under 1 GB of disk instead of about 8 GB, which CI machines may not have.
# The trees are configured by the entry points below once their set-up ran.
RELWITHDEBINFO := -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -gz -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-gz"

$(BUILD)/build.ninja: Makefile
	cmake -S . -B $(BUILD) $(CMAKE_GEN) $(RELWITHDEBINFO)

# The server alone, compiled as in $(BUILD) so that each tree finds the
# other's objects in the compiler cache.
$(SERVER_BUILD)/build.ninja: Makefile
	cmake -S . -B $(SERVER_BUILD) $(CMAKE_GEN) $(RELWITHDEBINFO) -DMARLIX_APP=OFF -DBUILD_TESTING=OFF

$(ASAN_BUILD)/build.ninja: Makefile
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1 -gz" -DBUILD_SHARED_LIBS=ON \
	  -DCMAKE_EXE_LINKER_FLAGS="-gz" -DCMAKE_SHARED_LINKER_FLAGS="-gz"

configure: setup
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The server program and the libraries it links, nothing else.
server: setup-server
	@$(MAKE) --no-print-directory $(SERVER_BUILD)/build.ninja
	cmake --build $(SERVER_BUILD) -j $(JOBS) --target MarlixSQL_Server

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@$(MAKE) --no-print-directory $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer needs clang and a tree of its own (it cannot share one with
# AddressSanitizer); the server and the tests labelled "concurrent" only.
$(TSAN_BUILD)/build.ninja: Makefile
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -gz -DNDEBUG" \
	  -DCMAKE_EXE_LINKER_FLAGS="-gz" -DMARLIX_TSAN=ON -DMARLIX_APP=OFF

# The tests that run threads and sessions at once, under ThreadSanitizer, the
# server's mixed load for TSAN_LOAD_SECONDS. Reports, also those of server
# processes the end-to-end tests start, go to $(TSAN_BUILD)/tsan-reports;
# any report fails the run. Not part of `make test`.
TSAN_LOAD_SECONDS ?= 30
test-tsan: setup
	@$(MAKE) --no-print-directory $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target concurrent_tests
	rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	@cd $(TSAN_BUILD) && status=0; \
	  TSAN_OPTIONS="log_path=$$PWD/tsan-reports/report second_deadlock_stack=1" \
	  MARLIX_LOAD_SECONDS=$(TSAN_LOAD_SECONDS) ctest --output-on-failure -j $(JOBS) -L concurrent || status=1; \
	  for r in tsan-reports/report.*; do [ -e "$$r" ] || continue; cat "$$r"; status=1; done; \
	  [ $$status = 0 ] && echo "ThreadSanitizer: no reports"; exit $$status

# Every fuzz target for a few seconds (FUZZ_SMOKE_SECONDS), replaying the
# inputs kept in fuzz/regressions; clang build in build-fuzz.
test-fuzz: setup
	FUZZ_SECONDS=$${FUZZ_SMOKE_SECONDS:-3} FUZZ_JOBS=$(JOBS) bash fuzz/run.sh

test: test-plain test-asan test-fuzz

# Every fuzz target for FUZZ_SECONDS seconds each (default 60); see fuzz/run.sh.
FUZZ_SECONDS ?= 60
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash fuzz/run.sh

# The crash harnesses (the storage core, and the server with overlapping
# sessions) with many more kill-and-reopen rounds (MARLIX_CRASH_ROUNDS,
# MARLIX_CRASH_SEED to vary it).
soak: build
	cd $(BUILD) && MARLIX_CRASH_ROUNDS=$${MARLIX_CRASH_ROUNDS:-300} ./tests/recovery/recovery_crash_harness_test

# The server in the foreground: database "default" under
# $HOME/Library/Application Support/MarlixSQL (MARLIXSQL_DATA_ROOT moves it),
# TDS on 127.0.0.1:$(PORT) (default 1433) and the JSON protocol on the next
# port.
run: server
	$(SERVER_BUILD)/src/MarlixSQL_Server $(if $(PORT),default $(PORT))

# The desktop application (MarlixSQL_Server and marlix-launchctl are built
# beside it), without the tests.
run-app: setup-app
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target MarlixSQL
	$(BUILD)/app/MarlixSQL

# The application's window in its fixed states under a virtual X server, as
# PNG files in $(BUILD)/screenshots; then the acceptance flow against the
# real server, keeping a picture of each state it reaches (each checked not
# blank) in $(BUILD)/screenshots/flow.
screenshots: build
	bash scripts/screenshots.sh $(BUILD)/app/screenshots/MarlixSQL_Screenshots $(BUILD)/screenshots --check
	MARLIX_ACCEPTANCE_PICTURES=$(abspath $(BUILD))/screenshots/flow \
	  bash scripts/xvfb.sh 1600x1000 $(BUILD)/app/app_acceptance_test
	@ls $(BUILD)/screenshots/*.png $(BUILD)/screenshots/flow/*.png

bench: setup
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMARLIX_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# The server against PostgreSQL 15 with the same clients (bench/server_bench.py;
# BENCH_SERVER_ARGS passes options, e.g. --seconds 5), then indexes on repeated
# values against the same tables without them (bench/repeated_key_bench.py),
# then the statement shapes over indexed columns at 1,000,000 rows (--shapes).
bench-server:
	@bash scripts/setup bench
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMARLIX_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target MarlixSQL_Server
	/usr/bin/python3 bench/server_bench.py build-bench/src/MarlixSQL_Server $(BENCH_SERVER_ARGS)
	/usr/bin/python3 bench/repeated_key_bench.py build-bench/src/MarlixSQL_Server
	/usr/bin/python3 bench/server_bench.py build-bench/src/MarlixSQL_Server --shapes
	/usr/bin/python3 bench/table_count_bench.py build-bench/src/MarlixSQL_Server --tables 1,1000
	/usr/bin/python3 bench/scan_keep_bench.py build-bench/src/MarlixSQL_Server

# Every C++ file in the project's style (.clang-format).
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(SERVER_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench build-fuzz
