// Kernel launches: counted, failed on request, split into uniform launches
// when a global size is not a multiple of its local size, and run with
// printf capture when the context asked for it.
#include <vector>

#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

struct Strip {
    size_t start;
    size_t size;
    size_t local;
};

}  // namespace

// Enqueues one launch, splitting it into uniform launches when a global size
// is not a multiple of its local size (the remainder strips get the smaller
// local size; offsets keep get_global_id right). With out set, one event
// stands for all the parts.
cl_int EnqueueLaunch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
                     const size_t* local, cl_uint numWait, const cl_event* waitList, cl_event* out) {
    bool uniform = true;
    if (local != nullptr && global != nullptr && dims >= 1 && dims <= 3) {
        for (cl_uint d = 0; d < dims; ++d) {
            if (local[d] != 0 && global[d] % local[d] != 0) {
                uniform = false;
            }
        }
    }
    if (uniform) {
        return gTarget->clEnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, numWait, waitList, out);
    }
    Count("NonUniformSplit");
    std::vector<Strip> strips[3];
    size_t combos = 1;
    for (cl_uint d = 0; d < dims; ++d) {
        size_t base = offset != nullptr ? offset[d] : 0;
        size_t full = global[d] / local[d] * local[d];
        if (full > 0) {
            strips[d].push_back(Strip{base, full, local[d]});
        }
        if (global[d] > full) {
            strips[d].push_back(Strip{base + full, global[d] - full, global[d] - full});
        }
        combos *= strips[d].size();
    }
    std::vector<cl_event> parts;
    cl_int status = CL_SUCCESS;
    for (size_t c = 0; c < combos && status == CL_SUCCESS; ++c) {
        size_t o[3];
        size_t g[3];
        size_t l[3];
        size_t rest = c;
        for (cl_uint d = 0; d < dims; ++d) {
            const Strip& s = strips[d][rest % strips[d].size()];
            rest /= strips[d].size();
            o[d] = s.start;
            g[d] = s.size;
            l[d] = s.local;
        }
        cl_event ev = nullptr;
        status = gTarget->clEnqueueNDRangeKernel(queue, kernel, dims, o, g, l, numWait, waitList,
                                                 out != nullptr ? &ev : nullptr);
        if (ev != nullptr) {
            parts.push_back(ev);
        }
    }
    if (status == CL_SUCCESS && out != nullptr) {
        status = gTarget->clEnqueueMarkerWithWaitList(queue, static_cast<cl_uint>(parts.size()), parts.data(), out);
    }
    for (cl_event ev : parts) {
        gTarget->clReleaseEvent(ev);
    }
    return status;
}

cl_int CL_API_CALL EnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                                        const size_t* global, const size_t* local, cl_uint numWait,
                                        const cl_event* waitList, cl_event* event) {
    Count("clEnqueueNDRangeKernel");
    CountLaunchGeometry(kernel, dims, global, local);
    cl_int injected = CL_SUCCESS;
    if (InjectedFailure("clEnqueueNDRangeKernel", &injected)) {
        return injected;
    }
    PrintfSink sink;
    cl_int status = PrintfSinkFor(queue, kernel, &sink)
                        ? LaunchWithPrintf(sink, queue, kernel, dims, offset, global, local, numWait, waitList, event)
                        : EnqueueLaunch(queue, kernel, dims, offset, global, local, numWait, waitList, event);
    if (status == CL_SUCCESS && event != nullptr && *event != nullptr) {
        Track(*event, Kind::Event);
    }
    return status;
}

}  // namespace vimora_cl_layer
