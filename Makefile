# make run   - set up, build and start a flavour (FLAVOUR=hospital by default)
# make test  - set up, build and run every test
# make install PREFIX=/opt/tavrin-hospital  - lay out the flavour's install tree there
# make release RELEASE_KEY=path/to/release.key  - the flavour's signed release archive
FLAVOUR ?= hospital
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /opt/tavrin-$(FLAVOUR)
RELEASE_KEY ?=

.PHONY: all setup build run test test-asan fuzz bench format clean install release

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tavrin-$(FLAVOUR)
	scripts/run.sh $(FLAVOUR) $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: setup $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DTAVRIN_INSTALL_FLAVOUR=$(FLAVOUR)
	cmake --build $(BUILD) -j $(JOBS) --target tavrin-$(FLAVOUR) install-icons
	cmake --install $(BUILD) --prefix $(PREFIX)

# The archive is laid out for PREFIX, where the program will live.
release: setup $(BUILD)/build.ninja
	scripts/release.sh $(FLAVOUR) $(BUILD) "$(RELEASE_KEY)" $(PREFIX)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DTAVRIN_SANITIZE=address,undefined -DTAVRIN_WITH_GTK=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TAVRIN_TESTDATA=$$(test -d $(CURDIR)/../shared/testdata && echo $(CURDIR)/../shared/testdata || echo /work/shared/testdata) \
	  $(ASAN_BUILD)/tests/unit_tests --gtest_brief=1

# Each parser's fuzzer for a bounded time (not part of make test).
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_WITH_GTK=OFF -DTAVRIN_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p .fuzz/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 .fuzz/$$name fuzz/corpus/$${name#fuzz_} || exit 1; \
	done

bench: setup
	cmake -S . -B $(BUILD) -G Ninja -DTAVRIN_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x $$b ] && $$b; done; true
	node bench/desk_bench.mjs
	xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" $(BUILD)/tests/gtk_tests \
	  --gtest_also_run_disabled_tests --gtest_filter='GtkDeskBench.*' --gtest_brief=1

format:
	find src tests fuzz bench tools -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
