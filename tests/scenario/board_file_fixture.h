// What the board file tests share: a directory of its own for the files a test writes, loading a
// file that must be accepted, and checking one that must be refused with its line and key and
// nothing of it applied.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"

namespace scenario {

class BoardFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("board-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  emu::Board Load(const std::string& path) {
    emu::Board board;
    emu::BoardFileError error;
    EXPECT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
    return board;
  }
  std::filesystem::path dir_;
};

// A file that must be refused: where, which key, and a part of the message (line 0: any line).
struct RefusedFile {
  const char* what;
  const char* text;
  int line;
  const char* key;
  const char* message;
};

// Loads `path` over the audit board: refused as the row says, and the board handed in untouched
// (its name, its setup steps, and whatever `same` checks besides).
inline void ExpectRefused(const std::string& path, const RefusedFile& row,
                          const std::function<void(emu::Board&)>& same = {}) {
  SCOPED_TRACE(row.what);
  emu::Board board = emu::AuditBoard();
  const size_t setupSteps = board.setup.size();
  emu::BoardFileError error;
  EXPECT_FALSE(emu::LoadBoardFile(path, &board, &error));
  EXPECT_EQ(error.file, path);
  if (row.line != 0) EXPECT_EQ(error.line, row.line) << error.Text();
  EXPECT_EQ(error.key, row.key) << error.Text();
  EXPECT_NE(error.message.find(row.message), std::string::npos) << error.Text();
  EXPECT_EQ(board.name, "audit");
  EXPECT_EQ(board.setup.size(), setupSteps);
  if (same) same(board);
}

}  // namespace scenario
