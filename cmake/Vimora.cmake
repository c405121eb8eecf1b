# Helpers shared by the build's folders.

# Adds every immediate subfolder of DIR that holds a CMakeLists.txt, in name
# order, so a new stand-in, tool or suite needs no edit of a shared file.
function(vimora_add_subdirs dir)
  file(GLOB _children RELATIVE "${CMAKE_SOURCE_DIR}/${dir}" "${CMAKE_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT _children)
  foreach(_c IN LISTS _children)
    get_filename_component(_d "${_c}" DIRECTORY)
    add_subdirectory("${CMAKE_SOURCE_DIR}/${dir}/${_d}" "${CMAKE_BINARY_DIR}/${dir}/${_d}")
  endforeach()
endfunction()

# How the build and the tests start a program built here: directly, or
# through the emulator of a cross build (qemu for aarch64, with the
# sysroot's library path; see cmake/aarch64-linux-gnu.cmake).
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "A cross build needs CMAKE_CROSSCOMPILING_EMULATOR to run its tools and tests")
  endif()
  set(VIMORA_TOOL_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  # By hand: <build>/run-on-target.sh <program> [arguments].
  string(REPLACE ";" "\" \"" _emulator_words "${CMAKE_CROSSCOMPILING_EMULATOR}")
  file(WRITE "${CMAKE_BINARY_DIR}/run-on-target.sh"
    "#!/bin/sh\n# Runs a program of this cross build through its emulator.\nexec \"${_emulator_words}\" \"$@\"\n")
  file(CHMOD "${CMAKE_BINARY_DIR}/run-on-target.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
  set(VIMORA_TOOL_EMULATOR "")
endif()

# Environment every test gets: host property file, in-tree PoCL cache.
set(VIMORA_TEST_ENV
  "VIMORA_PROPERTY_FILE=${CMAKE_BINARY_DIR}/device/properties.txt"
  "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
  "VIMORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "VIMORA_DATA_DIR=${CMAKE_BINARY_DIR}/data"
  CACHE INTERNAL "")

# vimora_register_gtest(TARGET t [PREFIX p] [LABELS ...] [ENV ...] [TIMEOUT s])
# Registers every test case of the GoogleTest executable t as a CTest test
# (named with PREFIX in front, so one suite can be registered twice).
function(vimora_register_gtest)
  cmake_parse_arguments(T "" "TARGET;TIMEOUT;PREFIX" "LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Emulated programs run several times slower than on the build machine.
  if(CMAKE_CROSSCOMPILING)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  # The environment goes through `cmake -E env`: gtest_discover_tests keeps
  # only the first entry of a list-valued ENVIRONMENT property. A cross
  # build's emulator follows it, so listing and running the cases both go
  # through the emulator.
  set_property(TARGET ${T_TARGET} PROPERTY CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND}" -E env ${VIMORA_TEST_ENV} ${T_ENV} ${VIMORA_TOOL_EMULATOR})
  gtest_discover_tests(${T_TARGET}
    TEST_PREFIX "${T_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Read after the discovered list: labels are set from it (list-valued
  # properties do not survive discovery either), and where the executable was
  # not built (a build of selected targets), GoogleTest's placeholder test
  # for it is disabled instead of failing as a program that cannot be found.
  set(_after "")
  if(T_LABELS)
    string(APPEND _after
      "if(${T_TARGET}_TESTS)\n  set_tests_properties(\${${T_TARGET}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  endif()
  string(APPEND _after
    "if(NOT EXISTS \"$<TARGET_FILE:${T_TARGET}>\")\n"
    "  set_tests_properties(${T_TARGET}_NOT_BUILT PROPERTIES DISABLED TRUE)\n"
    "endif()\n")
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${T_TARGET}_after_discovery.cmake")
  file(GENERATE OUTPUT "${_file}" CONTENT "${_after}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# vimora_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [PREFIX p])
# One GoogleTest executable, linked with the library's static form so that
# internal functions can be tested, registered by vimora_register_gtest.
function(vimora_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(VIMORA_FUZZ)
    return()  # the fuzz build holds only the fuzz targets
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE vimora_static vimora_test_support GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  vimora_register_gtest(TARGET ${T_NAME} PREFIX "${T_PREFIX}" LABELS ${T_LABELS} ENV ${T_ENV}
    TIMEOUT "${T_TIMEOUT}")
endfunction()

# vimora_add_fuzzer(NAME n SOURCES ... [LIBS ...] [SECONDS s] [ENV ...] [ARGS ...])
# A libFuzzer target, built only with VIMORA_FUZZ on clang; CTest runs it for
# a bounded time under the label "fuzz", with ENV added to the test
# environment and ARGS to libFuzzer's options.
function(vimora_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS;ENV;ARGS" ${ARGN})
  if(NOT VIMORA_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE vimora_static ${F_LIBS})
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus/${F_NAME}")
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=4096 ${F_ARGS}
            "${CMAKE_BINARY_DIR}/fuzz-corpus/${F_NAME}")
  set(_env ${VIMORA_TEST_ENV} ${F_ENV})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "${_env}")
endfunction()
