/*
 * Gives each history test its own empty directory under the system temporary directory, named by
 * process id and test name, and captures the run log in a vector while the test runs. SetUp
 * installs the capturing sink and keeps the one it replaced. TearDown puts that sink back and
 * deletes the directory after giving the owner full rights again, so a test that left it read-only
 * still cleans up. Log and ClearLog lock the same mutex as the sink. The inline helpers build
 * times, tasks and runs with fixed defaults.
 */
#pragma once

// A history in a fresh temporary directory, with the run log captured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "checkin/history.h"
#include "foundation/run_log.h"

namespace tavirel::checkin::testing {

inline HistoryTime At(int64_t seconds) {
  return HistoryTime(std::chrono::seconds(seconds));
}

// A local time, so that calendar days do not depend on the machine's zone.
inline HistoryTime LocalTime(int year, int month, int day, int hour = 7, int minute = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // With -1, mktime works out daylight saving for the date itself, so 07:00 stays 07:00 local time
  // all year.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

inline TaskRecord Task(std::string service, std::string task, OutcomeClass outcome,
                       std::string text = "", std::optional<int64_t> reward = std::nullopt) {
  // The display name is the service id followed by a fixed suffix; the query tests expect exactly
  // this name.
  return {service, service + "名", std::move(task), outcome, std::move(text), reward};
}

inline RunRecord MakeRun(HistoryTime started, std::vector<TaskRecord> tasks,
                         std::vector<std::string> log_lines = {}) {
  // Every run lasts twenty seconds, is triggered by the schedule and is marked completed unless a
  // test changes it.
  return {started,
          started + std::chrono::seconds(20),
          RunTrigger::kSchedule,
          true,
          std::move(tasks),
          std::move(log_lines)};
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-history-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = HistoryPath(dir_);
    previous_sink_ = foundation::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    foundation::SetLogSink(previous_sink_);
    std::error_code error;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(dir_, error);
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard lock(log_mutex_);
    log_.clear();
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;

 private:
  foundation::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace tavirel::checkin::testing
