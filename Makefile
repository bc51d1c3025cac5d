# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The tests build with warnings as errors; `make run` leaves the build folder's choice as it is.
WERROR_FLAG ?=

.PHONY: deps build run test test-windows package clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(WERROR_FLAG)
	cmake --build $(BUILD)

run: build
	./$(BUILD)/app/pellow3

test: WERROR_FLAG = -DPELLOW_WERROR=ON
test: build
	./scripts/run-tests.sh $(BUILD)

# The Windows build (mingw-w64) and its tests under wine, in build-win/; installs the cross
# compiler and wine when missing.
test-windows:
	./scripts/build-windows.sh

# The Debian package, built in Release in its own folder: build-pkg/pellow3_<version>_<arch>.deb
package: deps
	cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOW_BUILD_TESTS=OFF -DPELLOW_BUILD_BENCH=OFF -DPELLOW_WERROR=OFF
	cmake --build build-pkg
	cd build-pkg && cpack -G DEB

clean:
	rm -rf $(BUILD)
