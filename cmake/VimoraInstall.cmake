# The install tree: `cmake --install build --prefix P` gives
#   P/lib/libVimora.so.MAJOR.MINOR.0 (SONAME libVimora.so.MAJOR; project() holds the version) and its links,
#   P/include/vimora/ (the public headers; host/ for the allocator stand-in),
#   P/lib/cmake/Vimora/ (find_package(Vimora) -> Vimora::Vimora, Vimora::camalloc),
#   P/lib/pkgconfig/vimora.pc and vimora-host.pc,
#   P/share/vimora/ (the data bundle, day and night),
#   P/bin/ (vimora-enhance, vimora-automask, the data tools),
#   P/lib/vimora/host/ (the stand-in platform libraries the library links).
# Components: runtime (the library, the stand-ins, the data bundle), devel
# (headers, CMake and pkg-config files), tools (the programs); the Python
# package installs runtime beside its extension.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_host_dir "${CMAKE_INSTALL_LIBDIR}/vimora/host")
set_target_properties(Vimora PROPERTIES
  VERSION ${PROJECT_VERSION}.0
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN/vimora/host")
install(TARGETS Vimora LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT devel)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/include/vimora" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT devel)
install(FILES "${CMAKE_SOURCE_DIR}/platform/camalloc/include/camalloc.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vimora/host" COMPONENT devel)

# Stand-ins: each finds the others beside itself.
foreach(_t log cutils sysprop Morvex camalloc ZlNNAdapter vimora_cl_layer Vaultra)
  if(TARGET ${_t})
    set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${_t} LIBRARY DESTINATION "${_host_dir}" COMPONENT runtime)
  endif()
endforeach()

foreach(_t vimora-enhance vimora-automask vaultra_seal vimora_clc vimora_bundle_manifest)
  if(TARGET ${_t})
    set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN/../${_host_dir}")
    install(TARGETS ${_t} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
  endif()
endforeach()

install(DIRECTORY "${VIMORA_DATA_DIR}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/vimora" COMPONENT runtime)

set(_cfg_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Vimora")
configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/install/VimoraConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/install/VimoraConfig.cmake"
  INSTALL_DESTINATION "${_cfg_dir}"
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/install/VimoraConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/install/VimoraConfig.cmake" "${CMAKE_BINARY_DIR}/install/VimoraConfigVersion.cmake"
  DESTINATION "${_cfg_dir}" COMPONENT devel)

foreach(_pc vimora vimora-host)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/install/${_pc}.pc.in" "${CMAKE_BINARY_DIR}/install/${_pc}.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/install/${_pc}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT devel)
endforeach()
