/*
 * A growing pool of detached workers sharing one mutex-guarded queue: submit starts a worker only
 * when queued tasks outnumber idle ones and the cap allows, else wakes one; workers quit after 30
 * s idle, and the destructor blocks until none remain.
 */
#include "shell/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace kestrow {

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  gone_cv_.wait(lock, [this] { return workers_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size() && workers_ < max_workers_) {
    ++workers_;
    std::thread([this] { worker_loop(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    const bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // Once stopping_ is set, workers still drain queued tasks before leaving.
    if (!woke || (stopping_ && tasks_.empty())) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --workers_;
  gone_cv_.notify_all();
}

}  // namespace kestrow
