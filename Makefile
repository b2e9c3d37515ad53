# make run   - set up, build and start a flavour (FLAVOUR=hospital by default)
# make test  - set up, build and run every test
# make install PREFIX=/opt/tavrin-hospital  - lay out the flavour's install tree there (as root;
#   a user installs into a folder of their own: PREFIX="$HOME/tavrin-hospital")
#   (DESTDIR=/path/to/stage stages it there instead, for a package)
# make release RELEASE_KEY=path/to/release.key  - the flavour's signed release archive
# Some tests and benchmarks read the shared folder beside the checkout (../shared), or the one
# TAVRIN_SHARED=<folder> names; without it they are skipped.
FLAVOUR ?= hospital
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /opt/tavrin-$(FLAVOUR)
RELEASE_KEY ?=
# A staged install's tree and links go below it, made for where the package will put them.
DESTDIR ?=
# Where the desktop looks for entries, icons and metainfo: the system's for root and for a
# staged install (a package), else the user's own (XDG_DATA_HOME when it is absolute).
DESKTOP_DATA ?= $(if $(DESTDIR)$(filter 0,$(shell id -u)),/usr/local/share,$(if $(filter /%,$(firstword $(XDG_DATA_HOME))),$(XDG_DATA_HOME),$(HOME)/.local/share))

# A value as one shell word, whatever it holds.
q = '$(subst ','\'',$(1))'
define newline


endef
# Checked before anything is built or written. GLib loads no desktop entry whose program path
# holds a newline or a %; a relative path would land in this folder and name no place the
# desktop can start.
absolute = $(filter /%,$(firstword $(1)))
ifneq ($(filter install uninstall release,$(MAKECMDGOALS)),)
ifneq ($(findstring $(newline),$(PREFIX))$(findstring %,$(PREFIX)),)
$(error PREFIX must not contain a newline or a % (the desktop would not load the program's entry))
endif
ifeq ($(call absolute,$(PREFIX)),)
$(error PREFIX must be an absolute path, not "$(PREFIX)")
endif
endif
ifneq ($(filter install uninstall,$(MAKECMDGOALS)),)
ifneq ($(DESTDIR),)
ifeq ($(call absolute,$(DESTDIR)),)
$(error DESTDIR must be an absolute path, not "$(DESTDIR)")
endif
endif
ifeq ($(call absolute,$(DESKTOP_DATA)),)
$(error DESKTOP_DATA must be an absolute path, not "$(DESKTOP_DATA)")
endif
endif
# An install writes the tree and the desktop's links: a place this user cannot write (its nearest
# folder that exists) is refused before anything is built, not at the install step.
writable = $(shell p=$(call q,$(1)); while [ ! -e "$$p" ] && [ "$$p" != / ]; do p=$$(dirname -- "$$p"); done; [ -d "$$p" ] && [ -w "$$p" ] && echo yes)
ifneq ($(filter install,$(MAKECMDGOALS)),)
ifeq ($(call writable,$(DESTDIR)$(PREFIX)),)
$(error You cannot write "$(DESTDIR)$(PREFIX)". Install for yourself into a folder of your own, for example make install PREFIX="$$HOME/tavrin-$(FLAVOUR)", or as root for every user of the computer)
endif
ifeq ($(call writable,$(DESTDIR)$(DESKTOP_DATA)),)
$(error You cannot write "$(DESTDIR)$(DESKTOP_DATA)", where the desktop's links go (DESKTOP_DATA))
endif
endif

.PHONY: all setup build run test test-asan fuzz bench format clean install uninstall release

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(call q,$(BUILD)) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(call q,$(BUILD)) -j $(call q,$(JOBS))

run: setup $(BUILD)/build.ninja
	cmake --build $(call q,$(BUILD)) -j $(call q,$(JOBS)) --target $(call q,tavrin-$(FLAVOUR))
	scripts/run.sh $(call q,$(FLAVOUR)) $(call q,$(BUILD))

test: build
	ctest --test-dir $(call q,$(BUILD)) --output-on-failure -j $(call q,$(JOBS))

# The self-contained tree the updater replaces, and links to its entry, icons and metainfo where
# the desktop finds them (they follow the tree through updates).
install: setup $(BUILD)/build.ninja
	cmake -S . -B $(call q,$(BUILD)) -DTAVRIN_INSTALL_FLAVOUR=$(call q,$(FLAVOUR))
	cmake --build $(call q,$(BUILD)) -j $(call q,$(JOBS)) --target $(call q,tavrin-$(FLAVOUR)) install-icons
	DESTDIR=$(call q,$(DESTDIR)) cmake --install $(call q,$(BUILD)) --prefix $(call q,$(PREFIX))
	DESTDIR=$(call q,$(DESTDIR)) scripts/desktop-links.sh link $(call q,$(PREFIX)) $(call q,$(DESKTOP_DATA))

# The tree, the desktop's links to it and this user's sign-in entries that start it.
uninstall:
	DESTDIR=$(call q,$(DESTDIR)) scripts/desktop-links.sh remove $(call q,$(PREFIX)) $(call q,$(DESKTOP_DATA))

# The archive is laid out for PREFIX, where the program will live.
release: setup $(BUILD)/build.ninja
	scripts/release.sh $(call q,$(FLAVOUR)) $(call q,$(BUILD)) $(call q,$(RELEASE_KEY)) $(call q,$(PREFIX))

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B $(call q,$(ASAN_BUILD)) -G Ninja -DTAVRIN_SANITIZE=address,undefined -DTAVRIN_WITH_GTK=OFF
	cmake --build $(call q,$(ASAN_BUILD)) -j $(call q,$(JOBS)) --target unit_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(call q,$(ASAN_BUILD))/tests/unit_tests --gtest_brief=1

# Each parser's fuzzer for a bounded time (not part of make test).
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(call q,$(FUZZ_BUILD)) -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_WITH_GTK=OFF -DTAVRIN_TESTS=OFF
	cmake --build $(call q,$(FUZZ_BUILD)) -j $(call q,$(JOBS))
	@seconds=$(call q,$(FUZZ_SECONDS)); for f in $(call q,$(FUZZ_BUILD))/fuzz/fuzz_*; do \
	  name=$$(basename "$$f"); mkdir -p ".fuzz/$$name"; \
	  echo "fuzz: $$name for $$seconds s"; \
	  "$$f" -max_total_time="$$seconds" -print_final_stats=1 ".fuzz/$$name" "fuzz/corpus/$${name#fuzz_}" || exit 1; \
	done

bench: setup
	cmake -S . -B $(call q,$(BUILD)) -G Ninja -DTAVRIN_BENCH=ON
	cmake --build $(call q,$(BUILD)) -j $(call q,$(JOBS))
	@for b in $(call q,$(BUILD))/bench/bench_*; do \
	  [ -x "$$b" ] || continue; \
	  "$$b" || { echo "bench: $$b failed (status $$?)" >&2; exit 1; }; \
	done
	node bench/desk_bench.mjs
	node bench/desk_open.mjs
	xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" $(BUILD)/tests/gtk_desk_bench \
	  --gtest_also_run_disabled_tests --gtest_filter='GtkDeskBench.*' --gtest_brief=1
	xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" $(BUILD)/tests/gtk_tests \
	  --gtest_also_run_disabled_tests --gtest_filter='GtkWindowBench.*' --gtest_brief=1

format:
	find src tests fuzz bench tools -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(call q,$(BUILD)) $(call q,$(ASAN_BUILD)) $(call q,$(FUZZ_BUILD))
