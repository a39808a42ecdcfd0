/*
 * Parses argument texts on runtime workers, with one queue per window label. read() appends a job
 * and starts a worker only if the lane has none; drain() takes the jobs in order and hands each
 * result to its callback. The map of lanes is shared by the reader and its workers under one
 * mutex.
 */
#include "framework/page_call.hpp"

#include <deque>
#include <map>
#include <mutex>

#include "common/json.hpp"
#include "framework/runtime.hpp"

namespace qm::fw {

struct ArgumentReader::Lanes {
  struct Job {
    std::string text;
    Done done;
  };
  struct Lane {
    std::deque<Job> jobs;
    bool busy = false;
  };
  std::mutex mutex;  // leaf lock
  std::map<std::string, Lane> lanes;

  // The one worker of a lane: takes its jobs in order until none is left.
  static void drain(const std::shared_ptr<Lanes>& self, const std::string& label) {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(self->mutex);
        auto it = self->lanes.find(label);
        if (it == self->lanes.end()) return;
        if (it->second.jobs.empty()) {
          // Erased under the lock that found it empty: a concurrent read() either queued its job
          // before this check or finds no lane and starts a new worker.
          self->lanes.erase(it);
          return;
        }
        job = std::move(it->second.jobs.front());
        it->second.jobs.pop_front();
      }
      // Parsing and the callback run without the lock, so the callback may itself call read().
      auto args = json::read(job.text);
      std::string().swap(job.text);  // the text goes before the dispatch, here
      job.done(args ? Result<nlohmann::json>(std::move(args.value())) : make_error(malformed_args_text));
    }
  }
};

ArgumentReader::ArgumentReader(Runtime& runtime) : runtime_(runtime), lanes_(std::make_shared<Lanes>()) {}

ArgumentReader::~ArgumentReader() = default;

void ArgumentReader::read(const std::string& window_label, std::string text, Done done) {
  {
    std::lock_guard lock(lanes_->mutex);
    auto& lane = lanes_->lanes[window_label];
    lane.jobs.push_back({std::move(text), std::move(done)});
    // The lane's worker will reach this job; a second worker could overtake it and break the
    // order.
    if (lane.busy) return;
    lane.busy = true;
  }
  runtime_.spawn([lanes = lanes_, window_label] { Lanes::drain(lanes, window_label); });
}

}  // namespace qm::fw
