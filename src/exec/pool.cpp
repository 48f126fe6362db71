#include "exec/pool.hpp"

#include <system_error>

namespace keduza::exec {

Pool::Pool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned n = 0; n < workers; ++n) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers: the waiting threads run what they leave
    }
  }
}

Pool::~Pool() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned Pool::machine_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 0;
}

void Pool::enqueue(std::shared_ptr<detail::Task> task) {
  bool waiters = false;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    waiters = waiting_ > 0;
  }
  queued_.notify_one();
  // Waiters too: one that waits for a running job may take this one meanwhile.
  if (waiters) settled_.notify_all();
}

std::shared_ptr<detail::Task> Pool::claim_next() {
  while (!queue_.empty()) {
    std::shared_ptr<detail::Task> task = std::move(queue_.front());
    queue_.pop_front();
    if (task->state == detail::Task::State::queued) {
      task->state = detail::Task::State::running;
      return task;
    }
    // claimed by the one who waited for it
  }
  return nullptr;
}

void Pool::run_claimed(detail::Task& task, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  task.run();
  lock.lock();
  task.state = detail::Task::State::done;
  if (waiting_ > 0) settled_.notify_all();
}

void Pool::finish(detail::Task& task) noexcept {
  std::unique_lock lock(mutex_);
  while (task.state != detail::Task::State::done) {
    if (task.state == detail::Task::State::queued) {
      // Still queued: run it here (its queue entry is dropped when reached).
      task.state = detail::Task::State::running;
      run_claimed(task, lock);
    } else if (const std::shared_ptr<detail::Task> other = claim_next()) {
      run_claimed(*other, lock);
    } else {
      ++waiting_;
      settled_.wait(lock);
      --waiting_;
    }
  }
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (const std::shared_ptr<detail::Task> task = claim_next()) {
      run_claimed(*task, lock);
    } else if (closing_) {
      return;
    } else {
      queued_.wait(lock);
    }
  }
}

}  // namespace keduza::exec
