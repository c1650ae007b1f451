// A product and a sum that a compiler allowed to contract turns into one fused
// multiply-add.  Built with contraction on, unlike the library, so that the
// disassembly check is shown to find such an instruction on this target.
extern "C" double QelFmaProbe(double a, double b, double c) { return a * b + c; }
