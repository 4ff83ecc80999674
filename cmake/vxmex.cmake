# Helpers that every module folder and test folder uses.
#
#   vx_add_module_folders()               add_subdirectory of every folder of
#                                         VX_MODULES found in the current one
#   vx_warnings(TARGET)                   the project's warning flags
#   vx_add_module(NAME SOURCES... [STANDIN_ONLY])
#                                         the stand-in host module, and in the
#                                         native tree the Octave module NAME.mex
#   vx_add_gtest(NAME SOURCES...)         a GoogleTest suite through the stand-in
#                                         host, run in every variant
#   vx_add_kernel_test(NAME SOURCES...)   a GoogleTest suite of kernels alone:
#                                         no stand-in host, no mex.h on the
#                                         include path; run in every variant
#   vx_add_header_check(HEADER)           a test that compiles HEADER alone,
#                                         with only the repository root on
#                                         the include path
#   vx_add_octave_test(FILE [NAME])       an Octave test file run by `test`,
#                                         as octave/NAME (default: FILE's stem)
#   vx_add_isa_variants(SUITE...)         in the native tree, each suite once
#                                         more under VXMEX_SIMD=sse2 and =scalar,
#                                         as native/SUITE/ISA

# Language flags of every module, for CMake's builds and mkoctfile alike: a
# module is C-like, with no C++ runtime, and host errors unwind through it.
# build_vxmex.m (and with it the Octave package) reads the same file.
set(vx_flags_file ${CMAKE_CURRENT_LIST_DIR}/../mex/cxxflags)
file(READ ${vx_flags_file} vx_flags)
separate_arguments(VX_MODULE_CXX_FLAGS UNIX_COMMAND "${vx_flags}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vx_flags_file})
set(VX_WARNING_FLAGS -Wall -Wextra)

function(vx_warnings target)
  target_compile_options(${target} PRIVATE ${VX_WARNING_FLAGS})
endfunction()

macro(vx_add_module_folders)
  foreach(module_folder IN LISTS VX_MODULES)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module_folder}/CMakeLists.txt)
      add_subdirectory(${module_folder})
    endif()
  endforeach()
endmacro()

if(VX_VARIANT STREQUAL "i386")
  set(VX_MODULE_SUFFIX .mexglx)
else()
  set(VX_MODULE_SUFFIX .so)
endif()
if(VX_VARIANT STREQUAL "native" AND VX_EXTRA_VARIANTS)
  set(VX_VARIANTS native i386 sanitize)
else()
  set(VX_VARIANTS native)
endif()

if(VX_VARIANT STREQUAL "native" AND VX_OCTAVE)
  find_program(MKOCTFILE mkoctfile)
  find_program(OCTAVE_CLI octave-cli)
endif()

function(vx_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STANDIN_ONLY" "" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(version_script ${CMAKE_SOURCE_DIR}/mex/exports.map)
  add_library(${name} MODULE ${sources} ${CMAKE_SOURCE_DIR}/mex/mexversion.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/mex
    ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VX_MODULE_CXX_FLAGS})
  vx_warnings(${name})
  # The host's libraries, in the order its loader expects them.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/host/include)
  target_link_libraries(${name} PRIVATE -Wl,--no-as-needed
    $<TARGET_FILE:mx> $<TARGET_FILE:mex> $<TARGET_FILE:mat> -l:libm.so.6 -l:libpthread.so.0 -l:libc.so.6)
  add_dependencies(${name} mx mex mat)
  target_link_options(${name} PRIVATE -Wl,--version-script=${version_script}
    -static-libstdc++ -static-libgcc -Wl,-rpath,${CMAKE_BINARY_DIR}/lib)
  if(VX_VARIANT STREQUAL "native" OR VX_VARIANT STREQUAL "i386")  # sanitizers: runtime in the executable
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${VX_MODULE_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${VX_MODULE_DIR} LINK_DEPENDS ${version_script})
  add_dependencies(vx_modules ${name})
  if(NOT arg_STANDIN_ONLY)
    set_property(GLOBAL APPEND PROPERTY VX_MODULE_NAMES ${name})
  endif()

  if(MKOCTFILE AND NOT arg_STANDIN_ONLY)
    set(out ${VX_OCTAVE_DIR}/${name}.mex)
    # mkoctfile knows no header dependencies: rebuild when any header of the
    # module folder, of kernel/ or of mex/ changes.
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_SOURCE_DIR}/mex/*.h
         ${CMAKE_SOURCE_DIR}/kernel/*.h)
    string(REPLACE ";" " " octave_flags "-O2 ${VX_MODULE_CXX_FLAGS};${VX_WARNING_FLAGS}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VX_OCTAVE_DIR}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${octave_flags}"
              ${MKOCTFILE} --mex -DVXMEX_OCTAVE -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/mex
              -I${CMAKE_CURRENT_SOURCE_DIR}
              -o ${out} ${sources} ${CMAKE_SOURCE_DIR}/mex/mexversion.cpp
              -Wl,--version-script=${version_script}
      DEPENDS ${sources} ${headers} ${CMAKE_SOURCE_DIR}/mex/mexversion.cpp ${version_script}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      COMMENT "mkoctfile --mex ${name}"
      VERBATIM)
    # The help text goes beside the module, where `help NAME` finds it.
    set(help ${CMAKE_CURRENT_SOURCE_DIR}/${name}.m)
    if(EXISTS ${help})
      add_custom_command(OUTPUT ${VX_OCTAVE_DIR}/${name}.m
        COMMAND ${CMAKE_COMMAND} -E copy ${help} ${VX_OCTAVE_DIR}/${name}.m
        DEPENDS ${help} ${out} VERBATIM)
      list(APPEND out ${VX_OCTAVE_DIR}/${name}.m)
    endif()
    add_custom_target(${name}_octave ALL DEPENDS ${out})
    add_dependencies(vx_modules ${name}_octave)
  endif()
endfunction()

# The native tree registers a suite once per variant.
function(vx_register_suite name)
  if(VX_VARIANT STREQUAL "native")
    foreach(variant IN LISTS VX_VARIANTS)
      if(variant STREQUAL "native")
        set(exe $<TARGET_FILE:${name}>)
      else()
        set(exe ${CMAKE_BINARY_DIR}/${variant}/bin/${name})
      endif()
      add_test(NAME ${variant}/${name} COMMAND ${exe})
    endforeach()
  endif()
endfunction()

function(vx_add_gtest name)
  add_executable(${name} ${ARGN})
  vx_warnings(${name})
  target_link_libraries(${name} PRIVATE vxhost GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/mex ${CMAKE_SOURCE_DIR})
  add_dependencies(${name} vx_modules)
  vx_register_suite(${name})
endfunction()

function(vx_add_kernel_test name)
  add_executable(${name} ${ARGN})
  vx_warnings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  vx_register_suite(${name})
endfunction()

function(vx_add_isa_variants)
  if(NOT VX_VARIANT STREQUAL "native")
    return()
  endif()
  foreach(suite IN LISTS ARGN)
    foreach(isa IN ITEMS sse2 scalar)
      add_test(NAME native/${suite}/${isa} COMMAND $<TARGET_FILE:${suite}>)
      set_tests_properties(native/${suite}/${isa} PROPERTIES ENVIRONMENT "VXMEX_SIMD=${isa}")
    endforeach()
  endforeach()
endfunction()

function(vx_add_header_check header)
  if(NOT VX_VARIANT STREQUAL "native")
    return()
  endif()
  add_test(NAME header/${header}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -Wall -Wextra -Werror
            -I${CMAKE_SOURCE_DIR} -x c++ ${CMAKE_SOURCE_DIR}/${header})
endfunction()

function(vx_add_octave_test file)
  if(NOT OCTAVE_CLI)
    return()
  endif()
  get_filename_component(stem ${file} NAME_WE)
  if(ARGC GREATER 1)
    set(stem ${ARGV1})
  endif()
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  add_test(NAME octave/${stem}
    COMMAND ${OCTAVE_CLI} --no-gui --norc --no-history --quiet --no-window-system
            ${CMAKE_SOURCE_DIR}/tests/octave/run_octave_test.m ${VX_OCTAVE_DIR} ${path})
endfunction()

add_custom_target(vx_modules)
