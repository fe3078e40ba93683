# The release zip: raw2ppm.exe and its documents, nothing else. Only the "runtime" component is
# packaged, so install rules that other parts of the build may add never reach the zip.
install(TARGETS raw2ppm RUNTIME DESTINATION . COMPONENT runtime)
install(FILES README.md LICENSE INSTALL.txt CHANGELOG.md DESTINATION . COMPONENT runtime)

# cpack (and the zip test, which runs under ctest -j) only packs what was built; it never builds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME raw2ppm)
set(CPACK_PACKAGE_VENDOR "The raw2ppm developers")
set(CPACK_PACKAGE_FILE_NAME raw2ppm-${PROJECT_VERSION}-win64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};raw2ppm;runtime;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
