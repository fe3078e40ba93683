# Front door: `make demo`, `make test`. Everything builds with the mingw preset into build/mingw.
PRESET := mingw
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@tools/wine-start.sh
	ctest --preset $(PRESET) -j $(JOBS)
