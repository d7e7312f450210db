# Brimvale: `make run` starts the program, `make test` runs every test.
# Both install what is missing first (scripts/install-deps.sh): `make run` only
# what building and running the program need, `make test` the test tools too.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
LOCKS_BUILD ?= build-locks
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_GEN  := -G Ninja
# Share compiler-cache hits between work trees at different paths.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

PREFIX     ?= /usr/local

.PHONY: all deps deps-test configure-tests program build build-asan build-tsan run demo test test-main test-asan test-tsan tsan fuzz bench check-locks \
	install deb clean sync-kill-loop

all: build

deps:
	@sh scripts/install-deps.sh

deps-test:
	@sh scripts/install-deps.sh test

# The normal tree keeps line tables only (-g1): file and line in backtraces,
# at a third less compile time than full debug information. The sanitizer
# tree keeps full debug information for the debugger. `make run` configures
# the normal tree without the tests (none of their libraries need be there);
# the targets that need them switch them on in the same tree.
CONFIGURE_MAIN = cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  -DBRIMVALE_HARDEN=ON

$(BUILD)/build.ninja:
	$(CONFIGURE_MAIN) -DBRIMVALE_TESTS=OFF

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DBRIMVALE_SANITIZE=ON -DBRIMVALE_GUI=OFF -DBRIMVALE_BENCH=OFF

# The program alone.
program: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target brimvale

# The normal tree with the tests and test tools switched on.
configure-tests: deps-test
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -q '^BRIMVALE_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; then \
	  $(CONFIGURE_MAIN) -DBRIMVALE_TESTS=ON; fi

# Everything, tests included.
build: configure-tests
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps-test $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Brimvale is a window: without a display there is nothing to show it on, so
# say so, and what to do, before building anything. The demo is offered to
# the user of `make run`, not to the one who has just asked for it.
need_display = @if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "make $@: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
	  $(if $(filter demo,$@),$(demo_no_display),$(run_no_display)) \
	  exit 1; \
	fi
run_no_display = \
	  echo "Brimvale opens a window: run 'make $@' in a terminal of a desktop session"; \
	  echo "(or over 'ssh -X'). 'make demo' shows every screen with sample content, no"; \
	  echo "account needed, and needs a display too. 'make test' runs without one.";
demo_no_display = \
	  echo "The demo opens Brimvale's window with sample content: start it from a"; \
	  echo "terminal of a desktop session (or over 'ssh -X'). 'make test' runs without one.";

run:
	$(need_display)
	@$(MAKE) --no-print-directory program
	$(BUILD)/app/brimvale

# A test tool: the program against loopback fakes with sample content
# (tests/fakes/bin/demo.cpp); the fakes stop when the window closes.
demo:
	$(need_display)
	@$(MAKE) --no-print-directory configure-tests
	cmake --build $(BUILD) -j $(JOBS) --target brimvale brimvale-demo
	$(BUILD)/tests/brimvale-demo $(BUILD)/app/brimvale

# A test tool: sync runs of every mode killed with SIGKILL at random moments,
# and the checks after each round (tests/tools/sync_kill_loop.cpp).
KILL_ROUNDS ?= 200
sync-kill-loop: build
	$(BUILD)/tests/brimvale-sync-kill-loop --rounds $(KILL_ROUNDS)

test-main: build
	sh scripts/run-tests.sh $(BUILD)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  sh scripts/run-tests.sh $(ASAN_BUILD)

test: test-main test-asan test-tsan check-locks

# clang's thread-safety analysis over the product sources, each compiled on
# its own, syntax only (scripts/check-locks.py). Its tree holds only the
# compile commands: configuring it again each time picks up new sources.
check-locks: deps-test
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(LOCKS_BUILD) $(CMAKE_GEN) -DBRIMVALE_UNITY=OFF \
	  -DBRIMVALE_TESTS=OFF -DBRIMVALE_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
	python3 scripts/check-locks.py $(LOCKS_BUILD) . $(JOBS)

# ThreadSanitizer over the runtime and the jobs: the platform and core suites
# (the app, end-to-end and window suites run the same code through the
# dispatcher and the driver, in the other two trees). Only their targets are
# built. `make tsan` is the same.
TSAN_TARGETS = brimvale_platform_tests brimvale_core_tests fake-google

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
	  -DBRIMVALE_TSAN=ON -DBRIMVALE_GUI=OFF -DBRIMVALE_BENCH=OFF

build-tsan: deps-test $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

# Not here: three tests that hold the code to wall-clock limits (a cancel within
# 2 s, a stall cut within a few seconds) or count threads against a process
# limit that ThreadSanitizer's own threads share; the other trees run them.
TSAN_SKIP = ThreadPool.ThreadTheSystemRefusesIsAClearErrorAndItsJobNeverRuns|HttpClientTest.AStallLimitEndsOnlyATransferThatStopsMoving|HttpClientTest.CancelEndsAWaitingTransferAtOnce

test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  sh scripts/run-tests.sh $(TSAN_BUILD) -L 'platform|core' -E '^($(TSAN_SKIP))$$'

tsan: test-tsan

fuzz:
	@sh scripts/install-deps.sh fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRIMVALE_FUZZ=ON -DBRIMVALE_GUI=OFF -DBRIMVALE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; \
	  echo "fuzz: $$f for $(FUZZ_SECONDS) s"; \
	  n=$$(basename $$f); seeds=fuzz/seeds/$${n#fuzz_}; [ -d "$$seeds" ] || seeds=; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_BUILD)/corpus/$$n $$seeds || exit 1; \
	done

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && $$b; done

# Installs the program, its desktop entry, icons and AppStream file under
# PREFIX (DESTDIR is honoured: `make install DESTDIR=/tmp/root PREFIX=/usr`).
install: program
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/package/: `apt install ./build/package/brimvale_*.deb`.
deb: program
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
