// The run's budget of threads: never more running than the run allows.
// Each check of a run of several files runs on a thread that holds one
// unit; a large image stream's parallel decode asks for helpers and gets
// what is free. Without a budget set (a run of one file) a request is
// granted as asked.
#ifndef VARNLEX_PLATFORM_THREADBUDGET_H
#define VARNLEX_PLATFORM_THREADBUDGET_H

namespace Platform {

// At most total threads at once, the checks' own included; checkThreads of
// them are held by the checks from the start (each gives its unit back
// with GiveBackThreads(1) when it has no more files to check). A total of
// 0 takes the budget away again: requests are granted as asked.
void SetThreadBudget(unsigned total, unsigned checkThreads);
// Threads for one task of the calling check, its own thread included: at
// least 1, at most wanted; the ones beyond its own are held until
// GiveBackThreads.
unsigned TakeThreads(unsigned wanted);
void GiveBackThreads(unsigned count);

// TakeThreads for a scope: what it took beyond the caller's own thread is
// given back when it ends.
class ThreadGrant {
public:
  explicit ThreadGrant(unsigned wanted) : count_(TakeThreads(wanted)) {}
  ~ThreadGrant() { GiveBackThreads(count_ - 1); }
  ThreadGrant(const ThreadGrant&) = delete;
  ThreadGrant& operator=(const ThreadGrant&) = delete;
  unsigned Count() const { return count_; }

private:
  unsigned count_;
};

}  // namespace Platform

#endif
