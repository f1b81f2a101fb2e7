# Korvane: `make run` serves on 127.0.0.1:8080, `make test` runs every test.
BUILD_DIR ?= build
HOST ?= 127.0.0.1
PORT ?= 8080
DATA_DIR ?= $(CURDIR)/.korvane
CMAKE_FLAGS ?=

.PHONY: all deps build run test clean

all: build

# Installs every Debian package listed under deps/ that is not installed yet,
# then the web client's npm packages. Safe to run again.
deps:
	@bash scripts/deps.sh

build: deps
	@bash scripts/build.sh "$(BUILD_DIR)" $(CMAKE_FLAGS)

run: build
	$(BUILD_DIR)/korvane -host $(HOST) -port $(PORT) -data-dir $(DATA_DIR)

test: build
	@bash scripts/test.sh "$(BUILD_DIR)"

clean:
	rm -rf $(BUILD_DIR)
