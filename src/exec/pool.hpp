// The worker threads of a run: one pool, created by the run and handed by
// reference to every piece that shares out work. Nothing else starts a thread.
//
// Contract:
// - Threads. The pool starts its workers when it is made and joins them when
//   it is destroyed. A pool of n workers plus the thread that waits is all the
//   parallelism a run has: work submitted from anywhere (a job included) runs
//   on those threads and never on a new one.
// - Running on the caller. A job still queued when it is waited for is run by
//   the waiting thread itself. So a pool whose threads could not be created
//   (or was asked for none) is a correct pool: every job runs on the thread
//   that waits for it, in the order of the waits.
// - Waiting. Workers take jobs in the order they were submitted. wait() never
//   blocks on a queued job: it runs it (above). While the job it waits for
//   runs on another thread, the waiting thread runs other queued jobs (so it
//   may return some time after its job ended), which is why a job may submit
//   jobs and wait for them and no wait deadlocks however few the workers. A
//   job may block on something other than a job (a condition variable) only
//   if whoever releases it does so without waiting for jobs first.
// - Failure. An exception a job throws is kept and rethrown by wait() in the
//   thread that waits. A job destroyed without a wait (an exception left the
//   scope) is still waited for by its destructor, and what it threw is dropped.
// - Memory. The callable is moved into the job and destroyed on the thread
//   that ran it, before wait() returns; its result stays in the job until
//   wait() moves it out. Whatever the callable refers to belongs to the
//   submitter, which must keep it alive and leave it alone until the wait
//   returns. A Job waits in its destructor, so a Job declared after what its
//   callable refers to is safe on every path out of the scope.
//
// Example:
//   exec::Pool pool(exec::Pool::machine_workers());
//   std::vector<int> left(n), right(n);
//   exec::Job<int> other = pool.submit([&] { return fill(right); });
//   const int a = fill(left);       // meanwhile on this thread
//   const int b = other.wait();     // rethrows what fill(right) threw
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace keduza::exec {

template <class R>
class Job;

namespace detail {

// A job as the pool sees it. `state` is guarded by the pool's mutex.
class Task {
 public:
  enum class State { queued, running, done };

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  virtual ~Task() = default;

  // Runs the callable once, keeping its result or what it threw; never throws.
  virtual void run() noexcept = 0;

  State state = State::queued;
  std::exception_ptr error;
};

// Where a job's result waits for wait(); none for a job without one.
template <class R>
class TaskWithResult : public Task {
 public:
  std::optional<R> result;
};
template <>
class TaskWithResult<void> : public Task {};

template <class R, class F>
class TaskOf final : public TaskWithResult<R> {
 public:
  explicit TaskOf(F f) : work_(std::move(f)) {}
  void run() noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        (*work_)();
      } else {
        this->result.emplace((*work_)());
      }
    } catch (...) {
      this->error = std::current_exception();
    }
    work_.reset();  // on the thread that ran it, before anyone returns from a wait
  }

 private:
  std::optional<F> work_;
};

}  // namespace detail

class Pool {
 public:
  // Starts up to `workers` threads; as many as can be created (none when
  // none can: every job then runs on the thread that waits for it).
  explicit Pool(unsigned workers);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Every Job of the pool must have been waited for or destroyed before.
  ~Pool();

  // The machine's cores less the calling thread's: 0 on one core (or when the
  // count is unknown).
  static unsigned machine_workers();

  // The threads that run jobs besides the ones that wait.
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Queues `work` (a callable taking no arguments) for the next free worker.
  template <class F>
  auto submit(F work) -> Job<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<detail::TaskOf<R, F>>(std::move(work));
    enqueue(task);
    return Job<R>(*this, std::move(task));
  }

 private:
  template <class R>
  friend class Job;

  void enqueue(std::shared_ptr<detail::Task> task);
  // Returns once `task` is done: runs it here if it is still queued, and
  // other queued jobs while it runs elsewhere.
  void finish(detail::Task& task) noexcept;
  // Runs a claimed task and marks it done; the lock is held on entry and exit.
  void run_claimed(detail::Task& task, std::unique_lock<std::mutex>& lock);
  // The next queued task, claimed (marked running), or null.
  std::shared_ptr<detail::Task> claim_next();
  void work();

  std::mutex mutex_;
  // A job queued, or the pool closing: one idle worker is woken per job, not
  // all of them (on many cores waking every worker for each small job costs
  // more than the jobs).
  std::condition_variable queued_;
  // A job done or queued, for the threads waiting in finish() (a handful).
  std::condition_variable settled_;
  int waiting_ = 0;                                  // threads waiting in finish()
  std::deque<std::shared_ptr<detail::Task>> queue_;  // may hold tasks claimed by a waiter
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// A submitted job: wait() for its result. Empty once waited for or moved from.
template <class R>
class Job {
 public:
  Job() = default;
  Job(Job&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), task_(std::move(other.task_)) {}
  // Waits for the job held before (dropping what it threw), then takes `other`'s.
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      finish();
      pool_ = std::exchange(other.pool_, nullptr);
      task_ = std::move(other.task_);
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { finish(); }

  // Whether there is a job to wait for.
  bool pending() const { return task_ != nullptr; }

  // The job's result once it is done (see the contract above); rethrows what
  // it threw. Empties the job: a Job<void> with nothing pending returns at
  // once, a Job with a result must be pending.
  R wait() {
    if constexpr (std::is_void_v<R>) {
      if (!task_) return;
    }
    const std::shared_ptr<detail::TaskWithResult<R>> task = std::exchange(task_, nullptr);
    std::exchange(pool_, nullptr)->finish(*task);
    if (task->error) std::rethrow_exception(task->error);
    if constexpr (!std::is_void_v<R>) return std::move(*task->result);
  }

 private:
  friend class Pool;

  Job(Pool& pool, std::shared_ptr<detail::TaskWithResult<R>> task)
      : pool_(&pool), task_(std::move(task)) {}

  void finish() noexcept {
    if (task_) std::exchange(pool_, nullptr)->finish(*task_);
    task_.reset();
  }

  Pool* pool_ = nullptr;
  std::shared_ptr<detail::TaskWithResult<R>> task_;
};

}  // namespace keduza::exec
