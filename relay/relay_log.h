// SPDX-License-Identifier: MIT
// The relay's own log: the kept events appended, each with one write, and the file rotated by
// renaming (reads.log -> reads.log.1 -> ...), never copied or truncated, so the wall program
// follows it as it follows auditd's own rotation. Nothing here waits on a reader and nothing
// is synced per event: auditd feeds every plugin from one thread, and a slow plugin makes it
// lose events for everyone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

class RelayLog {
 public:
  // The size a file may reach before it is rotated, and the rotated files kept.
  static constexpr std::uint64_t kDefaultMaxBytes = 2u << 20;
  static constexpr int kGenerations = 3;

  RelayLog(std::string path, mode_t mode, std::uint64_t maxBytes = kDefaultMaxBytes)
      : path_(std::move(path)), mode_(mode), maxBytes_(maxBytes) {}
  ~RelayLog();
  RelayLog(const RelayLog&) = delete;
  RelayLog& operator=(const RelayLog&) = delete;

  // Opens the log for appending, creating it with the relay's mode; a file still empty gets
  // the relay's start record. A log that cannot be opened is said once, and tried again at
  // the next event.
  bool Open();
  // Closes and opens the log again: auditd's reload (SIGHUP), or an administrator who moved it.
  void Reopen();
  // Appends one event's text, whole or not at all (a write that takes only part of it is
  // completed, or cut off again); the file is rotated first when it would pass its bound. An
  // event that cannot be written is counted as lost, and the journal hears of the outage at its
  // start and at its end, with the count.
  void Write(std::string_view text);
  // Reads lost since the relay started (the start record a new file begins with is none).
  std::uint64_t LostEvents() const { return lostTotal_; }

  const std::string& Path() const { return path_; }

 private:
  void Rotate();
  // Writes the text whole or not at all; 0, or the error that stopped it.
  int Append(std::string_view text);
  void Lost();

  std::string path_;
  mode_t mode_;
  std::uint64_t maxBytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool saidOpen_ = false;
  bool saidRotate_ = false;  // a rotation failed and the journal was told
  bool partialLine_ = false;  // a part of an event that could not be cut off ends the file
  std::uint64_t lost_ = 0;    // events lost in the outage going on
  std::uint64_t lostTotal_ = 0;
};

// The record each file of the relay's log begins with: the relay's own start.
std::string StartRecord();

// One line for whoever runs the relay: on standard error, prefixed "glimmerpane-relay: ", and
// to syslog (the journal) under the relay's name.
void Say(const std::string& message);

}  // namespace relay
