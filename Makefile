# Front door of the build: `make`, `make test`, `make demo`, `make bench`,
# `make install`, `make package`, `make format`. Every target first installs
# the Debian packages it needs that are missing (tools/deps.sh holds the
# list): building needs the build group only, testing and packaging everything.
BUILD      ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 30
PREFIX     ?= /usr/local
DESTDIR    ?=

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# What an install holds; the demo needs only two of them.
PROGRAMS = kav2fx kav2ml qdr_out kav2csv mklist kavlist
DEMO_PROGRAMS = kav2fx kavlist

.PHONY: all deps deps-build configure build programs test test-asan check-clang fuzz bench demo install package clean \
        format check-format check-layers

all: build

deps:
	@bash tools/deps.sh

deps-build:
	@bash tools/deps.sh build

configure: deps-build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DKAV_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Everything, tests included, built with clang as well: its warnings are
# errors too, and differ from g++'s.
check-clang: deps
	CXX=clang++ cmake -S . -B $(CLANG_BUILD) $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DKAV_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run_all.sh $(FUZZ_BUILD)/bin

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAV_BENCH=ON -DKAV_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run_all.sh $(BENCH_BUILD)/bin

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	bash tools/demo.sh $(BUILD)/bin

install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package: deps programs
	cpack --config $(BUILD)/CPackConfig.cmake

# clang-format 14 over src, tools, tests, fuzz and bench; `make test` checks
# both of these (style.format, style.layers).
format: deps
	bash tools/format.sh

check-format: deps
	bash tools/format.sh --check

check-layers:
	bash tools/check_layers.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
