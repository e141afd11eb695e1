// Runs tools/audio_check.py over a raw PCM file from a GoogleTest test and returns its JSON
// report (a failed run or unreadable output is reported as a test failure). The test target
// defines AUDIO_CHECK_TOOL as the script's path.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

inline nlohmann::json runAudioCheck(const std::string &file, const std::string &args) {
  const std::string cmd = std::string(AUDIO_CHECK_TOOL) + " " + file + " " + args;
  FILE *pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) {
    EXPECT_EQ(pclose(pipe), 0) << cmd;
  }
  nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << cmd << "\n" << text;
  return report;
}

// The median frequency and peak level (dBFS) of a report's windows, a window without a peak
// counting as -200 dB: one window of a gap on a loaded machine does not decide a check.
inline std::pair<double, double> medianTone(const nlohmann::json &report) {
  std::vector<double> freqs, levels;
  if (report.is_object() && report.contains("windows"))
    for (const auto &w : report["windows"]) {
      freqs.push_back(w["freq"].get<double>());
      levels.push_back(w["peaks"].empty() ? -200.0 : w["peaks"][0][1].get<double>());
    }
  if (freqs.empty()) return {0.0, -200.0};
  std::sort(freqs.begin(), freqs.end());
  std::sort(levels.begin(), levels.end());
  return {freqs[freqs.size() / 2], levels[levels.size() / 2]};
}
