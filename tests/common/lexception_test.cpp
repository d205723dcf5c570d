/*
 * Checks how an LException builds its text and who frees it. Each Append adds an at sign and a
 * name to the message, so the text records the functions an error passed through. The flag given
 * at construction decides whether Delete frees the object.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/lexception.h"

namespace {

TEST(LException, MessageGrowsByAppendedNames) {
  LException e(0x80100000, "zero div error.", false);
  EXPECT_EQ(e.Append("LFCLib::NumDiv"), 0);
  EXPECT_EQ(e.Append("Caller"), 0);
  EXPECT_STREQ(e.GetMessage(), "zero div error.@LFCLib::NumDiv@Caller");
  EXPECT_EQ(e.GetCode(), static_cast<int>(0x80100000));
  e.SetCode(7);
  EXPECT_EQ(e.GetCode(), 7);
}

TEST(LException, EmptyAndNullMessages) {
  LException empty(1, "", false);
  EXPECT_EQ(empty.Append("f"), 0);
  EXPECT_STREQ(empty.GetMessage(), "@f");
  // A null message reads as an empty one, and appending null adds nothing, not even the separator.
  LException null(1, nullptr, false);
  EXPECT_STREQ(null.GetMessage(), "");
  EXPECT_EQ(null.Append(nullptr), 0);
  EXPECT_STREQ(null.GetMessage(), "");
  EXPECT_EQ(null.Append("g"), 0);
  EXPECT_STREQ(null.GetMessage(), "@g");
}

TEST(LException, BufferGrowsInSteps) {
  LException e(1, "eighteen bytes ok!", false);
  // 300 characters are far more than the first message needs, so the buffer has to grow and keep
  // the old text.
  const std::string name(300, 'n');
  EXPECT_EQ(e.Append(name.c_str()), 0);
  EXPECT_EQ(std::string(e.GetMessage()), "eighteen bytes ok!@" + name);
  // Appending its own buffer changes nothing.
  EXPECT_EQ(e.Append(e.GetMessage()), 0);
  EXPECT_EQ(std::string(e.GetMessage()).size(), 18u + 1 + 300);
  EXPECT_EQ(e.Reserve(0), 0);
}

TEST(LException, CauseTextFollowsTheMessage) {
  LException& wrapped = *new LException(static_cast<int>(0x9010FFFF), "Unknown Exception.", std::runtime_error("boom"));
  EXPECT_STREQ(wrapped.GetMessage(), "Unknown Exception.boom");
  wrapped.Delete();  // made to be deleted
  // A bare std::exception contributes a fixed text. This object is on the stack, so Delete must
  // not be called on it.
  LException plain(1, "Unknown Exception.", std::exception());
  EXPECT_STREQ(plain.GetMessage(), "Unknown Exception.Unknown exception");
}

TEST(LException, DeleteHonoursTheFlag) {
  LException kept(1, "kept", false);
  // Without the flag Delete leaves the object alone, so its message can still be read.
  kept.Delete();
  EXPECT_STREQ(kept.GetMessage(), "kept");
  LException* thrown = new LException(2, "thrown", true);
  thrown->Delete();  // freed: ASan reports a leak otherwise
}

}  // namespace
