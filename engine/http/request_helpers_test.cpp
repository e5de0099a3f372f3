/*
 * Checks the request helpers against fixed inputs: which JSON bodies yield a required string, how
 * bad quantities and addresses become an empty optional, and the exact text of the shared errors.
 * Each body case is parsed, asked for "password", and compared either with the expected text or
 * with the whole Error value.
 */
#include "engine/http/request_helpers.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

TEST(RequiredTextTest, TakesOnlyAStringMemberOfAnObject) {
  struct Case {
    std::string body;
    std::optional<std::string> text;
  };
  // Name matching is case-sensitive. A body that is not an object, such as an array or a bare
  // string, gives the missing error just as an absent member does.
  const Case cases[] = {
      {R"({"password": "p"})", "p"},
      {R"({"password": ""})", ""},
      {R"({"password": 1, "other": "p"})", std::nullopt},
      {R"({"password": null})", std::nullopt},
      {R"({"Password": "p"})", std::nullopt},
      {R"(["password", "p"])", std::nullopt},
      {R"("p")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto text = engine::required_text(core::parse_json(c.body).value(), "password");
    if (c.text) {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), (core::Error{core::ErrorKind::Input, "missing password", std::nullopt, 0, 0}));
    }
  }
}

TEST(OptionalValueTest, WhatDoesNotReadIsNoneWithoutAnError) {
  // A website's quantities are hex with or without "0x": "1000" is 4096, not a thousand.
  EXPECT_EQ(engine::optional_quantity("0x3e8"), core::from_u64(1000));
  EXPECT_EQ(engine::optional_quantity("1000"), core::from_u64(4096));
  EXPECT_EQ(engine::optional_quantity("0xzz"), std::nullopt);
  EXPECT_EQ(engine::optional_quantity(""), std::nullopt);
  // A 1 followed by 64 zero hex digits is 2^256, one past the largest 256-bit value.
  EXPECT_EQ(engine::optional_quantity("0x1" + std::string(64, '0')), std::nullopt) << "over 256 bits";

  const auto address = engine::optional_address("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(core::checksum_text(*address), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // This is the same address with only its last letter's case flipped, so mixed case must match
  // the checksum exactly.
  EXPECT_EQ(engine::optional_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD"), std::nullopt) << "bad checksum";
  EXPECT_EQ(engine::optional_address("0x5aaeb6"), std::nullopt);
}

TEST(SharedRefusalsTest, AreTheirFixedTexts) {
  EXPECT_EQ(core::error_text(engine::engine_busy(platform::Poisoned{})), "refused: engine busy");
  EXPECT_EQ(core::error_text(engine::missing_id()), "missing id");
  EXPECT_EQ(core::error_text(engine::missing_signed()), "missing signed");
}

}  // namespace
