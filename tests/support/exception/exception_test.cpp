/*
 * Checks how exception messages and handler names gather in one text per thread, the trail. Within
 * a StackContextInit scope, constructing an Exception with a message adds that message to the
 * trail and Append adds "@" and a name; what then reads the whole trail, and GetStackTrace the
 * part behind the message. Without a trail, what falls back on the message the object itself
 * holds. The trail outlives single exceptions, so each test body runs on a fresh thread to start
 * from an empty one.
 */
#include "support/exception/exception.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/exception/trail_probe.h"

namespace {

using qor::zo::Exception;
using qor::zo::StackContextInit;
using tvtest::CurrentTrail;
using tvtest::kDefaultCode;
using tvtest::OnFreshThread;

constexpr int kCode = static_cast<int>(0x80005001u);

TEST(ExceptionTrail, GrowsByOneNamePerHandler) {
  OnFreshThread([] {
    StackContextInit scope;
    try {
      try {
        throw Exception(kCode, "msg");
      } catch (const Exception& e) {
        e.Append("a");
        // A bare throw passes on the same object, so the message is not recorded a second time and
        // only "@b" is added further out.
        throw;
      }
    } catch (const Exception& e) {
      e.Append("b");
      EXPECT_STREQ(e.what(), "msg@a@b");
      EXPECT_STREQ(e.GetStackTrace(), "@a@b");
      EXPECT_EQ(e.GetErrorCode(), kCode);
    }
  });
}

TEST(ExceptionTrail, ConstructorsSetCodeAndRecordMessage) {
  OnFreshThread([] {
    StackContextInit scope;
    // A default exception leaves the trail empty, which is why "abc" below still stands at its
    // start.
    const Exception plain;
    EXPECT_EQ(plain.GetErrorCode(), kDefaultCode);
    EXPECT_STREQ(plain.what(), "");
    EXPECT_STREQ(plain.GetStackTrace(), "");

    const Exception message_only("abc");
    EXPECT_EQ(message_only.GetErrorCode(), kDefaultCode);
    message_only.Append("f");
    EXPECT_STREQ(message_only.what(), "abc@f");
    EXPECT_STREQ(message_only.GetStackTrace(), "@f");
  });
}

TEST(ExceptionTrail, LaterExceptionAppendsBehindEarlierText) {
  OnFreshThread([] {
    StackContextInit scope;
    const Exception first(1, "first");
    first.Append("f");
    const Exception second(2, "second");
    EXPECT_STREQ(second.what(), "first@fsecond");
    EXPECT_STREQ(first.what(), "first@fsecond");  // the trail, not the object
  });
}

TEST(ExceptionTrail, NullTextsCountAsEmpty) {
  OnFreshThread([] {
    StackContextInit scope;
    const Exception e(kCode, nullptr);
    e.Append(nullptr);
    EXPECT_STREQ(e.what(), "@");
    EXPECT_STREQ(e.GetStackTrace(), "@");
  });
}

// The trail holds at most 4095 bytes; each piece ("@", then the name) is kept
// only when it fits whole.
TEST(ExceptionTrail, PiecesThatDoNotFitAreDropped) {
  // One row: the length of the message, the names appended in order, and what should remain in the
  // trail.
  struct Case {
    std::size_t message_length;
    std::vector<const char*> names;
    bool message_kept;
    std::string tail;  // what follows the message in the trail
  };
  const std::vector<Case> cases = {
      {4095, {}, true, ""},
      {4095, {"f"}, true, ""},
      {4093, {"f"}, true, "@f"},
      {4094, {"name"}, true, "@"},  // lone "@" kept, the name dropped
      {4094, {"name", "g"}, true, "@"},
      {4000, {"a", "bcd", "e"}, true, "@a@bcd@e"},
      {4096, {}, false, ""},
      {5000, {}, false, ""},
      {4096, {"f"}, false, "@f"},
  };
  for (const Case& c : cases) {
    OnFreshThread([&c] {
      // Set inside the body because gtest keeps scoped traces per thread; one set outside would
      // not show in failures from this thread.
      SCOPED_TRACE(testing::Message() << "message length " << c.message_length << ", "
                                      << c.names.size() << " names");
      StackContextInit scope;
      const std::string message(c.message_length, 'x');
      const Exception e(kCode, message.c_str());
      for (const char* name : c.names) e.Append(name);
      const std::string expected = (c.message_kept ? message : std::string()) + c.tail;
      EXPECT_EQ(std::string(e.what()), expected);
      // When the message was dropped, GetStackTrace is expected to be empty even if a later name
      // made it into the trail, as in the last row.
      EXPECT_EQ(std::string(e.GetStackTrace()), c.message_kept ? c.tail : std::string());
    });
  }
}

TEST(ExceptionTrail, OutsideAnyScopeWhatReportsTheMessage) {
  OnFreshThread([] {
    const Exception e(kCode, "boom");
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_STREQ(e.GetStackTrace(), "");
    e.Append("f");  // no trail to grow
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_STREQ(e.GetStackTrace(), "");
    EXPECT_EQ(e.GetErrorCode(), kCode);
    EXPECT_STREQ(Exception().what(), "");
  });
}

TEST(ExceptionCopy, CopyAndAssignmentCarryMessageCodeAndLength) {
  OnFreshThread([] {
    // Created on the heap so that it can be destroyed before the copies are read.
    const Exception* source = new Exception(kCode, "abc");
    const Exception copy(*source);
    Exception assigned(2, "a longer message");
    assigned = *source;
    delete source;  // the copies own their texts
    EXPECT_STREQ(copy.what(), "abc");
    EXPECT_EQ(copy.GetErrorCode(), kCode);
    EXPECT_STREQ(assigned.what(), "abc");
    EXPECT_EQ(assigned.GetErrorCode(), kCode);

    Exception& self = assigned;
    // Self-assignment has to keep the text; releasing the old text before copying would lose it.
    assigned = self;
    EXPECT_STREQ(assigned.what(), "abc");
    EXPECT_EQ(assigned.GetErrorCode(), kCode);
  });
}

TEST(ExceptionCopy, CopyAndAssignmentLeaveTheTrailAlone) {
  OnFreshThread([] {
    StackContextInit scope;
    const Exception original(kCode, "abc");
    const Exception copy(original);
    Exception assigned;
    assigned = original;
    // Still one "abc": neither the copy nor the assignment recorded the message again.
    EXPECT_EQ(CurrentTrail(), "abc");
    copy.Append("f");
    EXPECT_STREQ(copy.GetStackTrace(), "@f");  // the message length came along
    // assigned was built with an empty message, so it must have taken over the length 3; with its
    // old length 0 this would read "abc@f".
    EXPECT_STREQ(assigned.GetStackTrace(), "@f");
    EXPECT_STREQ(assigned.what(), "abc@f");
  });
}

}  // namespace
