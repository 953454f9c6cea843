// The thread budget: a count of free units, taken and given back without a
// lock.
#include "platform/ThreadBudget.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<bool> budgetSet{false};
std::atomic<int> freeThreads{0};

}  // namespace

void SetThreadBudget(unsigned total, unsigned checkThreads) {
  freeThreads.store(static_cast<int>(total) - static_cast<int>(checkThreads));
  budgetSet.store(total != 0);
}

unsigned TakeThreads(unsigned wanted) {
  if (wanted <= 1 || !budgetSet.load()) return wanted == 0 ? 1 : wanted;
  const int extra = static_cast<int>(wanted - 1);
  int available = freeThreads.load();
  for (;;) {
    const int taken = available < extra ? (available > 0 ? available : 0) : extra;
    if (taken == 0) return 1;
    if (freeThreads.compare_exchange_weak(available, available - taken))
      return 1 + static_cast<unsigned>(taken);
  }
}

void GiveBackThreads(unsigned count) {
  if (count == 0 || !budgetSet.load()) return;
  freeThreads.fetch_add(static_cast<int>(count));
}

}  // namespace Platform
