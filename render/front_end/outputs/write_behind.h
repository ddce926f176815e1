// Writes to an output file done by a thread of its own, in order, so that the run renders the
// next batch while the file takes the last one.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class write_behind {
 public:
  // Writes into `file` (owned by the caller, left open); the stop signals stay with the other
  // threads, so a stop request interrupts what the run is waiting for.
  explicit write_behind(std::FILE* file);
  // Waits for the write under way; bytes not yet written are dropped.
  ~write_behind();
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;

  // Hands `bytes` over to be written after those before, and leaves an empty buffer in its
  // place. Waits while two are waiting already. False, with errno set to its error, once a write
  // has failed.
  bool write(std::string& bytes);
  // Waits until everything handed over is written; false, with errno set, if a write failed.
  bool finish();

 private:
  void run();
  std::FILE* file_;
  std::mutex lock_;
  std::condition_variable work_, room_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;  // written buffers, kept for their capacity
  bool busy_ = false, stopping_ = false;
  int failure_ = 0;  // the errno of the first write that failed
  std::thread thread_;
};
