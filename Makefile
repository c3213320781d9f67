# brindlow: `make test` installs what is missing, builds and runs every test;
# `make run` installs, builds and starts the program.

BUILD_TEST ?= build/test
BUILD_RUN  ?= build/release
JOBS       ?= $(shell nproc)

.PHONY: deps test run configure-test build-test clean

deps:
	@bash scripts/install-deps.sh

configure-test: deps
	@cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DBRINDLOW_SANITIZE=ON -DBRINDLOW_WERROR=ON > /dev/null

build-test: configure-test
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

run: deps
	@cmake -S . -B $(BUILD_RUN) -DCMAKE_BUILD_TYPE=Release -DBRINDLOW_TESTS=OFF > /dev/null
	@cmake --build $(BUILD_RUN) -j $(JOBS)
	@if [ -x $(BUILD_RUN)/app/shell/brindlow ]; then \
		$(BUILD_RUN)/app/shell/brindlow; \
	else \
		echo "brindlow: the desktop program is not built yet; the core libraries are in $(BUILD_RUN)."; \
	fi

clean:
	rm -rf build
