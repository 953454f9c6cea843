// A timeline of the parallel image-data check, for measuring where its
// threads spend the wall time: each span of work (which thread, what kind,
// which piece, when it began and ended) is recorded and the whole timeline
// is printed to the standard error stream at the end of the check.
//
// Only a diagnostic build records it (VARNLEX_PARALLEL_TIMELINE defined,
// e.g. CMAKE_CXX_FLAGS=-DVARNLEX_PARALLEL_TIMELINE); in
// every other build the spans below are empty and compile to nothing, so
// the shipped program has no extra output, setting or cost.
#ifndef VARNLEX_IMAGEDATA_PARALLELTIMELINE_H
#define VARNLEX_IMAGEDATA_PARALLELTIMELINE_H

#include <cstddef>
#include <cstdint>

namespace ParallelCheck::Timeline {

enum Kind : std::uint8_t {
  MapScan,    // the read-ahead of the chunk headers
  Prepare,    // the slots and tables
  Search,     // one piece's block search
  Ahead,      // a piece decoded into symbols ahead of the chain
  Bytes,      // a piece decoded in bytes by the chain
  Step,       // the chain's step over a piece decoded ahead
  Resolve,    // a piece's markers, Adler-32 and filter types
  Crc,        // one CRC job
  Wait,       // a thread waiting on the schedule's condition
  Barrier,    // a thread done with the search, waiting for the others
  Start,      // starting the worker threads
  Join,       // joining them
  Report,     // the report (or hand-over) after the pieces
  KindCount
};

#ifdef VARNLEX_PARALLEL_TIMELINE
// The thread index the spans of this thread are recorded under.
void SetThread(unsigned thread);
void Record(Kind kind, std::size_t piece, std::uint64_t begin, std::uint64_t end);
std::uint64_t Now();
// Forgets what was recorded (the check's start).
void Reset();
// Prints every span and, per thread, the time in each kind.
void Print();

class Span {
public:
  explicit Span(Kind kind, std::size_t piece = SIZE_MAX) : kind_(kind), piece_(piece), begin_(Now()) {}
  ~Span() { Record(kind_, piece_, begin_, Now()); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

private:
  Kind kind_;
  std::size_t piece_;
  std::uint64_t begin_;
};
#else
inline void SetThread(unsigned) {}
inline void Reset() {}
inline void Print() {}
class Span {
public:
  explicit Span(Kind, std::size_t = SIZE_MAX) {}
};
#endif

}  // namespace ParallelCheck::Timeline

#endif
