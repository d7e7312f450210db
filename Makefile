# Brimvale: `make run` starts the program, `make test` runs every test.
# Both install what is missing first (scripts/install-deps.sh).

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_GEN  := -G Ninja
# Share compiler-cache hits between work trees at different paths.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build build-asan run demo test test-main test-asan tsan fuzz bench clean

all: build

deps:
	@sh scripts/install-deps.sh

# The normal tree keeps line tables only (-g1): file and line in backtraces,
# at a third less compile time than full debug information. The sanitizer
# tree keeps full debug information for the debugger.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DBRIMVALE_SANITIZE=ON -DBRIMVALE_GUI=OFF -DBRIMVALE_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# $(call on_display,COMMAND): runs COMMAND on the display, or under xvfb-run
# when there is none.
on_display = if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "make $@: no display; starting Brimvale under xvfb-run"; \
	  xvfb-run -a $(1); \
	else \
	  $(1); \
	fi

run: build
	@$(call on_display,$(BUILD)/app/brimvale)

# A test tool: the program against loopback fakes with sample content
# (tests/fakes/bin/demo.cpp); the fakes stop when the window closes.
demo: build
	@$(call on_display,$(BUILD)/tests/brimvale-demo $(BUILD)/app/brimvale)

test-main: build
	sh scripts/run-tests.sh $(BUILD)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  sh scripts/run-tests.sh $(ASAN_BUILD)

test: test-main test-asan

tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRIMVALE_TSAN=ON -DBRIMVALE_GUI=OFF -DBRIMVALE_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 sh scripts/run-tests.sh $(TSAN_BUILD) -L 'platform|core'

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
