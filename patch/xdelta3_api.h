// xdelta3's header for C++ users: the library is C and its header does not
// declare C linkage itself. The build defines (XD3_ENCODER=0, ...) come with
// the deps::xdelta3 target and must match the library's.
#pragma once

// xdelta3.h defines WIN32_LEAN_AND_MEAN itself; drop the build's definition
// so the two do not clash.
#undef WIN32_LEAN_AND_MEAN
extern "C" {
#include <xdelta3.h>
}
