#include "core/eip712_types.h"

#include <algorithm>
#include <utility>

namespace core {

namespace {

constexpr std::size_t kSearchLimit = 64;  // a search stops adding names once it holds more than this

// Answers "does the search from B find C". The search walks the fields depth first with a bounded
// visited list and answers true as soon as it is called with the sought name; until then the order of
// its calls does not depend on that name. So the search from B finds C exactly when C is among the names
// that the search from B, run to its end, is called with: one walk per start type answers every question
// about it. That is what keeps a legal ring of 256 types with 256 fields each from costing minutes.
class CycleSearch {
 public:
  explicit CycleSearch(TypedTypes& types) : types_(types), called_from_(types.size()) {}

  bool finds(int from, int sought) {
    std::vector<bool>& called = called_from_[static_cast<std::size_t>(from)];
    if (called.empty()) {
      called.assign(types_.size(), false);
      std::vector<bool> visited(types_.size(), false);
      std::size_t visited_count = 0;
      walk(from, visited, visited_count, called);
    }
    return called[static_cast<std::size_t>(sought)];
  }

 private:
  void walk(int start, std::vector<bool>& visited, std::size_t& visited_count, std::vector<bool>& called) {
    const auto id = static_cast<std::size_t>(start);
    called[id] = true;
    if (visited[id] || visited_count > kSearchLimit) return;
    visited[id] = true;
    ++visited_count;
    const auto fields = types_.fields(start);
    if (!fields) return;  // a type that cannot be read leads nowhere
    for (const TypedTypes::Field& field : **fields) {
      if (field.base >= 0) walk(field.base, visited, visited_count, called);
    }
  }

  TypedTypes& types_;
  std::vector<std::vector<bool>> called_from_;  // empty until the walk from that type has run
};

}  // namespace

bool is_type_text(std::string_view type) {
  std::size_t pos = type.find_first_of("[]");
  if (pos == std::string_view::npos) return true;
  if (pos == 0 || type[pos] != '[') return false;
  while (pos < type.size()) {
    if (type[pos] != '[') return false;
    ++pos;
    while (pos < type.size() && type[pos] >= '0' && type[pos] <= '9') ++pos;
    if (pos == type.size() || type[pos] != ']') return false;
    ++pos;
  }
  return true;
}

std::string_view type_base(std::string_view type) { return type.substr(0, type.find('[')); }

std::optional<std::string> array_element_type(std::string_view type) {
  const std::size_t open = type.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  std::string element(type.substr(0, open));
  if (const std::size_t close = type.find(']', open); close != std::string_view::npos) {
    element += type.substr(close + 1);
  }
  return element;
}

TypedTypes::TypedTypes(const JsonValue& types, std::string_view extra_name, std::unique_ptr<JsonValue> extra)
    : extra_(std::move(extra)) {
  if (const auto* members = types.as_object()) {
    for (const JsonMember& member : *members) entries_.push_back(Entry{member.name, &member.value, {}});
  }
  if (extra_) entries_.push_back(Entry{extra_name, extra_.get(), {}});
  // Stable, then the last of equal names kept.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::vector<Entry> unique;
  unique.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].name == entries_[i].name) continue;
    unique.push_back(std::move(entries_[i]));
  }
  entries_ = std::move(unique);
}

int TypedTypes::id_of(std::string_view name) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return -1;
  return static_cast<int>(it - entries_.begin());
}

Result<const std::vector<TypedTypes::Field>*> TypedTypes::fields(int id) {
  Entry& entry = entries_[static_cast<std::size_t>(id)];
  if (!entry.fields) entry.fields = read(entry);
  if (!entry.fields->has_value()) return std::unexpected(entry.fields->error());
  return &**entry.fields;
}

Result<std::vector<TypedTypes::Field>> TypedTypes::read(const Entry& entry) const {
  const auto* items = entry.value->as_array();
  if (items == nullptr) return fail(ErrorKind::Input, fill("unknown type {}", {entry.name}));
  std::vector<Field> result;
  result.reserve(items->size());
  for (const JsonValue& item : *items) {
    const JsonValue* name = item.find("name");
    if (name == nullptr || !name->is_string()) return fail(ErrorKind::Input, "field without a name");
    const JsonValue* type = item.find("type");
    if (type == nullptr || !type->is_string()) return fail(ErrorKind::Input, "field without a type");
    result.push_back(Field{*name->as_string(), *type->as_string(), id_of(type_base(*type->as_string()))});
  }
  return result;
}

std::optional<TypeCycle> find_type_cycle(TypedTypes& types, int primary) {
  CycleSearch search(types);
  std::vector<int> work{primary};
  std::vector<bool> done(types.size(), false);
  while (!work.empty()) {
    const int current = work.back();
    work.pop_back();
    if (done[static_cast<std::size_t>(current)]) continue;
    done[static_cast<std::size_t>(current)] = true;
    const auto fields = types.fields(current);
    if (!fields) continue;  // excluded by the precondition
    for (const TypedTypes::Field& field : **fields) {
      if (field.base < 0) continue;
      if (search.finds(field.base, current)) return TypeCycle{types.name(current), types.name(field.base)};
      work.push_back(field.base);
    }
  }
  return std::nullopt;
}

}  // namespace core
