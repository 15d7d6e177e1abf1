/*
 * Keeps an object's members sorted by key, so that insertion and lookup share one binary search,
 * and words a value's kind for messages about unexpected input.
 */
#include "gridlune/records/value.hpp"

#include <algorithm>

#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {

void Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  // The search stops at the first key not less than `key`, which may be the end or a greater key,
  // so both tests are needed. A duplicate key overwrites the earlier value.
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  // Inserting at `it` keeps the order find() relies on: "b" goes between "a" and "c".
  members_.emplace(it, std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it != members_.end() && it->first == key)
    return &it->second;
  return nullptr;
}

std::string unexpected_phrase(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
  case K::Null:
    return "null";
  case K::Bool:
    return v.as_bool() ? "boolean `true`" : "boolean `false`";
  case K::Unsigned:
    return integer_phrase(v.as_unsigned());
  case K::Negative:
    return integer_phrase(v.as_negative());
  case K::Float:
    return float_phrase(v.as_float());
  case K::String:
    return string_phrase(v.as_string());
  case K::Array:
    return "sequence";
  case K::Object:
    return "map";
  }
  return "null";
}

} // namespace gridlune::records
