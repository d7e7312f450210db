// The program entry. Until the window exists it starts and exits cleanly.
#include <cstdio>

int main() {
  std::puts("Brimvale: the window is not built yet; nothing to show.");
  return 0;
}
