# The two commands of the README, the benchmarks and the fuzzers.
#   make run         build the programs (release), lay a fresh board under
#                    build/, and in a network namespace of its own run the
#                    simulated cloud and pelux with live on (scripts/run-live);
#                    REGISTER=1: the camera starts without an account and
#                    is registered by hand (docs/sim-cloud.md)
#   make test        build the sanitizer trees and run the whole suite
#   make bench       build the benchmarks (release) and run them for real
#   make fuzz        build the fuzz targets (build/fuzz) and fuzz each for
#                    FUZZ_SECONDS (60) with FUZZ_JOBS (all cores) jobs
#   make fuzz-check  show that replay and fuzzing report a planted fault
JOBS ?= $(shell nproc)

.PHONY: run test bench fuzz fuzz-check fuzz-tree deps release clean

deps:
	@scripts/install-deps

release: deps
	@cmake -S . -B build/release -G Ninja -DPELUX_SANITIZE= >/dev/null
	@cmake --build build/release -j $(JOBS) --target programs

run: release
	@cmake --build build/release -j $(JOBS) --target coreprobe
	@exec scripts/run-live --build build/release --board build/board $(if $(REGISTER),--register) $(if $(LENS),--lens)

test: deps
	@scripts/test-all

bench: release
	@JOBS=$(JOBS) scripts/run-benches build/release

fuzz-tree: deps
	@cmake -S . -B build/fuzz -G Ninja -DPELUX_SANITIZE=fuzzer -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

fuzz: fuzz-tree
	@JOBS=$(JOBS) scripts/run-fuzz build/fuzz

fuzz-check: deps
	@JOBS=$(JOBS) scripts/fuzz-planted-check

clean:
	rm -rf build
