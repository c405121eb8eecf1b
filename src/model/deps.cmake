# The table merge, intervals and CPU table application are bit-exact
# references (vector forms against plain loops, CPU against GPU): no fused
# multiply-add contraction may change their float sums.
file(GLOB _vimora_model_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
set_source_files_properties(${_vimora_model_srcs} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
