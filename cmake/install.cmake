# Install rules: the shared library with SONAME and version, the public
# headers under include/nelk/, the pkg-config file kivort.pc and the CMake
# package KivoRT (find_package(KivoRT) gives KivoRT::KivoRT).  The static
# archive (KivoRT::KivoRT_static) is installed only with
# KIVORT_INSTALL_STATIC=ON.  The headers of the Windows back ends' NT
# interface (include/nelk/nt/) need <windows.h> and stay out of a POSIX
# install; the platform layer's headers are never installed.
include(CMakePackageConfigHelpers)

set(KIVORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KivoRT)

install(TARGETS KivoRT EXPORT KivoRTTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/nelk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        PATTERN nt EXCLUDE)
install(EXPORT KivoRTTargets NAMESPACE KivoRT:: DESTINATION ${KIVORT_CMAKE_DIR})

if(KIVORT_INSTALL_STATIC)
  install(TARGETS KivoRT_static EXPORT KivoRTStaticTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT KivoRTStaticTargets NAMESPACE KivoRT:: DESTINATION ${KIVORT_CMAKE_DIR})
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KivoRTConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KivoRTConfig.cmake INSTALL_DESTINATION ${KIVORT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KivoRTConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KivoRTConfig.cmake ${CMAKE_BINARY_DIR}/KivoRTConfigVersion.cmake
        DESTINATION ${KIVORT_CMAKE_DIR})

# kivort.pc finds its prefix from its own place, so the tree can be installed
# under any prefix (cmake --install --prefix).
file(RELATIVE_PATH KIVORT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kivort.pc.in ${CMAKE_BINARY_DIR}/kivort.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kivort.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
