#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations {0};
}

std::size_t kiro::test::allocationCount ()
{
	return allocations.load ();
}

void* operator new (std::size_t size)
{
	allocations.fetch_add (1);
	if (void* p = std::malloc (size ? size : 1))
		return p;
	throw std::bad_alloc ();
}

// Objects made with new (std::nothrow), as the class factory makes them, are freed by
// the operator delete below too, so they must come from the same heap.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
	allocations.fetch_add (1);
	return std::malloc (size ? size : 1);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
	std::free (p);
}

void operator delete (void* p) noexcept
{
	std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
	std::free (p);
}
