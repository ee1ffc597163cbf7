// Compiled only by the layer probes: ZR_PROBE_HEADER names a header of a layer above the one
// whose include folders this file gets, so the compilation must fail.
#include ZR_PROBE_HEADER
