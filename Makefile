# Quick start: `make demo` runs stowit on a bundled sample board; `make test` runs every test.
# Both install what is missing (Debian packages, as root) and build first: the demo only what
# it needs, the tests everything.

BUILD      ?= build
DEMO_BUILD ?= build-demo
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

# Every tree that make test builds treats warnings as errors, so that CI stops at a new one; a
# user's build (cmake by hand, or make build in a fresh tree) keeps them warnings, so that a newer
# compiler's new warning does not stop it. make test WERROR=OFF builds the test trees without.
WERROR ?= ON

# What the demo needs, and nothing else: the compiler and CMake, the libraries stowit links, the
# archivers it starts. Its last view, the board's own under DOSBox, needs the tests' DOS tools
# and is left out with a line that says so.
DEMO_DEBS = cmake make g++ pkg-config libzip-dev libdeflate-dev arj nomarch lhasa

# Build and test needs; the package test uses dpkg-shlibdeps and dpkg-buildflags (dpkg-dev,
# file), renders the manual pages (man-db, groff-base), runs lintian on the package and reads
# the units and the share (systemd, samba-common-bin); the power-cut tests mount a FUSE file
# system of their own (libfuse3-dev, fuse3); the Samba tests start smbd and reach it with an SMB
# client of their own on Debian's Python (samba, python3-impacket); a test of where each sync
# happens reads a trace of a run's system calls (strace); the crontab line is run by Debian's
# cron (cron); the mailer tests send mail sessions between two binkd nodes of their own (binkd).
DEBS = $(DEMO_DEBS) libgtest-dev libgmock-dev libbenchmark-dev zip unzip clang libclang-rt-14-dev \
       dpkg-dev file man-db groff-base lintian systemd samba-common-bin dosbox nasm libfuse3-dev fuse3 \
       samba python3-impacket strace cron binkd

.PHONY: all deps demo-deps build test test-release test-asan test-tsan test-fuzz fuzz-build demo bench fuzz package install clean

all: build

# Installs the Debian packages of the list that are missing (as root; otherwise names them).
define installdebs
	@missing=""; \
	for p in $(1); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then echo "missing Debian packages:$$missing (run 'make $(2)' as root)"; exit 1; fi; \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call installdebs,$(DEBS),deps)

demo-deps:
	$(call installdebs,$(DEMO_DEBS),demo-deps)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan test-tsan test-fuzz

test-release: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWIT_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSTOWIT_SANITIZE=ON -DSTOWIT_BENCH=OFF \
	  -DSTOWIT_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The same suite again under ThreadSanitizer (all but the tests labelled notsan, each with its
# reason in tests/notsan.cmake), then the demo's board run by stowit built so; any report fails.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWIT_TSAN=ON -DSTOWIT_BENCH=OFF \
	  -DSTOWIT_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	tests/tsan/run.sh $(TSAN_BUILD) $(JOBS)

# The libFuzzer targets in a clang tree of their own: a few seconds each in make test, longer by
# hand (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 120
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTOWIT_FUZZ=ON -DSTOWIT_TESTS=OFF -DSTOWIT_BENCH=OFF -DSTOWIT_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

test-fuzz: fuzz-build
	FUZZ_SEED=1 fuzz/run.sh $(FUZZ_BUILD)/bin 8 200000

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

# The demo builds the three executables alone, without tests or benchmarks, in a tree of its own.
demo: demo-deps
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWIT_TESTS=OFF -DSTOWIT_BENCH=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target stowit dosshell fbcat
	tools/demo.sh $(DEMO_BUILD)/bin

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
	rm -rf $(BUILD) $(DEMO_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
