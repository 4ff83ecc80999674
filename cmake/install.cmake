# `cmake --install` installs the kernels as a header-only C++ library:
#
#   include/vxmex/vxmex.h                             every public entry
#   include/vxmex/{kernel,psi,components,morph}/*.h   the host-free kernels
#   share/cmake/vxmex/                                 find_package(vxmex)
#   share/doc/vxmex/COPYING
#
# Users write #include <vxmex/vxmex.h> (or one module's <vxmex/psi/psi.h>)
# and link vxmex::kernels, which brings Threads::Threads: the kernels start
# threads.  Nothing
# of mex/, host/ or tests/ is installed: no installed header needs mex.h.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vx_kernel_folders kernel psi components morph)
set(vx_config_dir ${CMAKE_INSTALL_DATADIR}/cmake/vxmex)

add_library(vxmex_kernels INTERFACE)
set_target_properties(vxmex_kernels PROPERTIES EXPORT_NAME kernels)
# In the build tree the umbrella header is include/vxmex/vxmex.h, and it
# finds the kernel folders through the root.
target_include_directories(vxmex_kernels INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(vxmex_kernels INTERFACE cxx_std_17)
find_package(Threads REQUIRED)
target_link_libraries(vxmex_kernels INTERFACE Threads::Threads)

foreach(folder IN LISTS vx_kernel_folders)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vxmex/${folder}
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/include/vxmex/vxmex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vxmex)
install(TARGETS vxmex_kernels EXPORT vxmexTargets)
install(EXPORT vxmexTargets NAMESPACE vxmex:: DESTINATION ${vx_config_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vxmexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vxmexConfig.cmake INSTALL_DESTINATION ${vx_config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vxmexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/vxmexConfig.cmake ${CMAKE_BINARY_DIR}/vxmexConfigVersion.cmake
  DESTINATION ${vx_config_dir})
install(FILES ${CMAKE_SOURCE_DIR}/COPYING DESTINATION ${CMAKE_INSTALL_DOCDIR})
