# make screenshots: renders each window offscreen into docs/*.png, in a dark palette into docs/*-dark.png
# and at 200 % into docs/*-200.png.
.PHONY: screenshots
screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs dark
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs 200

# make tray-screenshots: the status icon's menu and tooltip under a real tray host (xfce4-panel) and the
# history window, into docs/tray-menu.png, docs/tray-tooltip.png and docs/history-window.png. Needs
# xfce4-panel and xfwm4, so neither `make test` nor CI runs it.
.PHONY: tray-screenshots
tray-screenshots: configure
	cmake --build $(BUILD_DIR) --target Brimora brimora-demo-service
	scripts/tray-screenshots.sh $(BUILD_DIR) docs
