// GCC's -fsanitize-coverage=trace-cmp also traces floating-point comparisons, through two hooks
// that clang's libFuzzer runtime does not define. They carry no useful feedback for the fuzzer,
// so they are no-ops here.
#include <cstdint>

extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
