# Velmar: set up, build, test and demo.
#   make        installs what is missing (below) and builds the plain tree, build/
#   make demo   builds, runs examples/hello.trk and examples/generators.trk
#               translated by tarkt and run by velmarkx, then compiles
#               generators.trk with tarkc, runs it, and shows the two outputs
#               side by side (they must be the same)
#   make test   what CI runs (.ci/run): installs what is missing, builds four
#               trees (plain, ASan+UBSan, the collector's stress build, TSan)
#               with warnings as errors, and runs their tests: all of them in
#               the first three (in the plain tree the end-to-end cases once
#               more with the loop's fused instructions off), those labelled
#               tsan in the fourth
#   make clean  removes the four trees
# JOBS sets ninja's and ctest's parallelism (default: every processor). A
# tree is configured once, when it has no build.ninja yet: COMPILED_SUITE
# and WERROR (ON or OFF) apply to trees made after they change.
# deps installs PACKAGES with apt-get when run as root, and otherwise names
# the missing ones and stops; README.md says what each is for.

PACKAGES := g++ cmake ninja-build bison python3 zlib1g-dev libgtest-dev \
            libgdbm-dev libgdbm-compat-dev unixodbc-dev libsqliteodbc gzip \
            gdbmtool python3-gdbm unixodbc odbcinst odbc-postgresql postgresql-15 \
            libgmp-dev libc6-dev openjdk-17-jdk-headless libcrypt-dev netbase \
            socat netcat-openbsd iproute2 dovecot-core dovecot-pop3d python3-aiosmtpd \
            fingerd finger m4
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
STRESS_BUILD := build-stress
TSAN_BUILD := build-tsan
# The suite compiled (every end-to-end case built with tarkc): the plain
# build runs its passes (default options, -fa, -na, -nt, -ne, -nc, -ns), the
# sanitizer build the first pass; COMPILED_SUITE (ON or OFF) chooses whether
# the tests include it.
COMPILED_SUITE ?= ON
# The project's own code builds with -Werror (VELMAR_WERROR, CMakeLists.txt).
WERROR ?= ON

.PHONY: all deps build build-asan build-stress build-tsan test test-plain test-asan test-stress test-tsan demo clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else \
	    echo "missing Debian packages (install them as root): $$missing"; exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_WERROR=$(WERROR) \
	  -DVELMAR_COMPILED_SUITE=$(COMPILED_SUITE)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_WERROR=$(WERROR) \
	  -DVELMAR_COMPILED_SUITE=$(COMPILED_SUITE) -DVELMAR_COMPILED_PASSES=default

# The collector's stress build: a collection at every allocation, freed space
# poisoned, under the sanitizers; it finds pointers held untended.
$(STRESS_BUILD)/build.ninja:
	cmake -S . -B $(STRESS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_GC_STRESS=1 \
	  -DVELMAR_WERROR=$(WERROR)

# ThreadSanitizer: the tests of co-expressions, threads, queues and shared
# structures only (the CTest label tsan, given where those tests are declared).
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_TSAN=ON -DVELMAR_WERROR=$(WERROR)

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)

build-stress: deps $(STRESS_BUILD)/build.ninja
	ninja -C $(STRESS_BUILD) -j $(JOBS)

build-tsan: deps $(TSAN_BUILD)/build.ninja
	ninja -C $(TSAN_BUILD) -j $(JOBS)

# The end-to-end cases run a second time with the loop's superinstructions
# off, so that every fast path is checked against the original instructions.
test-plain: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	VELMAR_NO_FUSE=1 ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -L e2e

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

test-stress: build-stress
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(STRESS_BUILD) -j $(JOBS) --output-on-failure

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0 \
	  ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -L tsan

test: test-plain test-asan test-stress test-tsan

# The demo runs the samples the two ways a program runs: translated by tarkt
# and run by velmarkx, and compiled to C by tarkc and run as a program of its
# own; the two outputs of generators.trk are shown side by side and must be
# the same.
DEMO := $(BUILD)/demo
demo: build
	mkdir -p $(DEMO)
	cd examples && ../$(BUILD)/bin/tarkt -o ../$(DEMO)/hello hello.trk -x
	cd examples && ../$(BUILD)/bin/tarkt -o ../$(DEMO)/generators generators.trk -x a b > ../$(DEMO)/generators.interpreted
	cd examples && ../$(BUILD)/bin/tarkc -o ../$(DEMO)/generators-c generators.trk
	$(DEMO)/generators-c a b > $(DEMO)/generators.compiled
	@echo
	@awk 'NR == FNR { l[FNR] = $$0; nl = FNR; next } { r[FNR] = $$0; nr = FNR } \
	  END { l[0] = "run by velmarkx:"; r[0] = "compiled by tarkc:"; n = nl > nr ? nl : nr; \
	        for (i = 0; i <= n; i++) if (length(l[i]) > w) w = length(l[i]); \
	        for (i = 0; i <= n; i++) printf("%-" w "s | %s\n", l[i], r[i]) }' \
	  $(DEMO)/generators.interpreted $(DEMO)/generators.compiled
	@cmp -s $(DEMO)/generators.interpreted $(DEMO)/generators.compiled && \
	  echo "the same output both ways" || { echo "the outputs differ"; exit 1; }

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STRESS_BUILD) $(TSAN_BUILD)
