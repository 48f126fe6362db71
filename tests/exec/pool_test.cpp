// The run's pool: results, failures, no threads at all, and waits that never deadlock.
#include "exec/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keduza::exec {
namespace {

// Every case runs with no worker (all on the caller), one, and a few.
class PoolTest : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Workers, PoolTest, ::testing::Values(0U, 1U, 3U));

TEST_P(PoolTest, EachWaitGivesItsOwnJobsResultInAnyOrder) {
  Pool pool(GetParam());
  std::vector<Job<std::string>> jobs;
  jobs.reserve(20);
  for (int n = 0; n < 20; ++n) jobs.push_back(pool.submit([n] { return std::to_string(n * n); }));
  // Backwards, then the rest forwards: a wait takes its job whether it ran or is queued.
  for (int n = 19; n >= 10; --n)
    EXPECT_EQ(jobs[static_cast<std::size_t>(n)].wait(), std::to_string(n * n));
  for (int n = 0; n < 10; ++n)
    EXPECT_EQ(jobs[static_cast<std::size_t>(n)].wait(), std::to_string(n * n));
  for (const Job<std::string>& job : jobs) EXPECT_FALSE(job.pending());
}

TEST_P(PoolTest, AJobsExceptionReachesTheOneWhoWaits) {
  Pool pool(GetParam());
  Job<int> fails = pool.submit([]() -> int { throw std::runtime_error("bad record"); });
  Job<int> works = pool.submit([] { return 7; });
  Job<void> fails_too = pool.submit([] { throw std::out_of_range("no such step"); });
  EXPECT_EQ(works.wait(), 7);
  try {
    fails.wait();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad record");
  }
  EXPECT_THROW(fails_too.wait(), std::out_of_range);
  EXPECT_NO_THROW(fails_too.wait());  // nothing pending any more
  // One never waited for is waited for when it goes, what it threw dropped.
  std::atomic<bool> ran = false;
  {
    const Job<void> dropped = pool.submit([&] {
      ran = true;
      throw std::runtime_error("dropped");
    });
  }
  EXPECT_TRUE(ran);
}

TEST_P(PoolTest, ReplacingAJobWaitsForTheOneBefore) {
  Pool pool(GetParam());
  std::atomic<int> done = 0;
  Job<void> job = pool.submit([&] { ++done; });
  job = pool.submit([&] { ++done; });
  EXPECT_GE(done.load(), 1);
  job.wait();
  EXPECT_EQ(done.load(), 2);
}

TEST_P(PoolTest, JobsRunOnlyOnItsWorkersAndOnWhoWaits) {
  Pool pool(GetParam());
  EXPECT_LE(pool.workers(), GetParam());
  std::mutex m;
  std::set<std::thread::id> ran_on;
  std::vector<Job<void>> jobs;
  jobs.reserve(200);
  for (int n = 0; n < 200; ++n) {
    jobs.push_back(pool.submit([&] {
      const std::lock_guard lock(m);
      ran_on.insert(std::this_thread::get_id());
    }));
  }
  for (Job<void>& job : jobs) job.wait();
  EXPECT_LE(ran_on.size(), pool.workers() + 1);
}

TEST_P(PoolTest, ManySmallJobs) {
  Pool pool(GetParam());
  constexpr long count = 20000;
  std::vector<Job<long>> jobs;
  jobs.reserve(count);
  for (long n = 1; n <= count; ++n) jobs.push_back(pool.submit([n] { return n; }));
  long sum = 0;
  for (Job<long>& job : jobs) sum += job.wait();
  EXPECT_EQ(sum, count * (count + 1) / 2);
}

// Jobs that submit jobs and wait for them, three levels deep: with one worker
// every level waits for work queued behind it.
long tree(Pool& pool, int depth) {
  if (depth == 0) return 1;
  std::vector<Job<long>> children;
  children.reserve(4);
  for (int n = 0; n < 4; ++n)
    children.push_back(pool.submit([&pool, depth] { return tree(pool, depth - 1); }));
  long sum = 1;
  for (Job<long>& child : children) sum += child.wait();
  return sum;
}

TEST_P(PoolTest, NestedSubmitAndWaitDoesNotDeadlock) {
  Pool pool(GetParam());
  Job<long> root = pool.submit([&] { return tree(pool, 3); });
  EXPECT_EQ(root.wait(), 1 + 4 + 16 + 64);
  // A job that blocks on its submitter: released before the submitter waits.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  Job<bool> blocked = pool.submit([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
    return true;
  });
  {
    const std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  EXPECT_TRUE(blocked.wait());
}

TEST(Pool, WithoutWorkersEverythingRunsOnTheCallerInTheOrderOfTheWaits) {
  Pool pool(0);
  EXPECT_EQ(pool.workers(), 0U);
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<Job<void>> jobs;
  jobs.reserve(3);
  for (int n = 0; n < 3; ++n) {
    jobs.push_back(pool.submit([&, n] {
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  EXPECT_TRUE(order.empty());  // nothing runs before it is waited for
  jobs[2].wait();
  jobs[0].wait();
  jobs[1].wait();
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
  for (const std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Pool, TheMachinesWorkersLeaveACoreToTheCaller) {
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(Pool::machine_workers(), cores > 1 ? cores - 1 : 0);
}

}  // namespace
}  // namespace keduza::exec
