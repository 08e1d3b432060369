# Set-up, build and test entry points. `make demo` and `make test` do everything
# on a fresh machine: virtual environment, pinned dependencies, native build.
# `make test` also installs the outside LP/MPS solvers its tests read files
# with, the virtual display the IDE is tested on and the compiler cache
# (deps-system, through apt-get); `make demo` installs nothing system-wide.
# `make test-install` builds the wheel and installs it into a fresh virtual
# environment, so it is a target of its own, which CI (.ci/run) runs after
# `make test`. Where ccache is installed, both builds compile through it with
# the cache in build/ccache, so the wheel reuses what `make build` compiled
# instead of compiling everything a second time.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE := $(VENV)/bin/cmake
# The compiler cache, when there is one (looked up when a recipe runs, after
# deps-system may have installed it); a cache folder set outside is kept.
CCACHE = $(shell command -v ccache 2>/dev/null)
export CCACHE_DIR ?= $(abspath build/ccache)
# One compiler name for both builds (make's default g++ unless set): ccache
# counts the name, and the wheel's build would find g++ where CMake finds c++.
export CXX
CACHED = $(if $(CCACHE),CMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) CMAKE_C_COMPILER_LAUNCHER=$(CCACHE))
CMAKE_ARGS = -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)

.PHONY: deps deps-system build test test-install demo asan asan-build bench clean fuzz fuzz-trees format format-check

deps: $(VENV)/.deps-stamp

# glpsol and cbc, which the tests of exported LP/MPS files run, Xvfb and
# xdotool, under which the desktop IDE is tested (those tests skip without
# them), and ccache, which lets the wheel build reuse the regular build.
# Another apt or dpkg at work (an unattended upgrade, a second checkout's
# `make test`) holds its locks: both steps wait up to APT_LOCK_WAIT seconds
# for them instead of failing at once. apt-get install waits by itself;
# apt-get update does not, so it is tried again while its error is the lock.
SYSTEM_TOOLS := glpsol cbc Xvfb xdotool ccache
SYSTEM_PACKAGES := glpk-utils coinor-cbc xvfb xdotool ccache
APT_LOCK_WAIT ?= 600
deps-system:
	@for t in $(SYSTEM_TOOLS); do command -v $$t >/dev/null 2>&1 || missing=1; done; \
	[ -z "$$missing" ] || { \
		echo "Installing $(SYSTEM_PACKAGES)"; \
		SUDO=$$([ "$$(id -u)" -eq 0 ] || echo sudo); \
		waited=0; \
		until err=$$($$SUDO env LC_ALL=C apt-get update -qq 2>&1 >/dev/null); do \
			case "$$err" in *"Could not get lock"*) ;; *) echo "$$err" >&2; exit 1;; esac; \
			[ $$waited -lt $(APT_LOCK_WAIT) ] || { echo "$$err" >&2; exit 1; }; \
			[ $$waited -gt 0 ] || echo "Waiting for another apt or dpkg to finish (up to $(APT_LOCK_WAIT) s)"; \
			sleep 5; waited=$$((waited + 5)); \
		done; \
		[ -z "$$err" ] || echo "$$err" >&2; \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends \
			-o DPkg::Lock::Timeout=$(APT_LOCK_WAIT) $(SYSTEM_PACKAGES) >/dev/null; }

$(VENV)/.deps-stamp: requirements.txt
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements.txt
	touch $@

build: deps
	$(CACHED) $(CMAKE) -S . -B build $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Release -DTARVO_OUTPUT_DIR=$(abspath tarvo) >/dev/null
	$(CMAKE) --build build -j $(JOBS)

# The formatters' check first: it takes seconds, and a tree that does not
# pass it is not ready however its tests run.
test: deps-system build format-check
	PYTHONPATH=. $(PY) -m pytest -q -m "not install" tests

# `pip install .` into a fresh virtual environment puts `tarvo` on the PATH.
test-install: deps
	$(CACHED) PYTHONPATH=. $(PY) -m pytest -q -m install tests/faces

DEMO_MODEL := examples/transportation/transportation.mod examples/transportation/transportation.dat

demo: build
	PYTHONPATH=. $(PY) -m tarvo solve $(DEMO_MODEL) --out json

# Test suite under AddressSanitizer and UndefinedBehaviorSanitizer, against a
# separate copy of the package so the regular build stays untouched.
ASAN_PY = PYTHONPATH=build-asan/pkg LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 $(PY) -P

# The whole package is copied, all but the regular build's modules.
asan-build: deps
	rm -rf build-asan/pkg && mkdir -p build-asan/pkg && cp -r tarvo build-asan/pkg/
	find build-asan/pkg/tarvo \( -name '*.so' -o -name __pycache__ \) -prune -exec rm -rf {} +
	$(CMAKE) -S . -B build-asan $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON \
		-DTARVO_OUTPUT_DIR=$(abspath build-asan/pkg/tarvo) >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)

asan: asan-build
	$(ASAN_PY) -m pytest -q -p no:cacheprovider -m "not install" tests

# Fuzzing, outside `make test`: mutated model trees through the Python API
# under the sanitizer build (TREE_FUZZ_CASES cases from TREE_FUZZ_SEED; a
# failure prints its seed and case), then the OPL model and data parsers with
# libFuzzer (needs clang). Each libFuzzer harness runs FUZZ_SECONDS on a
# working corpus under build-fuzz/, seeded from fuzz/corpus/.
TREE_FUZZ_SEED ?= 1
TREE_FUZZ_CASES ?= 20000
FUZZ_SECONDS ?= 120
FUZZ_CXX ?= clang++
FUZZ_SOURCES := $(wildcard src/opl/*.cpp src/opl/semantics/*.cpp)

fuzz-trees: asan-build
	$(ASAN_PY) fuzz/tree_fuzz.py --seed $(TREE_FUZZ_SEED) --cases $(TREE_FUZZ_CASES) --case-timeout 60

fuzz: fuzz-trees
	mkdir -p build-fuzz
	for t in model data; do \
		$(FUZZ_CXX) -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
			-Isrc -Ifuzz fuzz/fuzz_$$t.cpp $(FUZZ_SOURCES) -o build-fuzz/fuzz_$$t || exit 1; \
	done
	for t in model data; do \
		mkdir -p build-fuzz/corpus_$$t && \
		build-fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -dict=fuzz/opl.dict \
			-artifact_prefix=build-fuzz/$$t- build-fuzz/corpus_$$t fuzz/corpus/$$t || exit 1; \
	done

# PuLP is a peer the benchmarks compare against, not a dependency of tarvo.
bench: build
	$(PY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	for b in bench/*.py; do echo "== $$b"; PYTHONPATH=. $(PY) $$b || exit 1; done

# The formatters, pinned in requirements.txt, with the settings of
# .clang-format and pyproject.toml's [tool.ruff]: `make format` applies them
# (ruff's safe lint fixes included), `make format-check` fails on any
# difference or lint finding; `make test` runs the check.
CXX_SOURCES = $(shell find src fuzz -name '*.cpp' -o -name '*.hpp')

format: deps
	@echo "clang-format -i ($(words $(CXX_SOURCES)) C++ files)"
	@$(VENV)/bin/clang-format -i $(CXX_SOURCES)
	$(VENV)/bin/ruff check --fix --quiet .
	$(VENV)/bin/ruff format --quiet .

format-check: deps
	@echo "clang-format --dry-run --Werror ($(words $(CXX_SOURCES)) C++ files)"
	@$(VENV)/bin/clang-format --dry-run --Werror $(CXX_SOURCES)
	$(VENV)/bin/ruff format --check .
	$(VENV)/bin/ruff check .

clean:
	rm -rf build build-asan build-fuzz tarvo/*.so
