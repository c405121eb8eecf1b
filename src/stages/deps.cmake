# The CPU stages are the bit-exact reference of the GPU kernels: no fused
# multiply-add contraction may change their float sums. The fusion mask's
# face-size arithmetic decides its window sizes, so it is held to the same.
file(GLOB _vimora_cpu_stage_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_cpu.cpp")
list(APPEND _vimora_cpu_stage_srcs "${CMAKE_CURRENT_LIST_DIR}/fusion_mask.cpp")
set_source_files_properties(${_vimora_cpu_stage_srcs} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
