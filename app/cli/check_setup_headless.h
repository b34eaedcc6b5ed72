#pragma once

#include <cstdio>

namespace tl {

// --check-setup: the setup check without a window, against the device root and COM folder the
// command line set. One finding per line on out. Returns 0 when every attached adapter is usable,
// 1 when something needs the technician's attention, 2 when no adapter is attached at all.
int RunCheckSetupHeadless(std::FILE* out = stdout);

}  // namespace tl
