// Libraries built with coverage hooks for the fuzz targets also link into
// the unit tests and the server of the sanitizer tree; there the hook does nothing.
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_pc() {}
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
