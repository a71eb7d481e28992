# make screenshots: renders each window offscreen into docs/*.png, in a dark palette into docs/*-dark.png
# and at 200 % into docs/*-200.png.
.PHONY: screenshots
screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs dark
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 $(BUILD_DIR)/tools/screenshots/brimora-screenshots docs 200
