// libTVFCLib.so loaded through dlopen in a process whose settings folder
// holds a settings file, some of whose values are out of bounds.
#include <gtest/gtest.h>

#include <string>

#include "tests/fclib/fclib_client.h"

namespace {

TEST(FclibProfileLoad, LoadsWithSettingsFile) {
  const std::string dir = fclib_test::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::string months;
  for (int i = 0; i < 14; ++i) months += std::string(30, static_cast<char>('a' + i)) + ",";
  fclib_test::WriteFile(dir + "/rizivivi.INI",
                        "[FCLIB]\nMonth=" + months + "\nDateError=0\nSumSize=20\nAvgSize=-1\n"
                        "MinSize=2000000000\nMaxSize=\n");
  setenv("TVFCLIB_WINDIR", dir.c_str(), 1);  // before the library loads
  fclib_test::FclibClient lib;
  ASSERT_TRUE(lib.Load()) << lib.error;
  EXPECT_EQ(lib.NumType(), 5);
  EXPECT_EQ(lib.NumSize(), 28);
  EXPECT_EQ(lib.FCLMODE(), 0);
  for (int fcl_mode : {0, 1}) {
    lib.FCLSETMODE(fcl_mode);
    for (int mode : {1, 1, 0, 2, 2}) EXPECT_EQ(lib.FCLINIT(nullptr, &mode), 1);
  }
  int allocate = 1;
  lib.FCLINIT(nullptr, &allocate);  // left allocated: released with the process
  NUMBER n;
  lib.NumFromStr(&n, "2.5");
  char out[NUM_TEXT_SIZE];
  EXPECT_STREQ(lib.NumToStr(&n, out, 0, 2), "2.50");
  fclib_test::RemoveDir(dir);
}

}  // namespace
