#include "platform/process/guarded_main.h"

#include <cstdio>
#include <exception>
#include <new>

namespace platform::process {

int GuardedMain(const char* program, int failedStatus, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unexpected failure\n", program);
  }
  std::fflush(stderr);
  return failedStatus;
}

}  // namespace platform::process
