// Runs a measurement with the benchmark and every process and thread it starts meanwhile on one
// core. On the development machine (two virtual cores) waking a thread on the other, idle core
// costs about 70 µs against 5 on the same one, and where the scheduler puts each process is
// chance: a round trip then measures that chance more than the path it takes.
#pragma once

#include <sched.h>

#include <stdexcept>

namespace electron_morvane::bench {

template <typename Work>
auto OnOneCore(Work work) {
  cpu_set_t before;
  if (::sched_getaffinity(0, sizeof(before), &before) != 0) {
    throw std::runtime_error("one core: sched_getaffinity failed");
  }
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) last = cpu;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  if (::sched_setaffinity(0, sizeof(one), &one) != 0) {
    throw std::runtime_error("one core: sched_setaffinity failed");
  }
  struct Restore {
    cpu_set_t& set;
    ~Restore() { ::sched_setaffinity(0, sizeof(set), &set); }
  } restore{before};
  return work();
}

}  // namespace electron_morvane::bench
