/*
 * Converts parsed values into booleans, doubles, strings, paths and enum choices, and moves paths
 * to and from JSON text. Each conversion checks the value's kind first; on a mismatch it returns
 * false and leaves a message in err that names both what was found and what was expected. A path
 * can also fail on the way out, which is recorded in the writer instead of being returned.
 */
#include "gridlune/records/codec.hpp"

#include <cmath>

#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::records {
namespace detail {

std::string length_phrase(std::string_view name, std::size_t members) {
  return "struct " + std::string(name) + " with " + std::to_string(members) +
         (members == 1 ? " element" : " elements");
}

std::string invalid_type_message(const Value& found, std::string_view expected) {
  return "invalid type: " + unexpected_phrase(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(const Value& found, std::string_view expected) {
  return "invalid value: " + unexpected_phrase(found) + ", expected " + std::string(expected);
}

// A choice is either a bare string or an object with one member whose value is null. With the
// variants A and B, both "B" and {"B":null} give index 1.
bool enum_from_value(const Value& j, std::size_t& index, std::span<const std::string_view> variants,
                     std::string& err) {
  const std::string* name = nullptr;
  const Value* payload = nullptr;
  if (j.is_string()) {
    name = &j.as_string();
  } else if (j.is_object()) {
    const Object& o = j.as_object();
    if (o.size() != 1) {
      err = "invalid value: map, expected map with a single key";
      return false;
    }
    // The pointers look into `j`, so neither the name nor the payload is copied.
    name = &o.begin()->first;
    payload = &o.begin()->second;
  } else {
    err = invalid_type_message(j, "string or map");
    return false;
  }
  bool found = false;
  for (std::size_t i = 0; i < variants.size() && !found; ++i) {
    if (variants[i] == *name) {
      index = i;
      found = true;
    }
  }
  if (!found) {
    err = "unknown variant `" + *name + "`, expected " + variant_list_phrase(variants);
    return false;
  }
  // A bare string has no payload and passes. This test runs after `index` is set, so on a false
  // result the caller must not use `index`.
  if (payload && !payload->is_null()) {
    err = invalid_type_message(*payload, "unit");
    return false;
  }
  return true;
}

} // namespace detail

bool Codec<bool>::from_value(const Value& j, bool& v, std::string& err) {
  if (j.kind() != Value::Kind::Bool) {
    err = detail::invalid_type_message(j, "a boolean");
    return false;
  }
  v = j.as_bool();
  return true;
}

bool Codec<double>::from_value(const Value& j, double& v, std::string& err) {
  switch (j.kind()) {
  case Value::Kind::Unsigned:
    // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992.
    v = static_cast<double>(j.as_unsigned());
    return true;
  case Value::Kind::Negative:
    v = static_cast<double>(j.as_negative());
    return true;
  case Value::Kind::Float:
    v = j.as_float();
    return true;
  // Our writers put null where a float was not finite; it reads back as NaN.
  case Value::Kind::Null:
    v = std::nan("");
    return true;
  default:
    err = detail::invalid_type_message(j, "f64");
    return false;
  }
}

bool Codec<std::string>::from_value(const Value& j, std::string& v, std::string& err) {
  if (!j.is_string()) {
    err = detail::invalid_type_message(j, "a string");
    return false;
  }
  v = j.as_string();
  return true;
}

namespace {
constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

} // namespace

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
  const auto text = platform::path_to_exact_text(v);
  if (!text) {
    w.fail(std::string(kPathNotUtf8));
    // A value must still follow a key that is already written, so null takes the place of the
    // path; the recorded failure is what tells the caller to drop the text.
    w.null();
    return;
  }
  w.string(*text);
}

bool Codec<std::filesystem::path>::read(TextReader& r, std::filesystem::path& v) {
  std::string_view s;
  // The view may lie in the reader's scratch buffer, which a later string can overwrite, so the
  // path is built from it at once.
  if (!r.read_string_view(s, "path string"))
    return false;
  v = platform::path_from_text(s);
  return true;
}

bool Codec<std::filesystem::path>::from_value(const Value& j, std::filesystem::path& v,
                                              std::string& err) {
  // Null is refused here, while the double codec takes it as NaN.
  if (!j.is_string()) {
    err = detail::invalid_type_message(j, "path string");
    return false;
  }
  v = platform::path_from_text(j.as_string());
  return true;
}

} // namespace gridlune::records
