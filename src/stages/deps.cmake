# The CPU stages are the bit-exact reference of the GPU kernels: no fused
# multiply-add contraction may change their float sums. The fusion mask's
# face-size arithmetic decides its window sizes, so it is held to the same.
file(GLOB _vimora_cpu_stage_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_cpu.cpp")
list(APPEND _vimora_cpu_stage_srcs "${CMAKE_CURRENT_LIST_DIR}/fusion_mask.cpp")
# GCC at -O2 (the default RelWithDebInfo build) vectorises only loops that
# need no run-time checks, which leaves the AVX2 clones of the row loops
# scalar; the dynamic cost model vectorises them as -O3 does. Element-wise
# IEEE operations give the same results in vector lanes.
set(VIMORA_CPU_STAGE_OPTIONS "-ffp-contract=off" "$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>"
  CACHE INTERNAL "compile options of the CPU stage sources")
set_source_files_properties(${_vimora_cpu_stage_srcs} PROPERTIES COMPILE_OPTIONS "${VIMORA_CPU_STAGE_OPTIONS}")
