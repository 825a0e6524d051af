/*
 * Checks the reference-counting base. A new object starts with one reference held by its creator,
 * and AddRef and Release return the new count. The release that reaches zero destroys a heap
 * object, while an object on the stack keeps its creator's reference and is destroyed by its
 * scope. Counts stay exact when two threads race, the base types cannot be copied, and Exception
 * copies its message into a fixed buffer and truncates it there.
 */
#include "platform/base/ref_count_object.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/base/exception.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/thread.h"

namespace tessar {
namespace base {
namespace {

// Tracked records its destruction through the flag it was given, so a test can tell whether
// Release or a scope ended it; the flag must outlive the object.
struct Tracked : RefCountObject {
  explicit Tracked(bool* deleted) : deleted_(deleted) {}
  ~Tracked() override { *deleted_ = true; }
  bool* deleted_;
};

TEST(RefCountObjectTest, CreatorHoldsFirstReference) {
  bool deleted = false;
  Tracked* object = new Tracked(&deleted);
  EXPECT_EQ(1, object->GetRefCount());
  EXPECT_EQ(2, object->AddRef());
  EXPECT_EQ(3, object->AddRef());
  EXPECT_EQ(2, object->Release());
  EXPECT_EQ(1, object->Release());
  EXPECT_FALSE(deleted);
  // The third Release brings the count from 1 to 0 and deletes the object, so object is dangling
  // after this line and must not be touched again.
  EXPECT_EQ(0, object->Release());
  EXPECT_TRUE(deleted);
}

TEST(RefCountObjectTest, EmbeddedObjectKeepsItsReference) {
  bool deleted = false;
  {
    Tracked embedded(&deleted);
    // The pair returns the count to the creator's 1 without ever reaching zero, so Release never
    // tries to delete an object that lives on the stack.
    embedded.AddRef();
    embedded.Release();
    EXPECT_EQ(1, embedded.GetRefCount());
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);  // by its scope, not by Release
}

TEST(RefCountObjectTest, ConcurrentCountsStayExact) {
  struct Plain : RefCountObject {};
  Plain object;
  struct Hammer {
    static DWORD WINAPI Run(void* arg) {
      auto* o = static_cast<RefCountObject*>(arg);
      // Each pass leaves one net reference, so each thread adds 20000 and the two together add
      // 40000 to the creator's 1; any lost update shows as a smaller count.
      for (int i = 0; i < 20000; ++i) {
        o->AddRef();
        o->Release();
        o->AddRef();
      }
      return 0;
    }
  };
  HANDLE threads[2];
  for (HANDLE& h : threads) h = ::CreateThread(nullptr, 0, &Hammer::Run, &object, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(2, threads, TRUE, 20000));
  for (HANDLE h : threads) sys::ScopedHandle owned(h);  // closes it
  EXPECT_EQ(1 + 2 * 20000, object.GetRefCount());
}

TEST(NonCopyableObjectTest, CannotBeCopied) {
  EXPECT_FALSE(std::is_copy_constructible<NonCopyableObject>::value);
  EXPECT_FALSE(std::is_copy_assignable<RefCountObject>::value);
}

// Empty and null input both read back as an empty string, and copy construction and assignment
// both keep the whole text.
TEST(ExceptionTest, MessageIsCopiedWholeAndTruncated) {
  Exception empty;
  EXPECT_STREQ("", empty.Message());
  Exception fromNull(nullptr);
  EXPECT_STREQ("", fromNull.Message());

  Exception e("disk full");
  Exception copy(e);
  EXPECT_STREQ("disk full", copy.Message());
  Exception assigned;
  assigned = e;
  EXPECT_STREQ("disk full", assigned.Message());

  std::string longText(400, 'x');
  Exception truncated(longText.c_str());
  // The 400 characters are cut to kMessageSize - 1 so the buffer keeps its last byte for the
  // terminator; the check assumes kMessageSize is at most 400.
  EXPECT_EQ(std::string(Exception::kMessageSize - 1, 'x'), truncated.Message());
}

TEST(ExceptionTest, AbortHasEmptyMessageAndIsAnException) {
  sys::ThreadExceptionAbort abort;
  // Every byte of the message buffer must be zero, not only the first one.
  for (unsigned i = 0; i < Exception::kMessageSize; ++i) EXPECT_EQ(0, abort.Message()[i]);
  EXPECT_TRUE((std::is_base_of<Exception, sys::ThreadExceptionAbort>::value));
}

}  // namespace
}  // namespace base
}  // namespace tessar
