# make demo | make test | make run  (see README.md)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DTAVRIN_WERROR=ON
endif
NODE_TEST := node --test --test-concurrency=1

.PHONY: all install build test test-host test-app test-e2e demo run bench clean

all: build

install:
	@bash tools/install.sh

build: install
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j2

test: build
	cd $(BUILD) && ctest --output-on-failure -j2
	$(NODE_TEST) tests/

demo: build
	node tools/demo.js

run: build
	./$(BUILD)/tavrin-iptv

bench: build
	bash bench/run.sh
	node bench/home-bench.js
	node bench/live-bench.js
	node bench/browse-bench.js
	node bench/player-bench.js

clean:
	rm -rf $(BUILD)
