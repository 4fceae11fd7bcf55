// What escapes a program's main is one line and the program's status for
// it, never an abort.
#include "platform/process/guarded_main.h"

#include <gtest/gtest.h>

#include <ios>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

TEST(GuardedMain, WhatEscapesIsOneLineAndTheStatus) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a normal end", [] { return 3; }, 3, ""},
      {"a library's failure",
       []() -> int {
         throw std::ios_base::failure("basic_filebuf::underflow error reading the file",
                                      std::error_code(EISDIR, std::generic_category()));
       },
       70, "prog: basic_filebuf::underflow error reading the file: Is a directory\n"},
      {"no memory left", []() -> int { throw std::bad_alloc(); }, 70, "prog: out of memory\n"},
      {"not an exception at all", []() -> int { throw 42; }, 70, "prog: an unexpected failure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const int status = platform::process::GuardedMain("prog", 70, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
