#include "platform/secure_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/checking_allocator.h"

namespace platform {
namespace {

TEST(SecureBufferTest, GrowsAndKeepsContents) {
  SecureBuffer buffer;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    buffer.push_back(static_cast<char>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  buffer.append(std::string_view("tail"));
  expected += "tail";
  EXPECT_EQ(buffer.view(), expected);
  buffer.resize(3);
  EXPECT_EQ(buffer.view(), "abc");
  buffer.resize(5);
  EXPECT_EQ(buffer.view(), std::string_view("abc\0\0", 5));
}

TEST(SecureBufferTest, MoveLeavesSourceEmptyAndClearWipes) {
  SecureBuffer a(std::string_view("secret words"));
  SecureBuffer b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  EXPECT_EQ(b.view(), "secret words");
  const std::uint8_t* storage = b.data();
  b.clear();
  EXPECT_TRUE(b.empty());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(storage[i], 0);
}

TEST(SecureBufferTest, AppendingItselfWhileGrowing) {
  SecureBuffer buffer(std::string_view("0123456789"));
  for (int i = 0; i < 4; ++i) buffer.append(buffer.bytes());  // each append outgrows the storage it reads
  std::string expected = "0123456789";
  for (int i = 0; i < 4; ++i) expected += expected;
  EXPECT_EQ(buffer.view(), expected);
}

// A string that held a secret: every byte of its storage is zero afterwards, a short string's inline
// buffer too, and the storage stays its own.
TEST(WipeStringTest, ZeroesTheWholeStorageAndEmptiesIt) {
  for (const std::string_view secret : {std::string_view("pass1234"), std::string_view("a much longer pass phrase")}) {
    SCOPED_TRACE(secret);
    std::string text(secret);
    text.reserve(64);
    text.resize(secret.size() / 2);  // bytes past the end are storage all the same
    const char* storage = text.data();
    const std::size_t capacity = text.capacity();
    wipe_string(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), storage);
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(std::string_view(storage, capacity), std::string(capacity, '\0'));
  }
  std::string short_text = "pw";
  const char* inline_buffer = short_text.data();
  wipe_string(short_text);
  EXPECT_EQ(std::string_view(inline_buffer, short_text.capacity()), std::string(short_text.capacity(), '\0'));
}

TEST(SecureBufferTest, EqualityComparesContents) {
  EXPECT_EQ(SecureBuffer(std::string_view("abc")), SecureBuffer(std::string_view("abc")));
  EXPECT_FALSE(SecureBuffer(std::string_view("abc")) == SecureBuffer(std::string_view("abd")));
  EXPECT_FALSE(SecureBuffer(std::string_view("abc")) == SecureBuffer(std::string_view("ab")));
}

// Growth, move-assignment over a full buffer, clear and destruction each give storage back: none of it
// may still hold a byte of the secret.
TEST(SecureBufferTest, EveryReleasedBlockIsZero) {
  corvan_testing::CheckingAllocator checker;
  {
    SecureBuffer grown;
    for (int i = 0; i < 300; ++i) grown.push_back('k');  // several reallocations
    SecureBuffer replaced(std::string_view("old secret"));
    replaced = std::move(grown);
    replaced.clear();
    replaced.append(std::string_view("again"));
    SecureBuffer copy = replaced.clone();
  }
  EXPECT_GT(checker.releases(), 3U);
  EXPECT_EQ(checker.releases(), checker.allocations());
  EXPECT_EQ(checker.dirty_releases(), 0U);
}

}  // namespace
}  // namespace platform
