// The run's thread budget: requests get what is free, at least the
// caller's own thread, and what is given back is free again.
#include <gtest/gtest.h>

#include "platform/ThreadBudget.h"

namespace {

TEST(ThreadBudget, RequestsShareWhatIsFree) {
  // Without a budget (a run of one file) a request is granted as asked.
  Platform::SetThreadBudget(0, 0);
  EXPECT_EQ(Platform::TakeThreads(32), 32u);
  EXPECT_EQ(Platform::TakeThreads(0), 1u);

  // Six threads, two of them the checks' own: four helpers to share.
  Platform::SetThreadBudget(6, 2);
  EXPECT_EQ(Platform::TakeThreads(3), 3u);  // two helpers
  EXPECT_EQ(Platform::TakeThreads(8), 3u);  // the other two
  EXPECT_EQ(Platform::TakeThreads(8), 1u);  // none left: its own thread only
  Platform::GiveBackThreads(2);
  {
    const Platform::ThreadGrant grant(2);
    EXPECT_EQ(grant.Count(), 2u);
    EXPECT_EQ(Platform::TakeThreads(8), 2u);  // what the grant left
    Platform::GiveBackThreads(1);
  }
  // The grant gave its helper back; a check that ends gives its own.
  Platform::GiveBackThreads(1);
  EXPECT_EQ(Platform::TakeThreads(8), 4u);
  Platform::SetThreadBudget(0, 0);
}

}  // namespace
