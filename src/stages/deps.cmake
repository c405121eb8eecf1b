# The CPU stages are the bit-exact reference of the GPU kernels: no fused
# multiply-add contraction may change their float sums. The fusion mask's
# face-size arithmetic decides its window sizes, so it is held to the same.
# The CPU forms live in every sub-folder; the baseline test suite compiles the
# same list (VIMORA_CPU_STAGE_SRCS) into itself.
file(GLOB_RECURSE VIMORA_CPU_STAGE_SRCS CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_cpu.cpp")
set(VIMORA_CPU_STAGE_SRCS "${VIMORA_CPU_STAGE_SRCS}" CACHE INTERNAL "sources of the CPU stage forms")
set(_vimora_cpu_stage_srcs ${VIMORA_CPU_STAGE_SRCS} "${CMAKE_CURRENT_LIST_DIR}/masks/fusion_mask.cpp")
# GCC at -O2 (the default RelWithDebInfo build) vectorises only loops that
# need no run-time checks, which leaves the AVX2 clones of the row loops
# scalar; the dynamic cost model vectorises them as -O3 does. Element-wise
# IEEE operations give the same results in vector lanes.
set(VIMORA_CPU_STAGE_OPTIONS "-ffp-contract=off" "$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>"
  CACHE INTERNAL "compile options of the CPU stage sources")
set_source_files_properties(${_vimora_cpu_stage_srcs} PROPERTIES COMPILE_OPTIONS "${VIMORA_CPU_STAGE_OPTIONS}")
