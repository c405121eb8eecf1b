# The GPU runtime links the system's OpenCL ICD loader; the driver (PoCL on
# the host, behind the vendor layer of platform/opencl_layer) is found at run
# time. OpenCL 3.0 headers, with the 1.2 entries the runtime uses.
find_package(OpenCL REQUIRED)
target_link_libraries(vimora_iface INTERFACE OpenCL::OpenCL)
target_compile_definitions(vimora_iface INTERFACE
  CL_TARGET_OPENCL_VERSION=300 CL_USE_DEPRECATED_OPENCL_1_2_APIS)
