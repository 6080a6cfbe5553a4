# Thin wrapper over the CMake presets.
#   make              build build/inkbinder (installs missing Debian packages)
#   make test         build and run every test
#   make test-asan    the tests again under AddressSanitizer and UBSan (clang-19)
.PHONY: all build test asan test-asan clean

all: build

build:
	@tools/install-deps build
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test:
	@tools/install-deps test
	@cmake --preset default >/dev/null
	@cmake --build --preset default
	@ctest --preset default

asan:
	@tools/install-deps asan
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

test-asan: asan
	@ctest --preset asan

clean:
	rm -rf build build-asan
