# The test-support library every suite and benchmark links: log capture,
# properties, scratch folders, caller and guarded buffers, the GPU stage
# fixture and the synthetic capture. Included by tests/ and by bench/
# (whichever comes first defines it).
if(TARGET vimora_test_support)
  return()
endif()
find_package(GTest REQUIRED)
set(_support "${CMAKE_CURRENT_LIST_DIR}")
add_library(vimora_test_support STATIC
  "${_support}/test_support.cpp"
  "${_support}/caller_buffer.cpp"
  "${_support}/guarded_buffer.cpp"
  "${_support}/gpu_stage_test.cpp"
  "${_support}/gpu_test_support.cpp"
  "${_support}/synthetic_capture.cpp")
target_include_directories(vimora_test_support PUBLIC "${_support}/..")
target_link_libraries(vimora_test_support PUBLIC vimora_static camalloc GTest::gtest)
# The GPU fixture and helpers count the OpenCL layer's objects and set its
# vendor; the suites using them link the layer themselves.
target_include_directories(vimora_test_support PRIVATE
  $<TARGET_PROPERTY:vimora_cl_layer,INTERFACE_INCLUDE_DIRECTORIES>)
# Tests that start a tool of the build through the shell put the cross
# build's emulator in front of it (ToolCommand).
string(REPLACE ";" " " _tool_emulator "${VIMORA_TOOL_EMULATOR}")
target_compile_definitions(vimora_test_support PRIVATE "VIMORA_TOOL_EMULATOR=\"${_tool_emulator}\"")

# The stage suites' helpers, shared by the stage suites and the end-to-end
# suite: the CPU chains of the table stages (lut_gpu_support), the fusion
# masks' and resampling's (fusion_test_util, resample_test_util) and the
# CPU stages' images and oracles (stage_test_util). Not in the fuzz build,
# which holds only the fuzz targets.
if(NOT VIMORA_FUZZ)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
  add_library(vimora_stage_test_support STATIC
    "${_support}/lut_gpu_support.cpp"
    "${_support}/fusion_test_util.cpp"
    "${_support}/resample_test_util.cpp"
    "${_support}/stage_test_util.cpp")
  target_include_directories(vimora_stage_test_support PUBLIC ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(vimora_stage_test_support PUBLIC vimora_test_support vimora_static vimora_cl_layer
    ${OpenCV_LIBS} GTest::gtest)
  # The oracles must round exactly as the library does.
  set_source_files_properties("${_support}/lut_gpu_support.cpp" "${_support}/stage_test_util.cpp"
    PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
endif()
