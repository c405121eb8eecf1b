// The library's OpenCL kernel program. The build joins this file, the shared
// helpers kernels/common/*.cl and every other kernels/*.cl (each in name
// order) into data/VimoraClKernel.cl and compiles
// that into data/VimoraClKernel.bin for the build machine's device.

// The program is built with -cl-fast-relaxed-math, which lets the compiler
// fuse a product into a sum and regroup sums. The stage kernels are checked
// against CPU forms built without either, so the whole program keeps the
// written operation order: no contraction (standard OpenCL C) and no
// reassociation (a clang pragma; compilers that do not know it ignore it).
// Divisions may still become multiplications by a reciprocal; each kernel
// file says what that can change.
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

// Warm-up launch of the GPU bring-up: one write per work-item into a buffer
// of at least 1000 bytes, 1-D range of 100.
__kernel void initKernel(__global uchar* buffer) {
    const size_t i = get_global_id(0);
    buffer[i] = (uchar)i;
}
