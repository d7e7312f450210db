// What the tests of the upload's Google branches share: the Google client
// fixture, a task registry on its clock, local files to send, and a look at
// the task's log.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/scan_local.hpp"
#include "core/task/task.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {

class UploadFixture : public GoogleClientFixture {
 protected:
  UploadFixture() : jobs_(1, clock) {}

  std::shared_ptr<Task> task(std::uint64_t threads) { return new_task(jobs_, "up", "t", "dest", threads, false); }
  // A file below the test's folder, listed as the upload list would.
  LocalFile local(const std::string& rel, const std::string& content) {
    return LocalFile{dir_.write("src/" + rel, content), rel, content.size(), 0};
  }
  // Sets what upload_items sets before a branch runs.
  static void count_in(Task& t, const std::vector<LocalFile>& items) {
    std::uint64_t total = 0;
    for (const auto& f : items) total += f.size;
    t.total = total;
    t.files = items.size();
  }
  // Lines of the task's log that hold `part`.
  static std::size_t log_lines(const Task& t, std::string_view part) {
    std::size_t n = 0;
    for (const auto& l : task_log(t)) n += l.find(part) != std::string::npos;
    return n;
  }

  TaskList jobs_;
  TempDir dir_;
};

}  // namespace brimvale::test
