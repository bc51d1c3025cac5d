#pragma once
// The headers of this folder belong to the platform layer's Windows implementation: they compile
// in it and in the tests of it, never in the layers above, which reach the platform through the
// headers of shell/ alone.
#ifndef PELLOW_SHELL_WIN32
#error "A header private to shell/win32/: include the platform layer's headers in shell/ instead"
#endif
