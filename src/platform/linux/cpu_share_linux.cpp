#include "platform/cpu_share.h"

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarrow {
namespace {

// The threads the system could run just now, the one asking left out: the
// count the kernel keeps beside its load averages. An average over the last
// minute would count this program's own earlier work as load.
long others_runnable() {
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double averages[3];
    long runnable = 0;
    long total = 0;
    const int read = std::fscanf(f, "%lf %lf %lf %ld/%ld", &averages[0], &averages[1], &averages[2], &runnable, &total);
    std::fclose(f);
    if (read == 5 && runnable >= 1) return runnable - 1;
  }
  double load = 0;
  if (getloadavg(&load, 1) == 1) return std::lround(load);
  return -1;
}

}  // namespace

size_t idle_cores() {
  // The cores this process is allowed, which a container or a pinning may
  // make fewer than the machine's.
  long cores = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  if (cores <= 0) cores = static_cast<long>(std::thread::hardware_concurrency());
  // Without a figure for the load, count none idle rather than guess.
  const long busy = others_runnable();
  if (busy < 0) return 0;
  // The asking thread's own core is not idle either.
  return cores > busy + 1 ? static_cast<size_t>(cores - busy - 1) : 0;
}

}  // namespace tarrow
