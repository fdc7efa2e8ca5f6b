# Quick start: `make demo` runs stowit on a bundled sample board; `make test` runs every test.
# Both install what is missing (Debian packages, as root) and build first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)

# Build and test needs; the archivers are the outside tools that stowit runs; the package test
# uses dpkg-shlibdeps (dpkg-dev, file), renders the manual pages (man-db, groff-base), runs
# lintian on the package and reads the example units and share (systemd, samba-common-bin); the
# power-cut tests mount a FUSE file system of their own (libfuse3-dev, fuse3); the Samba tests
# start smbd and reach it with an SMB client of their own on Debian's Python (samba,
# python3-impacket); a test of where each sync happens reads a trace of a run's system calls
# (strace).
DEBS = cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libdeflate-dev \
       arj nomarch lhasa zip unzip clang libclang-rt-14-dev \
       dpkg-dev file man-db groff-base lintian systemd samba-common-bin dosbox nasm libfuse3-dev fuse3 \
       samba python3-impacket strace

.PHONY: all deps build test test-release test-asan test-fuzz fuzz-build demo bench fuzz package install clean

all: build

deps:
	@missing=""; \
	for p in $(DEBS); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then echo "missing Debian packages:$$missing (run 'make deps' as root)"; exit 1; fi; \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan test-fuzz

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSTOWIT_SANITIZE=ON -DSTOWIT_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The libFuzzer targets in a clang tree of their own: a few seconds each in make test, longer by
# hand (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 120
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTOWIT_FUZZ=ON -DSTOWIT_TESTS=OFF -DSTOWIT_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

test-fuzz: fuzz-build
	FUZZ_SEED=1 fuzz/run.sh $(FUZZ_BUILD)/bin 8 200000

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

demo: build
	tools/demo.sh $(BUILD)/bin

# The micro-benchmarks and the throughput runs, each on two cores (taskset -c BENCHCORES) and on
# all; about 10 minutes on 15 cores. On a machine of two cores or fewer, once.
BENCHCORES ?= 0,1
bench: build
	@for b in $(BUILD)/bin/*_bench; do \
	  [ -x "$$b" ] || continue; \
	  if [ "$$(nproc)" -gt 2 ]; then \
	    echo "== $${b##*/} on 2 cores (taskset -c $(BENCHCORES))"; taskset -c $(BENCHCORES) "$$b" || exit 1; \
	  fi; \
	  echo "== $${b##*/} on all $$(nproc) cores"; "$$b" || exit 1; \
	done
	CORES=$(BENCHCORES) bench/throughput.sh $(BUILD)/bin

install: build
	cmake --install $(BUILD)

# The Debian package, written into $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
