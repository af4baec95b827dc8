# Thin wrapper over the CMake presets. `make run` builds the executable alone and converts the
# bundled examples; `make test` builds everything and runs every test.
.PHONY: all build run test clang-test web web-test web-bench asan-test tsan-test bench bench-run fuzz-smoke \
	windows windows-test windows-zip format clean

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

# build/windows/motravex.exe (static: no DLL to carry), motravex.dll with its import library
# libmotravex.dll.a, and the static libmotravex.a, cross-compiled with mingw-w64.
windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows

# Under Wine: the unit tests, the command-line tests of the Linux build against motravex.exe,
# and the outputs of the examples and corpora compared byte for byte with the Linux build's.
windows-test: windows build
	cmake --preset bench >/dev/null
	cmake --build --preset bench --target motravex_bench_document
	tests/windows/run_under_wine.sh build/default build/windows build/bench/bench/motravex_bench_document

# build/windows/motravex-VERSION-windows.zip: the executable, the manual as text, the examples.
windows-zip: windows
	cmake --build --preset windows --target windows_zip

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
