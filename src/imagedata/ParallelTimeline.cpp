// The timeline of a diagnostic build (see the header); nothing otherwise.
#include "imagedata/ParallelTimeline.h"

#ifdef VARNLEX_PARALLEL_TIMELINE

#include <atomic>
#include <chrono>
#include <cstdio>

namespace ParallelCheck::Timeline {

namespace {

// Gathers timed spans from several threads into one fixed array and prints them as a list and as
// per-thread totals. Record claims an entry through an atomic counter, so threads never take a
// lock or share an entry. Reset comes before the first span, since it sets the origin that Print
// subtracts from every time. Print must run after the recording threads are done: an entry is
// counted before it is filled.
struct Event {
  std::uint64_t Begin;
  std::uint64_t End;
  std::size_t Piece;
  unsigned Thread;
  Kind What;
};

constexpr std::size_t MaxEvents = 1 << 16;
constexpr unsigned MaxThreads = 64;
Event events[MaxEvents];
// Counts claims, not stored events, so it can pass MaxEvents.
std::atomic<std::size_t> used{0};
std::uint64_t origin = 0;
thread_local unsigned current = 0;

// Indexed by Kind, so the order must follow the enumerators.
const char* const names[KindCount] = {"map",  "prepare", "search", "ahead", "bytes", "step",
                                      "resolve", "crc", "wait", "barrier", "start", "join", "report"};

}  // namespace

std::uint64_t Now() {
  // A steady clock never steps back, so End - Begin cannot wrap below zero.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Indices from 64 up share row 63, which keeps Print's per-thread arrays in bounds.
void SetThread(unsigned thread) { current = thread < MaxThreads ? thread : MaxThreads - 1; }

void Reset() {
  used.store(0);
  origin = Now();
}

void Record(Kind kind, std::size_t piece, std::uint64_t begin, std::uint64_t end) {
  const std::size_t k = used.fetch_add(1);
  // Once the array is full, later events are dropped and the earlier ones stay.
  if (k < MaxEvents) events[k] = Event{begin, end, piece, current, kind};
}

void Print() {
  const std::size_t n = used.load() < MaxEvents ? used.load() : MaxEvents;
  if (n == 0) return;
  double total[MaxThreads][KindCount] = {};
  std::uint64_t first[MaxThreads] = {};
  std::uint64_t last[MaxThreads] = {};
  std::uint64_t end = 0;
  unsigned threads = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Event& e = events[k];
    std::fprintf(stderr, "T%-2u %-8s piece %6lld  %9.3f .. %9.3f ms  (%7.3f)\n", e.Thread,
                 names[e.What], e.Piece == SIZE_MAX ? -1LL : static_cast<long long>(e.Piece),
                 static_cast<double>(e.Begin - origin) / 1e6, static_cast<double>(e.End - origin) / 1e6,
                 static_cast<double>(e.End - e.Begin) / 1e6);
    total[e.Thread][e.What] += static_cast<double>(e.End - e.Begin) / 1e6;
    // Zero marks a thread with no event so far.
    if (first[e.Thread] == 0 || e.Begin < first[e.Thread]) first[e.Thread] = e.Begin;
    if (e.End > last[e.Thread]) last[e.Thread] = e.End;
    if (e.End > end) end = e.End;
    if (e.Thread + 1 > threads) threads = e.Thread + 1;
  }
  std::fprintf(stderr, "per thread (ms): first..last span, then the time in each kind\n");
  for (unsigned t = 0; t < threads; ++t) {
    std::fprintf(stderr, "T%-2u %8.3f .. %8.3f", t, static_cast<double>(first[t] - origin) / 1e6,
                 static_cast<double>(last[t] - origin) / 1e6);
    // Kinds that took no time are left out of the row.
    for (unsigned kind = 0; kind < KindCount; ++kind)
      if (total[t][kind] > 0) std::fprintf(stderr, "  %s %.3f", names[kind], total[t][kind]);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "end %.3f ms after the check's start\n", static_cast<double>(end - origin) / 1e6);
}

}  // namespace ParallelCheck::Timeline

#endif
