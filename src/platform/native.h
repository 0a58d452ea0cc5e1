#pragma once
// The build's own system services, defined by the native library of the platform the build is
// for (src/platform/gtk/system.cpp, src/platform/win32/system.cpp). The core never names them:
// it reaches whichever services are in place through `platform::sys()`, and each program's entry
// (and each test program's) puts these in place first. The native library depends on the core's
// seam, never the other way round.

#include "platform.h"

namespace platform {

System& native_system();

} // namespace platform
