# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The tests build with warnings as errors; `make run` leaves the build folder's choice as it is.
WERROR_FLAG ?=

.PHONY: deps build run test test-windows package package-windows clean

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

# The Windows builds (mingw-w64), without the window in build-win/ and with it in build-win-gui/,
# and their tests under wine; installs the cross compiler and wine and builds Qt for Windows once
# when missing (about half an hour).
test-windows:
	./scripts/build-windows.sh
	./scripts/build-windows-gui.sh

# The Windows program with its window as a folder and a zip, in build-win-gui/.
package-windows:
	./scripts/package-windows.sh

# The Debian package, built in Release in its own folder: build-pkg/pellow3_<version>_<arch>.deb
package: deps
	cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOW_BUILD_TESTS=OFF -DPELLOW_BUILD_BENCH=OFF -DPELLOW_WERROR=OFF
	cmake --build build-pkg
	cd build-pkg && cpack -G DEB

clean:
	rm -rf $(BUILD)
