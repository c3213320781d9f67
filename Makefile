# brindlow: `make test` installs what is missing, builds and runs every test;
# `make run` installs, builds and starts the program.
# `make test-windows` cross-builds the Windows program and its tests and runs them under wine;
# `make package-windows` builds the Windows program as released and its installer.

BUILD_TEST ?= build/test
BUILD_RUN  ?= build/release
BUILD_WINDOWS ?= build/windows
BUILD_WINDOWS_RELEASE ?= build/windows-release
BUILD_BENCH ?= build/bench
JOBS       ?= $(shell nproc)

.PHONY: deps shell-deps frontend-deps test run configure-test build-test clean test-windows \
	package-windows bench windows-deps build-windows

deps:
	@bash scripts/install-deps.sh

# Qt 6 WebEngine, Xvfb and the front end's npm packages for the desktop program and its tests.
shell-deps:
	@bash scripts/install-shell-deps.sh

# Node.js and the front end's npm packages, which every build of the program embeds.
frontend-deps:
	@bash scripts/install-frontend-deps.sh

configure-test: deps shell-deps
	@cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DBRINDLOW_SANITIZE=ON -DBRINDLOW_WERROR=ON > /dev/null

build-test: configure-test
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

# The mingw-w64 toolchain, wine, NSIS and what builds the Windows dependencies.
windows-deps:
	@bash scripts/windows/install-windows-deps.sh

# Cross-builds the Windows program, its installer and the tests without running them.
build-windows: frontend-deps
	@bash scripts/windows/build-windows.sh $(BUILD_WINDOWS) $(JOBS)

# Cross-builds the Windows program, its installer and the tests, and runs the tests under wine.
test-windows: frontend-deps
	@bash scripts/windows/test-windows.sh $(BUILD_WINDOWS) $(JOBS)

# Cross-builds the Windows program as released and its installer (NSIS), and prints the
# installer's path: $(BUILD_WINDOWS_RELEASE)/brindlow-<version>-setup-x64.exe.
package-windows: frontend-deps
	@bash scripts/windows/package-windows.sh $(BUILD_WINDOWS_RELEASE) $(JOBS)

# The benchmarks of tests/bench, built with optimisation; run each by hand from $(BUILD_BENCH)/tests/bench,
# and the window's with `node tests/bench/window_mods_large.mjs` (the program with the window tests'
# seams and the test host, built here without sanitizers).
bench: deps shell-deps
	@cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DBRINDLOW_SHELL=ON > /dev/null
	@cmake --build $(BUILD_BENCH) -j $(JOBS) --target benchmarks brindlow brindlow_test_host

run: deps shell-deps
	@cmake -S . -B $(BUILD_RUN) -DCMAKE_BUILD_TYPE=Release -DBRINDLOW_TESTS=OFF > /dev/null
	@cmake --build $(BUILD_RUN) -j $(JOBS)
	@if [ -x $(BUILD_RUN)/app/shell/qt/brindlow ]; then \
		if [ "$$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi; \
		$(BUILD_RUN)/app/shell/qt/brindlow; \
	else \
		echo "brindlow: the desktop program was not built: it needs Qt 6 WebEngine and the front end's packages (scripts/install-shell-deps.sh) and the command layer in app/commands; the core libraries are in $(BUILD_RUN)."; \
	fi

clean:
	rm -rf build
