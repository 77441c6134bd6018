// A hint for a block of memory about to be filled in one go: a long take's
// records run to a hundred megabytes, and touching that much fresh memory a
// small page at a time costs more than reading the rows that fill it. Where
// the system can back such a block with large pages it is asked to; where it
// cannot, nothing happens. Only a hint: the memory behaves the same either way.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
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

// Memory put under a block, ahead of a writer that fills it front to back,
// by a thread of its own: the system clears fresh memory when it is first
// touched, and for an answer of a hundred megabytes that clearing costs a
// third of reading the rows that fill it. Done on another core while the
// writer works, it is off the writer's path. The thread stays a few large
// pages ahead of what the writer reports, so it puts little memory under
// room never written; it never writes the block itself, and a block given up
// before the end (the writer's text moved) is simply no longer followed.
class MemoryAhead {
 public:
  // Starts only for a block large enough to be worth a thread.
  MemoryAhead(void* data, size_t bytes);
  ~MemoryAhead() { stop(); }
  MemoryAhead(const MemoryAhead&) = delete;
  MemoryAhead& operator=(const MemoryAhead&) = delete;

  // How many bytes from the start the writer has filled.
  void written(size_t bytes);
  // Ends the thread; the block may go away after this returns.
  void stop();

 private:
  void run();

  char* data_;
  size_t bytes_;
  std::atomic<size_t> written_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarrow
