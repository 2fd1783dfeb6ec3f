// Counts the program's heap allocations (global operator new), so tests can show that a
// piece of code allocates nothing.
#pragma once

#include <cstddef>

namespace kiro::test {

std::size_t allocationCount ();

} // namespace kiro::test
