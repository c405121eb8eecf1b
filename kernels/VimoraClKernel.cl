// The library's OpenCL kernel program. The build joins this file, the shared
// helpers kernels/common/*.cl and every other kernels/*.cl (each in name
// order) into data/VimoraClKernel.cl and compiles
// that into data/VimoraClKernel.bin for the build machine's device.

// Warm-up launch of the GPU bring-up: one write per work-item into a buffer
// of at least 1000 bytes, 1-D range of 100.
__kernel void initKernel(__global uchar* buffer) {
    const size_t i = get_global_id(0);
    buffer[i] = (uchar)i;
}
