# make screenshots: renders each window offscreen into docs/*.png.
.PHONY: screenshots
screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs
