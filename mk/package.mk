# The Debian package: build/brimora-client_<version>_<arch>.deb, made by CPack (packaging/CMakeLists.txt).
# Only the client and the package's files are built, not the tests.
.PHONY: package

package: configure
	cmake --build $(BUILD_DIR) --target brimora-deb
	@echo "Package: $$(ls -t $(BUILD_DIR)/brimora-client_*.deb | head -n 1)"
