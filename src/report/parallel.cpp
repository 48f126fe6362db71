// Parts rendered on the run's threads into a small ring of buffers, written in order.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "exec/pool.hpp"
#include "report/report.hpp"

namespace keduza::report {
namespace {

using textio::LineEnd;
using textio::LineWriter;

// The state the threads share. Part p is rendered into slot p % slots.size();
// it may be claimed once part p - slots.size() has been written, so memory
// stays at a few parts however long the report is.
class Ring {
 public:
  // Each slot collects its text in an equal share of `scratch` while it fits.
  Ring(const Parts& parts, std::size_t slots, std::span<char> scratch)
      : parts_(parts), slots_(slots) {
    const std::size_t share = scratch.size() / slots / 4096 * 4096;
    for (std::size_t i = 0; i < slots; ++i) {
      text_.emplace_back(LineEnd::crlf,
                         share == 0 ? std::span<char>{} : scratch.subspan(i * share, share));
    }
  }

  // A helper (a job of the pool): claims parts and renders them until none is
  // left or the writing stops. Blocks on the writer, which never waits for jobs
  // before it stops the ring.
  void help() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || error_ || next_part_ >= count() || claimable(); });
      if (stop_ || error_ || next_part_ >= count()) return;
      const int p = next_part_++;
      lock.unlock();
      try {
        render(p);
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        cv_.notify_all();
        return;
      }
      lock.lock();
      ready_[slot(p)] = true;
      cv_.notify_all();
    }
  }

  // The calling thread: writes every part in order, rendering parts itself
  // while the next one to write is not ready.
  void write(LineWriter& out, const std::function<void(int)>& announce_to) {
    std::unique_lock lock(m_);
    while (next_write_ < count() && !error_) {
      const std::size_t s = slot(next_write_);
      if (ready_[s]) {
        lock.unlock();
        announce_to(parts_.section(next_write_));
        out.lines(text_[s].text());
        text_[s].clear();
        lock.lock();
        ready_[s] = false;
        ++next_write_;
        cv_.notify_all();
      } else if (next_part_ < count() && claimable()) {
        const int p = next_part_++;
        lock.unlock();
        render(p);
        lock.lock();
        ready_[slot(p)] = true;
      } else {
        cv_.wait(lock);
      }
    }
  }

  void stop() {
    const std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_all();
  }

  std::exception_ptr error() {
    const std::lock_guard lock(m_);
    return error_;
  }

 private:
  int count() const { return parts_.count(); }
  std::size_t slot(int p) const { return static_cast<std::size_t>(p) % slots_; }
  bool claimable() const { return static_cast<std::size_t>(next_part_ - next_write_) < slots_; }
  void render(int p) {
    LineWriter& text = text_[slot(p)];
    text.clear();
    parts_.render(p, text);
  }

  const Parts& parts_;
  const std::size_t slots_;
  std::deque<LineWriter> text_;  // writers can be neither copied nor moved
  std::vector<bool> ready_ = std::vector<bool>(slots_, false);
  std::mutex m_;
  std::condition_variable cv_;
  int next_part_ = 0;
  int next_write_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

// The ring's helpers as jobs of the run's pool: stopped and waited for however
// the writing ends (a helper waits on the writer, so the stop comes first).
class HelpingJobs {
 public:
  HelpingJobs(Ring& ring, exec::Pool& pool, unsigned count) : ring_(ring) {
    for (unsigned i = 0; i < count; ++i) jobs_.push_back(pool.submit([&ring] { ring.help(); }));
  }
  HelpingJobs(const HelpingJobs&) = delete;
  HelpingJobs& operator=(const HelpingJobs&) = delete;
  ~HelpingJobs() {
    ring_.stop();
    jobs_.clear();
  }

 private:
  Ring& ring_;
  std::vector<exec::Job<void>> jobs_;
};

}  // namespace

void write_parts(const Parts& parts, LineWriter& out, const std::function<void(int)>& announce,
                 const budget::Workers& workers) {
  const unsigned helpers = workers.helpers();
  const std::span<char> scratch = workers.scratch;
  int announced = 0;
  auto announce_to = [&](int section) {
    while (announced < section) announce(++announced);
  };
  if (helpers == 0 || parts.count() <= 1 || parts.small()) {
    for (int n = 0; n < parts.count(); ++n) {
      announce_to(parts.section(n));
      parts.render(n, out);
    }
  } else {
    const std::function<void(int)> to(announce_to);
    Ring ring(parts, 4 * (std::size_t{helpers} + 1), scratch);
    {
      const HelpingJobs helping(ring, *workers.pool, helpers);
      ring.write(out, to);
    }
    if (const std::exception_ptr error = ring.error()) std::rethrow_exception(error);
  }
  announce_to(4);
}

}  // namespace keduza::report
