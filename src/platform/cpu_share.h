// How much of the machine is free for work that can be spread over threads:
// a read that splits itself asks first, so that on a machine already busy it
// does not crowd the others for a gain it would not get.
#pragma once

#include <cstddef>

namespace tarrow {

// The cores this process may run on that nothing is running on just now,
// the asking thread's own core left out (none when the machine is busy).
size_t idle_cores();

}  // namespace tarrow
