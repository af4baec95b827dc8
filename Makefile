# Thin wrapper over the CMake presets. `make run` builds the executable alone and converts the
# bundled examples; `make test` builds everything and runs every test.
.PHONY: all build run test clang-test web web-test web-bench asan-test tsan-test bench bench-run fuzz-smoke format clean

all: build

build:
	cmake --preset default >/dev/null
	cmake --build --preset default

# Only the executable: the test suites are built by `make test`.
run:
	cmake --preset default >/dev/null
	cmake --build --preset default --target motravex_cli
	@rm -rf build/examples && mkdir -p build/examples && cp examples/*.47P examples/*.AS7 examples/*.UUE build/examples/ 2>/dev/null || true
	cd build/examples && ../default/motravex *.47P *.AS7 *.UUE; test $$? -le 2

test: build
	ctest --preset default
	web/make.sh test-if-possible

# The page in build/web (index.html for a static host, motravex.html alone from file://).
web:
	web/make.sh build

# Its tests in headless Chromium, beside the command line.
web-test: build
	web/make.sh test

# The page beside the command line on big inputs, 10,000 images and a 50 MB document among
# them, in headless Chromium; fails when a figure misses its target (bench/README.md).
web-bench: build bench web
	node bench/web_page.mjs doc5 images500 images10000 doc50 --check

# The same build and tests under clang, warnings as errors.
clang-test:
	cmake --preset clang >/dev/null
	cmake --build --preset clang
	ctest --preset clang

asan-test:
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# The library's conversions and the run's pipeline on several threads at once, with threads
# that fail to start, under ThreadSanitizer.
tsan-test:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

bench:
	cmake --preset bench >/dev/null
	cmake --build --preset bench

# The converters beside memcpy with the ratios of the speed targets, then whole runs beside cp,
# /bin/true and the plain algorithms, redirected and on a pseudo-terminal (see bench/README.md).
bench-run: bench
	build/bench/bench/motravex_bench
	bench/whole_runs.sh build/bench/motravex

fuzz-smoke:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	fuzz/smoke.sh build/fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
