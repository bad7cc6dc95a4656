# Thin wrapper over tools/install-deps and the CMake presets.
# In CI (CI=true) the "ci" preset builds with warnings as errors.
PRESET ?= $(if $(filter true 1,$(CI)),ci,default)
BUILD_DIR = build/$(PRESET)

.PHONY: all deps configure build test test-luajit test-windows test-corpora clean format format-check demo \
  test-sanitize fuzz package test-package package-windows test-package-windows \
  package-deb test-package-deb

# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

all: build

deps:
	tools/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

# The whole suite built against LuaJIT instead of Lua 5.1, in build/luajit,
# with the Lua 5.1 build of the plug-in loaded by the LuaJIT host as well.
test-luajit:
	tools/install-deps --luajit
	cmake --preset luajit
	cmake --build --preset luajit
	ctest --preset luajit

# The whole suite (and the seed corpora) under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, in build/sanitize.
test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# Every libFuzzer target for FUZZ_SECONDS, side by side, in build/fuzz.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	tools/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# The Windows build (mingw-w64), its tests run under wine, and its host held
# against the Linux host of $(PRESET) over the same photo files.
test-windows: build
	PRESET=$(PRESET) tools/test-windows

# The host over the codec projects' own test files (Debian's source
# packages, fetched once into build/corpora) and the suite's photo files
# (those the tests make after make test), against ImageMagick, vips and
# dcraw_emu.
test-corpora: build
	tools/fetch-corpora >/dev/null
	tools/test-corpora --host $(BUILD_DIR)/bin/vudavarezur

# Release packages (CPack) in $(BUILD_DIR)/package and build/windows/package:
# the relocatable Linux install tree as .tar.gz, the Windows programs with
# their DLLs, examples and licence texts as .zip. The test- targets unpack
# them and run the demo from the unpacked folder.
package: build
	cmake --build --preset $(PRESET) --target package

test-package: build
	tools/test-package $(BUILD_DIR)

package-windows:
	tools/build-windows --target package

# The Debian package build/deb/package/vudavarezur_<version>_amd64.deb (the
# deb preset: /usr, no RPATH); its test runs lintian, installs it on this
# machine, runs the demo and every format from /usr/bin, builds the
# embedder's host against it and purges it again.
package-deb:
	tools/install-deps --package-deb
	cmake --preset deb
	cmake --build --preset deb --target package

test-package-deb: package-deb build
	tools/test-package-deb build/deb $(BUILD_DIR)

test-package-windows: build
	tools/test-package-windows $(BUILD_DIR)

# Corrects the bundled sample photo with the reference host, by the plain
# gray world and by the careful script, then says where the program and the
# photos are.
demo: build
	mkdir -p out
	$(BUILD_DIR)/bin/vudavarezur examples/auto_color.lua examples/chelsea.png out/chelsea_auto.png
	$(BUILD_DIR)/bin/vudavarezur examples/auto_balance.lua examples/chelsea.png out/chelsea_balanced.png
	@echo
	@echo "The program:         $(BUILD_DIR)/bin/vudavarezur"
	@echo "The gray world:      out/chelsea_auto.png"
	@echo "The careful balance: out/chelsea_balanced.png"
	@echo "Your own photo:      $(BUILD_DIR)/bin/vudavarezur examples/auto_balance.lua IN.jpg OUT.jpg"

SOURCES_FIND = find VudavArezur color_correction host tests fuzz bench examples tools \
  -name '*.h' -o -name '*.cpp' -o -name '*.inl'

format:
	$(SOURCES_FIND) | xargs -r clang-format -i

# Fails when a source file does not follow .clang-format.
format-check: deps
	$(SOURCES_FIND) | xargs -r clang-format --dry-run --Werror

# Release build of vudav_bench, then the run: medians of repetitions in
# random order, so that a noisy machine disturbs the ratios less.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
.PHONY: bench
bench:
	tools/install-deps --bench
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bin/vudav_bench $(BENCH_ARGS)

# The batch case: 50 photos of 12 MP with one and four workers on four
# cores, against mogrify (bench/batch/batch.sh); the batch's own time
# between photos against xargs (bench/batch/worker_gaps.sh); then what
# --report adds (bench/batch/report_overhead.sh).
.PHONY: bench-batch
bench-batch:
	tools/install-deps --bench
	cmake --preset bench
	cmake --build --preset bench --target vudavarezur kav_ColorCorrection
	bench/batch/batch.sh build/bench/bin/vudavarezur
	bench/batch/worker_gaps.sh build/bench/bin/vudavarezur
	bench/batch/report_overhead.sh build/bench/bin/vudavarezur
	bench/batch/report_overhead.sh build/bench/bin/vudavarezur 15 20 0-3 4

# Whole jobs (load, GetAutoColor, ColorCorrection, save) on 6000x4000
# photos against vips, ImageMagick and OpenCV, on 1 core and on 4.
# E2E_ARGS passes options on, e.g. E2E_ARGS="--runs 9 --case PNG".
E2E_ARGS ?=
.PHONY: bench-e2e
bench-e2e:
	tools/install-deps --bench
	cmake --preset bench
	cmake --build --preset bench --target vudavarezur kav_ColorCorrection
	/usr/bin/python3 bench/e2e/e2e.py --host build/bench/bin/vudavarezur $(E2E_ARGS)

# The Windows host under wine against the Linux host, per format, on the
# 6000 x 4000 photo: the ratio of their work with each one's start-up taken
# off, and whether they wrote the same bytes (bench/windows/windows.py).
.PHONY: bench-windows
bench-windows:
	tools/install-deps --bench
	cmake --preset bench
	cmake --build --preset bench --target vudavarezur kav_ColorCorrection
	tools/build-windows
	/usr/bin/python3 bench/windows/windows.py --linux build/bench/bin/vudavarezur \
	  --windows build/windows/bin/vudavarezur.exe $(WINDOWS_ARGS)

# The cast benchmark: real photos from Debian packages, as shot and under ten
# casts, through auto_color.lua, auto_balance.lua and the peers; prints the
# table (docs/quality.md) and keeps the pictures in build/bench-quality/.
.PHONY: bench-quality
# QUALITY_ARGS passes options on, e.g. QUALITY_ARGS="--only auto_balance.lua".
QUALITY_ARGS ?=
bench-quality: build
	tools/install-deps --bench-quality
	/usr/bin/python3 bench/quality/quality.py --host $(BUILD_DIR)/bin/vudavarezur $(QUALITY_ARGS)

clean:
	rm -rf build out
