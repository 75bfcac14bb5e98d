# make demo | make test | make run | make windows  (see README.md)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DTAVRIN_WERROR=ON
endif
NODE_TEST := node --test --test-concurrency=1
# The Windows build: cross-compiled with MinGW-w64, tested under Wine.
WIN_BUILD := $(BUILD)/win
WIN_FLAGS := -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
ifneq ($(CI),)
WIN_FLAGS += -DTAVRIN_WERROR=ON
endif
WIN_ZIP := dist/TavrinIPTV-3.0.0-win64.zip

.PHONY: all install build test test-windows windows demo run bench clean

all: build

install:
	@bash tools/install.sh

build: install
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j2

test: build windows
	cd $(BUILD) && ctest --output-on-failure -j2
	$(NODE_TEST) tests/
	bash tests/windows/run.sh

# The Windows tests alone (after make build windows).
test-windows:
	bash tests/windows/run.sh

# dist/TavrinIPTV-3.0.0-win64.zip: TavrinIPTV.exe, nothing to install, with the project's licence
# and the notices of every library it carries (text files a Windows viewer can open).
windows: install
	cmake -S . -B $(WIN_BUILD) $(WIN_FLAGS) >/dev/null
	cmake --build $(WIN_BUILD) -j2
	mkdir -p dist
	rm -f $(WIN_ZIP)
	cmake -E copy LICENSE $(WIN_BUILD)/LICENSE.txt
	cmake -E copy THIRD-PARTY-NOTICES.md $(WIN_BUILD)/THIRD-PARTY-NOTICES.txt
	cd $(WIN_BUILD) && cmake -E tar cf $(CURDIR)/$(WIN_ZIP) --format=zip TavrinIPTV.exe LICENSE.txt THIRD-PARTY-NOTICES.txt
	@echo "made $(WIN_ZIP)"

demo: build
	node tools/demo.js

run: build
	./$(BUILD)/tavrin-iptv

bench: build
	bash bench/run.sh
	node bench/home-bench.js
	node bench/live-bench.js
	node bench/browse-bench.js
	node bench/own-bench.js
	node bench/accounts-bench.js
	node bench/player-bench.js
	node bench/guide-bench.js
	node bench/guide-grid-bench.js
	node bench/convert-bench.js

clean:
	rm -rf $(BUILD) dist
