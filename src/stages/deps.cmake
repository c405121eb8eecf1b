# The CPU stages are the bit-exact reference of the GPU kernels: no fused
# multiply-add contraction may change their float sums.
file(GLOB _vimora_cpu_stage_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_cpu.cpp")
set_source_files_properties(${_vimora_cpu_stage_srcs} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
