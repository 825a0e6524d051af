/*
 * Holds both low-speed periods in relaxed atomics, so a test program can set them while transfers
 * on other threads read them without a lock and without ordering other memory.
 */
#include "download/low_speed.h"

#include <atomic>

namespace tessweb {

namespace {

std::atomic<long> blockSeconds{60};
std::atomic<long> fetchSeconds{30};

}  // namespace

long BlockLowSpeedSeconds() { return blockSeconds.load(std::memory_order_relaxed); }

long FetchLowSpeedSeconds() { return fetchSeconds.load(std::memory_order_relaxed); }

void SetLowSpeedPeriods(long block, long fetch) {
  blockSeconds.store(block < 1 ? 1 : block, std::memory_order_relaxed);
  fetchSeconds.store(fetch < 1 ? 1 : fetch, std::memory_order_relaxed);
}

}  // namespace tessweb
