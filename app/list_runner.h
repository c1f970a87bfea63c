// Runs the download list: starts its waiting rows as places free up, one
// engine download object a running row, carries each task's events to the
// interface thread, reads the figures at each tick, names finished files as
// chosen, and keeps the list after every change. Rows ask nothing: an
// existing file with a control file is continued, any other is left alone
// (the engine numbers the new one), and a finished file never replaces one.
// Runs on the interface thread; no toolkit.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_list.h"
#include "app/engine_port.h"
#include "app/file_ops.h"

namespace zorvane::app {

class ListRunner {
 public:
  // Runs a function later on the interface thread; safe from any thread.
  using Post = std::function<void(std::function<void()>)>;

  struct Services {
    FileOps* files = nullptr;
    // A fresh engine download object for each start.
    std::function<std::unique_ptr<EnginePort>()> newEngine;
    Post post;
    // Keeps the list's text; empty: the list is not kept.
    std::function<void(const std::string&)> store;
    // The rows changed: the window draws them again.
    std::function<void()> changed;
    // A row finished at `path`.
    std::function<void(const std::string& path)> finished;
    // The "_N" of a name already taken; by default 1..1000 from a clock-seeded generator.
    std::function<int()> drawNumber;
  };

  ListRunner(Services services, DownloadList list = {});
  ~ListRunner();
  ListRunner(const ListRunner&) = delete;
  ListRunner& operator=(const ListRunner&) = delete;

  const DownloadList& list() const { return list_; }

  // Adds a row and starts it when there is room; its id, 0 when refused.
  int Add(const std::string& link, const std::string& folder, const std::string& name);
  void Pause(int id);
  void Continue(int id);
  // The row goes; a running one is stopped, its files stay.
  void Remove(int id);
  void SetAtOnce(int atOnce);
  // Hands a finished row's file, or the folder a row writes into, to the
  // desktop; false when it is not there (any more).
  bool OpenFile(int id);
  bool OpenFolder(int id);

  // The download run by the window's own controls, which counts toward the
  // number at once; `key` is its EntryKey.
  void FrontStarted(const std::string& key);
  void FrontEnded();

  // Starts the waiting rows there is room for (those a kept list brought
  // back start so).
  void StartWhatMay();
  // Reads done bytes and speed of the running rows.
  void Tick();
  // Done and total bytes of the running rows whose size is known.
  std::pair<std::int64_t, std::int64_t> RunningBytes() const;
  bool Running() const { return !running_.empty(); }

  // Stops every running row without changing its state, so that the kept
  // list continues it next time; nothing is started after this.
  void Shutdown();

 private:
  struct Relay;
  struct Task {
    std::unique_ptr<EnginePort> engine;
    std::shared_ptr<Relay> relay;
    std::deque<std::int64_t> speeds;
    // Stopped by pause or removal; its end is no failure.
    bool stopping = false;
    bool sizeKnown = false;
  };

  bool Start(ListEntry& entry);
  void Stop(int id);
  void SizeKnown(int id, const std::string& path, std::int64_t size);
  void Ended(int id, std::int64_t size, int complete);
  // Moves the finished file to its chosen name; the path it is at.
  std::string NameFinished(const ListEntry& entry);
  void Changed();

  Services s_;
  DownloadList list_;
  std::map<int, Task> running_;
  std::optional<std::string> front_;
  bool shutDown_ = false;
};

}  // namespace zorvane::app
