#pragma once
// What the program's standard streams are connected to.

namespace pellow {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

}  // namespace pellow
