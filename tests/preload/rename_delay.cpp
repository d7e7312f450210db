// A library preloaded into brimvale-headless by tests: it holds the rename that
// gives a staged copy its final name (a source named ".brimvale-…" going to
// any other name), so that a test can kill the program inside the moment
// that a replacement takes. Nothing of the program is changed for it.
//
//   BRIMVALE_TEST_RENAME_MARK      a file created when a rename is held
//   BRIMVALE_TEST_RENAME_DELAY_MS  how long it is held (default 0: not at all)
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

const char* base_name(const char* p) {
  const char* slash = std::strrchr(p, '/');
  return slash ? slash + 1 : p;
}

bool staged(const char* name) { return std::strncmp(base_name(name), ".brimvale-", 10) == 0; }

void hold(const char* from, const char* to) {
  if (!staged(from) || staged(to)) return;
  const char* ms = std::getenv("BRIMVALE_TEST_RENAME_DELAY_MS");
  if (ms == nullptr || std::atoi(ms) <= 0) return;
  if (const char* mark = std::getenv("BRIMVALE_TEST_RENAME_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  hold(from, to);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
  hold(from, to);
  return next<int (*)(int, const char*, int, const char*)>("renameat")(a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
  hold(from, to);
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(a, from, b, to, flags);
}

}  // extern "C"
