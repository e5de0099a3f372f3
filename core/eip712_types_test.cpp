/*
 * Tests the type-text helpers, the member table with its fields read on demand, and
 * find_type_cycle. Tables are written out as JSON or built by many_types, whose names from
 * type_name sort in the order of their numbers below 1000, so there the id of Ti is i. The cycle
 * search is checked on hand-picked cases, against LiteralCycleSearch (a direct, string-based form
 * of the rule) on 300 seeded random tables, and for time on two tables of 256 types with 256
 * fields each.
 */
#include "core/eip712_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/test_json.h"

namespace core {
namespace {

using test::json;
using test::kPatience;

// T000, T001, ...
std::string type_name(std::size_t i) {
  // Pads to three digits: 7 gives "T007", 42 gives "T042", 255 gives "T255"; from 1000 on nothing
  // is added, so the fixed width, and with it byte order matching number order, holds only below
  // 1000.
  const std::string digits = std::to_string(i);
  return "T" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// A "types" object of `count` types T000... with `fields` fields each; field k of Ti has type field_type(i, k).
JsonValue many_types(std::size_t count, std::size_t fields,
                     const std::function<std::string(std::size_t, std::size_t)>& field_type) {
  // Each name type_name(i) is distinct, so each member is set once; the duplicate-name test uses
  // append instead.
  JsonValue types = JsonValue::object();
  for (std::size_t i = 0; i < count; ++i) {
    JsonValue list = JsonValue::array();
    // `fields` may be 0, which gives a type whose list is empty; the random test draws 0 to 3.
    for (std::size_t k = 0; k < fields; ++k) {
      JsonValue field = JsonValue::object();
      field.set("name", JsonValue::string("f" + std::to_string(k)));
      field.set("type", JsonValue::string(field_type(i, k)));
      list.push(std::move(field));
    }
    types.set(type_name(i), std::move(list));
  }
  return types;
}

// "type refers_to", or "" for no cycle.
std::string cycle_text(const JsonValue& types_json, std::string_view primary) {
  // The table borrows types_json, and the names in TypeCycle point into it, so they are copied
  // into the string before the table and JSON go; callers pass a primary that is in the table,
  // since id_of answers -1 otherwise.
  TypedTypes types(types_json);
  const auto cycle = find_type_cycle(types, types.id_of(primary));
  return cycle ? std::string(cycle->type) + " " + std::string(cycle->refers_to) : std::string();
}

TEST(TypedTypesTest, TypeTextParts) {
  struct Case {
    std::string_view type, base;
    std::optional<std::string> element;
  };
  // Traces: "uint256[2][]" keeps "uint256" before the first "[" and joins "[]" from after the
  // first "]"; "uint256[" has no "]", so the element is the text before "["; "ui[]nt8" joins "ui"
  // and "nt8"; "[]" gives empty texts.
  const Case cases[] = {
      {"uint256", "uint256", std::nullopt},
      {"uint256[]", "uint256", "uint256"},
      {"uint256[2][]", "uint256", "uint256[]"},
      {"Person[3]", "Person", "Person"},
      {"uint256[", "uint256", "uint256"},
      {"ui[]nt8", "ui", "uint8"},
      {"[]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(type_base(c.type), c.base);
    EXPECT_EQ(array_element_type(c.type), c.element);
  }
}

// A text with a bracket is a type when it is a name and bracket pairs, each empty or holding digits.
TEST(TypedTypesTest, TypeTextsWithBracketsAreANameAndPairs) {
  // Spaces pass ("x y", "a b[1]") because only the brackets are checked here, and leading zeros
  // ("P[007]") are digits like any other.
  for (const std::string_view type : {"uint256", "x y", "uint256[]", "uint256[2][]", "P[3]", "bytes32[][4]",
                                      "P[007]", "a b[1]"}) {
    EXPECT_TRUE(is_type_text(type)) << type;
  }
  // Each false case breaks one part: "[]" and "[1]" have an empty name, "P]" starts with "]",
  // "P[]x" has text after the last pair, "P[ ]" and "P[-1]" hold a non-digit, "P[1" never closes.
  for (const std::string_view type : {"P[]x", "[]Px", "[]", "[1]", "P]", "]P", "P[", "P[1", "P[]]", "P[[]]", "P[][",
                                      "P[ ]", "P[-1]", "P[+1]", "P[0x1]", "P[]x[]", "ui[]nt8", "P][]", "P]x y"}) {
    EXPECT_FALSE(is_type_text(type)) << type;
  }
}

TEST(TypedTypesTest, ResolvesNamesAndReadsFieldsOnDemand) {
  // Members stored out of order and one name twice, as a document reader may keep them.
  JsonValue types_json = JsonValue::object();
  types_json.append("B", json(R"([{"name": "a", "type": "A[]"}, {"name": "n", "type": "uint8"}])"));
  types_json.append("A", json(R"([{"name": "x"}])"));
  types_json.append("B", json(R"([{"name": "a", "type": "A[2]"}])"));
  types_json.append("C", json("5"));
  TypedTypes types(types_json);
  // Appended as B, A, B, C; the stable sort gives A, B, B, C with the two B in input order, and
  // keeping only the last of equal neighbours leaves A=0, B=1, C=2.
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types.name(0), "A");
  EXPECT_EQ(types.id_of("C"), 2);
  EXPECT_EQ(types.id_of("D"), -1);

  // The kept B has one field, "A[2]", whose base "A" resolves to id 0.
  const auto b = types.fields(types.id_of("B"));  // the last B
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ((*b)->size(), 1u);
  EXPECT_EQ((**b)[0].type, "A[2]");
  EXPECT_EQ((**b)[0].base, types.id_of("A"));

  // A's one field has a name but no type; it is read only now, so its fault did not stop the table
  // from being built nor B from being read.
  const auto a = types.fields(types.id_of("A"));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message, "field without a type");
  // C's value is 5, not an array, so reading it names the type in the message.
  const auto c = types.fields(types.id_of("C"));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "unknown type C");
}

TEST(TypedTypesTest, FindsCyclesReachableFromThePrimaryType) {
  struct Case {
    std::string types, primary, cycle;
  };
  // Traced: "Node" finds itself at once; "A" reaches "B", whose search finds "A", giving "A B"; in
  // the fourth the C–D ring is not reachable from A; in the fifth B is reached from A twice
  // (directly and through C's B[]), which is no cycle.
  const Case cases[] = {
      {R"({"Node": [{"name": "next", "type": "Node"}]})", "Node", "Node Node"},
      {R"({"Node": [{"name": "next", "type": "Node[]"}]})", "Node", "Node Node"},
      {R"({"A": [{"name": "b", "type": "B"}], "B": [{"name": "a", "type": "A"}]})", "A", "A B"},
      {R"({"A": [{"name": "x", "type": "uint8"}], "C": [{"name": "d", "type": "D"}],
           "D": [{"name": "c", "type": "C"}]})",
       "A", ""},
      {R"({"A": [{"name": "b", "type": "B"}, {"name": "c", "type": "C"}], "B": [{"name": "x", "type": "X"}],
           "C": [{"name": "b", "type": "B[]"}]})",
       "A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    EXPECT_EQ(cycle_text(json(c.types), c.primary), c.cycle);
  }
}

// The search as the rule states it: names in lists, a visited list that stops growing past 64 names.
class LiteralCycleSearch {
 public:
  // Keeps names as strings, looks each up in the JSON every time and starts a fresh visited list
  // per field, so it is slower but follows the header's rule step by step; it reads every field's
  // "type" and every reached member as an array, which many_types provides.
  explicit LiteralCycleSearch(const JsonValue& types) : types_(types) {}

  std::string find(const std::string& primary) {
    std::vector<std::string> work{primary}, done;
    while (!work.empty()) {
      const std::string current = work.back();
      work.pop_back();
      if (std::find(done.begin(), done.end(), current) != done.end()) continue;
      done.push_back(current);
      for (const JsonValue& field : *types_.find(current)->as_array()) {
        const std::string base(type_base(*field.find("type")->as_string()));
        if (types_.find(base) == nullptr) continue;
        std::vector<std::string> visited;
        if (reaches(base, current, visited)) return current + " " + base;
        work.push_back(base);
      }
    }
    return "";
  }

 private:
  bool reaches(const std::string& start, const std::string& sought, std::vector<std::string>& visited) {
    // Checked before the visited test, as CycleSearch marks a name called before its own visited
    // test, so a sought name is matched even when already visited.
    if (start == sought) return true;
    if (std::find(visited.begin(), visited.end(), start) != visited.end()) return false;
    // Adds a name only while the list holds 64 or fewer, so it grows to at most 65 names; a sought
    // name one step past that is still matched at the line above.
    if (visited.size() > 64) return false;
    visited.push_back(start);
    const JsonValue* fields = types_.find(start);
    // A missing member, a non-array or an empty field list leads nowhere, as in CycleSearch.
    if (fields == nullptr || !fields->is_array() || fields->as_array()->empty()) return false;
    for (const JsonValue& field : *fields->as_array()) {
      const std::string base(type_base(*field.find("type")->as_string()));
      if (types_.find(base) != nullptr && reaches(base, sought, visited)) return true;
    }
    return false;
  }

  const JsonValue& types_;
};

// The fast search must give the literal search's answer, the blind spots of its 65-name bound included
// (a cycle through more than 66 types is not found).
TEST(TypedTypesTest, CycleSearchAgreesWithTheLiteralSearch) {
  // A fixed seed builds the same 300 tables on every run, so a failure repeats.
  std::mt19937 random(712);
  std::size_t cycles = 0;
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    // count is 1 to 100 types, fields 0 to 3 per type, spread 1 to 6.
    const std::size_t count = 1 + random() % 100;
    const std::size_t fields = random() % 4;
    const std::size_t spread = 1 + random() % 6;
    // Mostly forward references, so that long chains and rings appear beside short cycles.
    const auto field_type = [&](std::size_t i, std::size_t) {
      // pick 0 gives a type with no member (no base); 1 any type; otherwise a type 1 to spread
      // ahead, wrapping past the end, so for count 10, i 8, spread 3 the target is T009, T000 or
      // T001; pick 2 also adds "[]" so array fields lead to their base.
      const std::size_t pick = random() % 10;
      if (pick == 0) return std::string("uint256");
      const std::size_t target = pick == 1 ? random() % count : (i + 1 + random() % spread) % count;
      return type_name(target) + (pick == 2 ? "[]" : "");
    };
    const JsonValue types = many_types(count, fields, field_type);
    const std::string primary = type_name(random() % count);
    SCOPED_TRACE(to_json(types) + " from " + primary);
    const std::string expected = LiteralCycleSearch(types).find(primary);
    EXPECT_EQ(cycle_text(types, primary), expected);
    if (!expected.empty()) ++cycles;
  }
  // Both answers must have been exercised.
  EXPECT_GT(cycles, std::size_t{rounds / 10});
  EXPECT_LT(cycles, std::size_t{rounds * 9 / 10});
}

TEST(TypedTypesTest, CycleSearchOverALegalRingOf256TypesIsFast) {
  struct Case {
    std::string why;
    std::function<std::string(std::size_t, std::size_t)> field_type;
  };
  // Both have no reported cycle: the first because its only ring, through 256 types, is longer
  // than a search can see, the second because every reference goes forward and T255 holds only
  // bool.
  const Case cases[] = {
      // The ring closes through 256 types, beyond what a search sees: legal.
      {"every field names the next type", [](std::size_t i, std::size_t) { return type_name((i + 1) % 256); }},
      // Each search walks 65 types of 256 fields.
      {"every field names a later type",
       [](std::size_t i, std::size_t k) {
         // Field k of Ti names T(i+1+k), capped at T255, so each search from a base meets up to 65
         // types of 256 fields before its bound stops it.
         return i == 255 ? std::string("bool") : type_name(std::min<std::size_t>(255, i + 1 + k));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const JsonValue types = many_types(256, 256, c.field_type);
    const test::CpuStopwatch watch;
    EXPECT_EQ(cycle_text(types, "T000"), "");
    EXPECT_LT(watch.elapsed(), kPatience);
  }
}

}  // namespace
}  // namespace core
