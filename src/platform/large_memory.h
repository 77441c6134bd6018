// A hint for a block of memory about to be filled in one go: a long take's
// records run to a hundred megabytes, and touching that much fresh memory a
// small page at a time costs more than reading the rows that fill it. Where
// the system can back such a block with large pages it is asked to; where it
// cannot, nothing happens. Only a hint: the memory behaves the same either way.
#pragma once

#include <cstddef>
#include <vector>

namespace tarrow {

// Asks for large pages under the whole pages of [data, data + bytes).
void advise_large_pages(void* data, size_t bytes);

// Makes room for `count` items in `list` and gives the hint for it when the
// room is large, before any of it is touched.
template <class T>
void reserve_large(std::vector<T>& list, size_t count) {
  list.reserve(count);
  advise_large_pages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace tarrow
