// Compiled with contraction on: a * b + c becomes one fused instruction where
// the target has one. The fused multiply-add check must report it.
extern "C" float ScaleAndShift(float a, float b, float c) { return a * b + c; }
