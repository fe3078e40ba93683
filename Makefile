# Front door: `make demo`, `make test`. Everything builds with the mingw preset (Ninja) into
# build/mingw. Each stage says one line and keeps all it printed in build/logs/; a stage that fails
# shows what went wrong there (tools/stage.sh).
PRESET := mingw
JOBS := $(shell nproc 2>/dev/null || echo 2)
LOGS := build/logs
STAGE := tools/stage.sh
WINE_START := $(STAGE) wine-start $(LOGS)/wine-start.log "the Wine prefix ready, one wineserver up" \
              tools/wine-start.sh

.PHONY: all deps configure build test layers package lint format-check msvc-check demo bench \
        bench-quick bench-build

all: build

deps:
	@tools/install-deps.sh
	@echo "deps: every package there"

# tools/configure.sh also takes over a tree that another generator made.
configure: deps
	@$(STAGE) configure $(LOGS)/configure.log "build/$(PRESET), with Ninja" \
	    tools/configure.sh --preset $(PRESET)

build: configure
	@$(STAGE) build $(LOGS)/build.log "everything in build/$(PRESET)" \
	    cmake --build --preset $(PRESET) -j $(JOBS)

# ctest's summary and the output of each test that failed; all of it in build/logs/tests.log.
test: build format-check layers msvc-check
	@$(WINE_START)
	@tools/ctest_run.py $(LOGS)/tests.log --preset $(PRESET) -j $(JOBS)

# A first run without the vendor library: raw2ppm.exe next to the stand-in on a synthetic clip,
# frames and a contact sheet in demo/ (standin/demo.sh). Only those two are built.
demo: configure
	@$(STAGE) build $(LOGS)/build.log \
	    "build/$(PRESET)/bin/raw2ppm.exe and build/$(PRESET)/standin/BlackmagicRawAPI.dll" \
	    cmake --build --preset $(PRESET) -j $(JOBS) --target raw2ppm standin
	@$(WINE_START)
	@standin/demo.sh build/$(PRESET)

# Benchmarks, not part of test: whole runs at the sizes users get next to the limit of their files
# and the previous release, the PPM writer next to its limit and floor, whole runs of 12K clips
# next to ffmpeg; says each figure as it comes, then prints one table (bench/run_bench.py); bench also runs
# many clips in one run next to a loop of processes and one long clip (bench/clips_bench.py), and a
# card as a Slurm job array next to one --clips task on a one-node cluster (bench/farm_bench.py), and
# PNG and JPEG files and contact sheets next to PPM and ffmpeg (bench/stills_bench.py).
# bench-quick: only the headline whole runs, in RAM, 3 runs each, and the writer on one thread at
# 512x270, in under three minutes.
BENCH_DIR := build/bench
BENCH_TARGETS := raw2ppm raw2ppm_unbounded standin writer_bench encoder_bench hold_wine run_limit
bench-build:
	@tools/install-deps.sh ffmpeg:ffmpeg python3:python3
	tools/configure.sh --preset $(PRESET) -B $(BENCH_DIR) -DRAW2PPM_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS) --target $(BENCH_TARGETS)
	@tools/wine-start.sh

bench: bench-build
	bench/run_bench.py $(BENCH_DIR)
	bench/clips_bench.py $(BENCH_DIR)
	bench/stills_bench.py $(BENCH_DIR)
	bench/farm_bench.py $(BENCH_DIR)

bench-quick: bench-build
	bench/run_bench.py --quick $(BENCH_DIR)

# The release zip: a Release build of the tool, packed by CPack, then its contents checked.
package: deps
	tools/configure.sh --preset mingw-release >/dev/null
	cmake --build --preset mingw-release -j $(JOBS) --target raw2ppm
	cpack --preset mingw-release
	cmake -DCONFIG=build/mingw-release/CPackConfig.cmake -P tests/package/CheckZip.cmake

# C++ sources outside build trees; .clang-format says how they look.
CXX_SOURCES = find . \( -path ./build -o -path ./.git \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print

format-check: deps
	@$(STAGE) format-check $(LOGS)/format-check.log "every C++ source follows .clang-format" \
	    sh -c "$(CXX_SOURCES) | xargs clang-format --dry-run --Werror"

# Each folder of the tool includes only itself and the folders below it (tools/lint.sh).
layers:
	@$(STAGE) layers $(LOGS)/layers.log - tools/lint.sh --layers

# What Visual Studio would refuse, without Windows: clang-cl compiles every object with the
# MSVC flags over the MinGW-w64 headers, and a grep finds GCC-only constructs (tools/msvc-check.sh).
msvc-check: deps
	@$(STAGE) msvc-check $(LOGS)/msvc-check.log - env JOBS=$(JOBS) tools/msvc-check.sh build/msvc-check

# clang-tidy (.clang-tidy) over the tool's sources; LINT_DIRS="win decoder output run driver tests" adds more.
LINT_DIRS := win decoder output run driver tests/package
lint: configure
	tools/lint.sh build/$(PRESET) $(LINT_DIRS)
