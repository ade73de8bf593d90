# The two commands of the README, and the benchmarks.
#   make run    build the programs (release), lay a fresh board under build/,
#               start pelux
#   make test   build the sanitizer trees and run the whole suite
#   make bench  build the benchmarks (release) and run them for real
JOBS ?= $(shell nproc)

.PHONY: run test bench deps release clean

deps:
	@scripts/install-deps

release: deps
	@cmake -S . -B build/release -G Ninja -DPELUX_SANITIZE= >/dev/null
	@cmake --build build/release -j $(JOBS) --target programs

run: release
	@rm -rf build/board
	@scripts/make-board build/board build/release/bin
	@cd build/board/opt/pelux && PELUX_ROOT=$(CURDIR)/build/board exec ./pelux start

test: deps
	@scripts/test-all

bench: release
	@JOBS=$(JOBS) scripts/run-benches build/release

clean:
	rm -rf build
