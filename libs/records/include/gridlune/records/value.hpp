#pragma once
// A parsed JSON value: the invoke payload of a command, a free-form member, the input of the
// value reader.
//
// Numbers keep the kind they were parsed as: a non-negative integer, a negative integer or a
// float. An object keeps each key once, its members sorted by the byte order of the keys (a key
// given twice in a text keeps its last value), so the value reader meets them in that order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gridlune::records {

class Value;

// The members of an object, sorted by key bytes, each key once.
class Object {
public:
  using Member = std::pair<std::string, Value>;

  // Inserts or replaces the member `key`.
  void set(std::string key, Value value);
  // The value under `key`, or nullptr.
  const Value* find(std::string_view key) const;

  // Defined below, where Value is complete: a compiler may instantiate the vector's members here.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;

  // Defined below, where Value is complete (the members' comparison needs it).
  friend bool operator==(const Object&, const Object&);

private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

class Value {
public:
  // A scoped enumerator cannot hide the type `Array`, but GCC's -Wshadow says it does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
#pragma GCC diagnostic pop

  Value() noexcept = default; // null
  Value(std::nullptr_t) noexcept {}
  static Value boolean(bool b) {
    return Value(Storage(std::in_place_index<1>, b));
  }
  static Value number(std::uint64_t u) {
    return Value(Storage(std::in_place_index<2>, u));
  }
  // A non-negative integer is stored as unsigned, as the text reader would.
  static Value number(std::int64_t i) {
    return i >= 0 ? number(static_cast<std::uint64_t>(i))
                  : Value(Storage(std::in_place_index<3>, i));
  }
  static Value number(double f) {
    return Value(Storage(std::in_place_index<4>, f));
  }
  static Value string(std::string s) {
    return Value(Storage(std::in_place_index<5>, std::move(s)));
  }
  Value(Array a) : v_(std::in_place_index<6>, std::move(a)) {}
  Value(Object o) : v_(std::in_place_index<7>, std::move(o)) {}

  Kind kind() const noexcept {
    return static_cast<Kind>(v_.index());
  }
  bool is_null() const noexcept {
    return kind() == Kind::Null;
  }
  bool is_string() const noexcept {
    return kind() == Kind::String;
  }
  bool is_array() const noexcept {
    return kind() == Kind::Array;
  }
  bool is_object() const noexcept {
    return kind() == Kind::Object;
  }

  // Accessors; each requires the matching kind.
  bool as_bool() const {
    return std::get<1>(v_);
  }
  std::uint64_t as_unsigned() const {
    return std::get<2>(v_);
  }
  std::int64_t as_negative() const {
    return std::get<3>(v_);
  }
  double as_float() const {
    return std::get<4>(v_);
  }
  const std::string& as_string() const {
    return std::get<5>(v_);
  }
  const Array& as_array() const {
    return std::get<6>(v_);
  }
  Array& as_array() {
    return std::get<6>(v_);
  }
  const Object& as_object() const {
    return std::get<7>(v_);
  }
  Object& as_object() {
    return std::get<7>(v_);
  }

  // Member lookup on an object; nullptr for a missing key or a value of another kind.
  const Value* find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
  }

  friend bool operator==(const Value&, const Value&) = default;

private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;
  explicit Value(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

inline bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}
inline std::size_t Object::size() const noexcept {
  return members_.size();
}
inline bool Object::empty() const noexcept {
  return members_.empty();
}
inline std::vector<Object::Member>::const_iterator Object::begin() const noexcept {
  return members_.begin();
}
inline std::vector<Object::Member>::const_iterator Object::end() const noexcept {
  return members_.end();
}

// The phrase that names a value in "invalid type: {}, expected {}" and "invalid value: {}, ...".
std::string unexpected_phrase(const Value& v);

} // namespace gridlune::records
