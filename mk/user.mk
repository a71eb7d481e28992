# Trying and installing the client: the demo against a local stand-in service, and a per-user install.
PREFIX ?= $(HOME)/.local
DESTDIR ?=
# 1: make install adds an autostart entry, so the client starts at login; 0: it adds none.
AUTOSTART ?= 1

.PHONY: demo install uninstall

# Only the client and the demo service are needed, not the tests.
demo: configure
	cmake --build $(BUILD_DIR) --target Brimora brimora-demo-service
	scripts/demo.sh $(BUILD_DIR)

install: configure
	cmake --build $(BUILD_DIR) --target Brimora
	PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" AUTOSTART="$(AUTOSTART)" scripts/install.sh $(BUILD_DIR)/app/Brimora

uninstall:
	PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" scripts/uninstall.sh
