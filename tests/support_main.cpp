// gtest main shared by every test binary: keeps proxies out of loopback tests.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Fake servers listen on loopback; a proxy from the environment must never see them.
  ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
