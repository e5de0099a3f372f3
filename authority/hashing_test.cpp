#include "authority/hashing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hex.h"
#include "platform/process.h"
#include "testing/temp_folder.h"

namespace authority {
namespace {

std::string hex_digits(const core::Hash32& hash) { return core::hex_encode(hash).substr(2); }

TEST(Blake3Test, EmptyInput) {
  EXPECT_EQ(hex_digits(blake3({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The b3sum tool hashes the same inputs; lengths around the 64-byte block and 1024-byte chunk edges,
// and one long enough for the SIMD paths, which hash several chunks at once.
TEST(Blake3Test, MatchesB3sum) {
  const corvan_testing::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  for (const std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::string path = (dir / ("input" + std::to_string(size))).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                static_cast<std::streamsize>(input.size()));

    const std::vector<std::string> args = {"--no-names", path};
    const auto b3sum = platform::run_program("b3sum", args);
    ASSERT_TRUE(b3sum.has_value()) << "b3sum is needed: " << b3sum.error().message;
    ASSERT_TRUE(b3sum->succeeded()) << b3sum->err;
    EXPECT_EQ(hex_digits(blake3(input)) + "\n", b3sum->out);
  }
}

}  // namespace
}  // namespace authority
