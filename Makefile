# Ombrix: the commands a user and CI run. Each target does its own set-up
# (packages, zstd for Windows, the Wine prefix) and is safe to run again.
#
#   make        build everything and stage build/dist
#   make test   build, then run every test (native and under Wine)
#   make demo   pack the example application and run it under Wine
#   make install PREFIX=/usr/local [DESTDIR=...]
#               install ombrix-pack with its launcher parts and licences
#   make bench  measure the start-up of a real-sized application (bench/RESULTS.md)
#   make fuzz   run each fuzz harness for FUZZ_SECONDS (default 60), in turn

BUILD      := $(CURDIR)/build
HOST_BUILD := $(BUILD)/host
WIN_BUILD  := $(BUILD)/win
DIST       := $(BUILD)/dist
FUZZ_BUILD := $(BUILD)/fuzz
ZSTD_WIN   := $(BUILD)/zstd-win
JOBS       ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_SECONDS ?= 60
PREFIX     ?= /usr/local
DESTDIR    ?=

export WINEPREFIX := $(BUILD)/wineprefix
export WINEDEBUG  := -all

.PHONY: all deps host win dist install test test-host test-win demo bench fuzz clean

all: dist

deps:
	@scripts/install-deps.sh

$(ZSTD_WIN)/.built: scripts/build-zstd-win.sh | deps
	scripts/build-zstd-win.sh $(ZSTD_WIN)

host: deps
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release -DOMBRIX_WIN_BUILD=$(WIN_BUILD) \
	  -DOMBRIX_FUZZ_BUILD=$(FUZZ_BUILD) >/dev/null
	cmake --build $(HOST_BUILD) -j $(JOBS)

win: host $(ZSTD_WIN)/.built
	cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DOMBRIX_ZSTD_WIN_DIR=$(ZSTD_WIN) -DOMBRIX_HOST_BIN=$(HOST_BUILD)/bin -DOMBRIX_DIST_DIR=$(DIST) >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)

dist: host win
	cmake --install $(HOST_BUILD) --prefix $(DIST) >/dev/null
	cmake --install $(WIN_BUILD) --prefix $(DIST) >/dev/null

# The tool and what it needs at pack time, in the usual layout: bin/,
# lib/ombrix/ (found relative to the installed program), share/doc/ombrix/.
install: dist
	DESTDIR="$(DESTDIR)" cmake --install $(HOST_BUILD) --prefix "$(PREFIX)" --component tool
	DESTDIR="$(DESTDIR)" cmake --install $(WIN_BUILD) --prefix "$(PREFIX)" --component tool

test: dist
	cd $(HOST_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
	scripts/wine-prefix.sh start
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); \
	  status=$$?; $(CURDIR)/scripts/wine-prefix.sh stop; exit $$status

demo: dist
	scripts/wine-prefix.sh create
	scripts/demo.sh $(DIST) $(BUILD)/demo

bench: dist
	cmake --build $(WIN_BUILD) --target bench_parts -j $(JOBS)
	scripts/wine-prefix.sh start
	bench/run-bench --build $(BUILD); \
	  status=$$?; $(CURDIR)/scripts/wine-prefix.sh stop; exit $$status

# The harnesses' own clang build (the host build's replay tests use the same
# one); what the fuzzer adds to the corpora stays in $(FUZZ_BUILD)/corpus.
fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(HOST_BUILD) $(WIN_BUILD) $(DIST)
