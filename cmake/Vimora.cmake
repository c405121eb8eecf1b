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

# Environment every test gets: host property file, in-tree PoCL cache.
set(VIMORA_TEST_ENV
  "VIMORA_PROPERTY_FILE=${CMAKE_BINARY_DIR}/device/properties.txt"
  "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
  "VIMORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "VIMORA_DATA_DIR=${CMAKE_BINARY_DIR}/data"
  CACHE INTERNAL "")

# vimora_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [PREFIX p])
# One GoogleTest executable, linked with the library's static form so that
# internal functions can be tested; every test case becomes a CTest test
# (named with PREFIX in front, so one suite can be registered twice).
function(vimora_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(VIMORA_FUZZ)
    return()  # the fuzz build holds only the fuzz targets
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE vimora_static vimora_test_support GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The environment goes through `cmake -E env`: gtest_discover_tests keeps
  # only the first entry of a list-valued ENVIRONMENT property.
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND}" -E env ${VIMORA_TEST_ENV} ${T_ENV})
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels likewise: set after discovery, from the list of discovered tests.
  if(T_LABELS)
    set(_labels "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${_labels}"
      "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels}")
  endif()
endfunction()

# vimora_add_fuzzer(NAME n SOURCES ... [LIBS ...] [SECONDS s])
# A libFuzzer target, built only with VIMORA_FUZZ on clang; CTest runs it for
# a bounded time under the label "fuzz".
function(vimora_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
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
    COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=4096
            "${CMAKE_BINARY_DIR}/fuzz-corpus/${F_NAME}")
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "${VIMORA_TEST_ENV}")
endfunction()
