#pragma once
// The headers of this folder belong to the platform layer's Linux implementation: they compile in
// it and in the tests of it, never in the layers above, which reach the platform through the
// headers of shell/ alone (and so build unchanged over another platform's implementation).
#ifndef PELLOW_SHELL_POSIX
#error "A header private to shell/posix/: include the platform layer's headers in shell/ instead"
#endif
