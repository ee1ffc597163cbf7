// Test hooks that make chosen allocations fail, so the engine's out-of-memory paths (which
// Linux overcommit otherwise hides) can be exercised. Disarmed, a check is one atomic load.
#pragma once

namespace zr::fault {

enum class Site {
    KitImage,  // the primitives' image allocation
    KitVector, // the primitives' vector allocation
    Heap,      // heap fallbacks of the image containers
    Worker,    // allocations of filter workers inside parallel regions
    Count
};

// Makes the nth next allocation at the site fail (1 = the next one), and every one after it
// when sticky is set. 0 disarms.
void arm(Site site, int nth, bool sticky = false);
void disarmAll();

// Called at the allocation site: true when this allocation must fail.
bool shouldFail(Site site);

} // namespace zr::fault
