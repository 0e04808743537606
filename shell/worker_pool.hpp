#pragma once
// The worker pool of the asynchronous commands. It grows when every worker is busy (a
// command may block for a minute) and idle workers leave after a while, so a slow search
// never delays another command.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrow {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_workers = 64);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void worker_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable gone_cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t max_workers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrow
