# Korvane: `make run` serves on 127.0.0.1:8080, `make test` runs every test.
BUILD_DIR ?= build
HOST ?= 127.0.0.1
PORT ?= 8080
DATA_DIR ?= $(CURDIR)/.korvane
CMAKE_FLAGS ?=
# The second tree `make test` runs: AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzz targets linked with libFuzzer.
SAN_BUILD_DIR ?= $(BUILD_DIR)-san
SAN_CMAKE_FLAGS ?= -DKORVANE_SANITIZE=address,undefined -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF
# And a ThreadSanitizer tree of the concurrency core only: the components
# whose libraries (Boost.Asio, SQLite, MariaDB Connector/C, libssh) it copes with.
TSAN_BUILD_DIR ?= $(BUILD_DIR)-tsan
TSAN_CMAKE_FLAGS ?= -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_BENCH=OFF '-DKORVANE_ONLY=base;log;jsonout;http;sqldb;tunnel'

.PHONY: all deps build build-san build-tsan run test clean

all: build

# Installs every Debian package listed under deps/ that is not installed yet,
# then the web client's npm packages. Safe to run again.
deps:
	@bash scripts/deps.sh

build: deps
	@bash scripts/build.sh "$(BUILD_DIR)" $(CMAKE_FLAGS)

build-san: deps
	@bash scripts/build.sh "$(SAN_BUILD_DIR)" $(SAN_CMAKE_FLAGS)

build-tsan: deps
	@bash scripts/build.sh "$(TSAN_BUILD_DIR)" $(TSAN_CMAKE_FLAGS)

run: build
	$(BUILD_DIR)/korvane -host $(HOST) -port $(PORT) -data-dir $(DATA_DIR)

test: build build-san build-tsan
	@bash scripts/test.sh "$(BUILD_DIR)" "$(SAN_BUILD_DIR)" "$(TSAN_BUILD_DIR)"

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR) $(TSAN_BUILD_DIR)
