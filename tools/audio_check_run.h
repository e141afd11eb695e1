// Runs tools/audio_check.py over a raw PCM file from a GoogleTest test and returns its JSON
// report (a failed run or unreadable output is reported as a test failure). The test target
// defines AUDIO_CHECK_TOOL as the script's path.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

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
