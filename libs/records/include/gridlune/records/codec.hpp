#pragma once
// Records and their JSON forms, described once.
//
// A record is a plain struct that lists its members in declaration order in a static
// json_record() function; that one description drives the compact and indented writers and
// both readers, in object and array form. Adding a record:
//
//   struct ConvertResult {
//     std::string ibt_path;
//     std::uint64_t frame_count = 0;
//     std::optional<std::string> note;  // optional: absent or null on reading
//
//     static constexpr auto json_record() {
//       return records::record<ConvertResult>(
//           "ConvertResult",                                   // "struct ConvertResult"
//           records::field("ibtPath", &ConvertResult::ibt_path),
//           records::field("frameCount", &ConvertResult::frame_count),
//           records::field("note", &ConvertResult::note).omit_when_absent());
//     }
//   };
//
//   records::to_json(r)            compact text, or the writer's error
//   records::to_json_indented(r)   the indented layout
//   records::from_json<T>(text)    the text reader (errors with " at line L column C")
//   records::from_value<T>(value)  the value reader (errors without position)
//   records::write(w, r)           r as a value inside a Writer; write_members(w, r) writes the
//                                  members alone into an object the caller opened (flattening)
//   records::read_arg<T>(payload, command, key)   see args.hpp
//
// Member kinds follow the C++ type: bool; std::uint8_t/uint32_t/uint64_t; std::int32_t/int64_t;
// double (written as null when not finite, and null reads back as NaN); std::string;
// std::filesystem::path ("path string"); an enumeration with an EnumTexts specialisation; a
// nested record; std::vector<T> (a list); std::optional<T> (optional: absent and null both mean
// absent; written as null unless .omit_when_absent()); Value (any JSON value, kept whole).
// A member that is not std::optional is required on reading.
//
// Enumerations are stored as their index in the text table:
//
//   enum class LapFlag : std::uint8_t { OutLap, OffTrack, PitIn, PitOut };
//   template <> struct records::EnumTexts<LapFlag> {
//     static constexpr std::array<std::string_view, 4> texts{"OUT_LAP", "OFF_TRACK", ...};
//   };
//
// A record whose array form may lack trailing values (they are then absent) says so with
// record<T>(...).allow_short_array().

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gridlune/records/error.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/value.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::records {

// ---------------------------------------------------------------------------------------------
// Description

template <class T, class M> struct Field {
  using member_type = M;
  std::string_view key;
  M T::*member;
  bool omit_absent = false;
  bool null_numbers = false;

  // An absent optional member is left out by the writers instead of written as null.
  constexpr Field omit_when_absent() const {
    Field f = *this;
    f.omit_absent = true;
    return f;
  }
  // The member's numbers are expected not to be finite at times (points a lap does not cover),
  // so that readers of its JSON form are told they may be null (see typescript.hpp). The writers
  // do not change: a number that is not finite is always written as null.
  constexpr Field numbers_may_be_null() const {
    Field f = *this;
    f.null_numbers = true;
    return f;
  }
};

template <class T, class M> constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}

template <class T, class... F> struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
  bool short_array = false;

  static constexpr std::size_t size = sizeof...(F);

  constexpr RecordDesc allow_short_array() const {
    RecordDesc d = *this;
    d.short_array = true;
    return d;
  }
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 members");
  return RecordDesc<T, F...>{name, std::tuple<F...>{fields...}};
}

template <class T>
concept Described = requires {
  T::json_record();
};

// Texts of an enumeration, in declaration order; the enumerators are 0, 1, 2, ...
template <class E> struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::texts;
};

template <class T> struct Codec;

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T> inline constexpr auto kDesc = T::json_record();

template <class T> std::string record_phrase() {
  return "struct " + std::string(kDesc<T>.name);
}

std::string length_phrase(std::string_view name, std::size_t members);
std::string invalid_type_message(const Value& found, std::string_view expected);
std::string invalid_value_message(const Value& found, std::string_view expected);
std::string text_invalid_value(std::string phrase, std::string_view expected);

// Calls fn(field, index) for every member, in order; stops when fn returns false.
template <class Desc, class Fn> constexpr bool for_each_field(const Desc& d, Fn&& fn) {
  return std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        return (fn(f, i++) && ...);
      },
      d.fields);
}

template <class T> constexpr std::size_t field_index(std::string_view key) {
  constexpr auto& d = kDesc<T>;
  std::size_t found = d.size;
  for_each_field(d, [&](const auto& f, std::size_t i) {
    if (f.key == key) {
      found = i;
      return false;
    }
    return true;
  });
  return found;
}

// Runs fn(field) for the member with the given index.
template <class Desc, class Fn> bool with_field(const Desc& d, std::size_t index, Fn&& fn) {
  bool result = true;
  for_each_field(d, [&](const auto& f, std::size_t i) {
    if (i != index)
      return true;
    result = fn(f);
    return false;
  });
  return result;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Member kinds. Each Codec<T> has:
//   write(Writer&, const T&)
//   read(TextReader&, T&) -> bool              (false: the reader holds the error)
//   from_value(const Value&, T&, std::string& error) -> bool

template <> struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(TextReader& r, bool& v) { return r.read_bool(v); }
  static bool from_value(const Value& j, bool& v, std::string& err);
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Codec<T> {
  static constexpr std::string_view expected() {
    if constexpr (std::same_as<T, std::uint8_t>)
      return "u8";
    else if constexpr (std::same_as<T, std::uint16_t>)
      return "u16";
    else if constexpr (std::same_as<T, std::uint32_t>)
      return "u32";
    else if constexpr (std::same_as<T, std::uint64_t>)
      return "u64";
    else if constexpr (std::same_as<T, std::int8_t>)
      return "i8";
    else if constexpr (std::same_as<T, std::int16_t>)
      return "i16";
    else if constexpr (std::same_as<T, std::int32_t>)
      return "i32";
    else
      return "i64";
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.number(static_cast<std::int64_t>(v));
    else
      w.number(static_cast<std::uint64_t>(v));
  }
  static bool read(TextReader& r, T& v) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      if (!r.read_signed(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                         expected()))
        return false;
      v = static_cast<T>(x);
    } else {
      std::uint64_t x = 0;
      if (!r.read_unsigned(x, std::numeric_limits<T>::max(), expected()))
        return false;
      v = static_cast<T>(x);
    }
    return true;
  }
  static bool from_value(const Value& j, T& v, std::string& err) {
    using K = Value::Kind;
    if (j.kind() == K::Unsigned) {
      if (j.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        v = static_cast<T>(j.as_unsigned());
        return true;
      }
      err = detail::invalid_value_message(j, expected());
      return false;
    }
    if (j.kind() == K::Negative) {
      if constexpr (std::is_signed_v<T>) {
        if (j.as_negative() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          v = static_cast<T>(j.as_negative());
          return true;
        }
      }
      err = detail::invalid_value_message(j, expected());
      return false;
    }
    err = detail::invalid_type_message(j, expected());
    return false;
  }
};

template <> struct Codec<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static bool read(TextReader& r, double& v) { return r.read_float(v); }
  static bool from_value(const Value& j, double& v, std::string& err);
};

template <> struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool read(TextReader& r, std::string& v) { return r.read_string(v, "a string"); }
  static bool from_value(const Value& j, std::string& v, std::string& err);
};

template <> struct Codec<std::filesystem::path> {
  static void write(Writer& w, const std::filesystem::path& v);
  static bool read(TextReader& r, std::filesystem::path& v);
  static bool from_value(const Value& j, std::filesystem::path& v, std::string& err);
};

template <> struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static bool read(TextReader& r, Value& v) { return r.read_value(v); }
  static bool from_value(const Value& j, Value& v, std::string&) {
    v = j;
    return true;
  }
};

namespace detail {
bool enum_from_value(const Value& j, std::size_t& index, std::span<const std::string_view> variants,
                     std::string& err);
}

template <TextEnum E> struct Codec<E> {
  static constexpr auto& texts = EnumTexts<E>::texts;
  static void write(Writer& w, E v) {
    const auto i = static_cast<std::size_t>(v);
    w.string(i < texts.size() ? texts[i] : std::string_view{});
  }
  static bool read(TextReader& r, E& v) {
    std::size_t i = 0;
    if (!r.read_variant(i, texts))
      return false;
    v = static_cast<E>(i);
    return true;
  }
  static bool from_value(const Value& j, E& v, std::string& err) {
    std::size_t i = 0;
    if (!detail::enum_from_value(j, i, texts, err))
      return false;
    v = static_cast<E>(i);
    return true;
  }
};

template <class T> struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static bool read(TextReader& r, std::optional<T>& v) {
    bool was_null = false;
    if (!r.read_null(was_null))
      return false;
    if (was_null) {
      v.reset();
      return true;
    }
    return Codec<T>::read(r, v.emplace());
  }
  static bool from_value(const Value& j, std::optional<T>& v, std::string& err) {
    if (j.is_null()) {
      v.reset();
      return true;
    }
    return Codec<T>::from_value(j, v.emplace(), err);
  }
};

template <class T> struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v)
      Codec<T>::write(w, e);
    w.end_array();
  }
  static bool read(TextReader& r, std::vector<T>& v) {
    const int c = r.peek();
    if (c != '[')
      return c < 0 ? r.fail_at_next("EOF while parsing a value") : r.invalid_type("a sequence");
    if (!r.enter())
      return false;
    v.clear();
    if (!r.elements([&] { return Codec<T>::read(r, v.emplace_back()); }))
      return false;
    r.leave();
    return r.end_array();
  }
  static bool from_value(const Value& j, std::vector<T>& v, std::string& err) {
    if (!j.is_array()) {
      err = detail::invalid_type_message(j, "a sequence");
      return false;
    }
    v.clear();
    v.reserve(j.as_array().size());
    for (const auto& e : j.as_array())
      if (!Codec<T>::from_value(e, v.emplace_back(), err))
        return false;
    return true;
  }
};

// A byte string is written as an array of numbers 0 to 255 (the fast path of a list of u8).
template <> struct Codec<std::vector<std::uint8_t>> {
  static void write(Writer& w, const std::vector<std::uint8_t>& v) { w.byte_array(v); }
  static bool read(TextReader& r, std::vector<std::uint8_t>& v) {
    v.clear();
    const int c = r.peek();
    if (c != '[')
      return c < 0 ? r.fail_at_next("EOF while parsing a value") : r.invalid_type("a sequence");
    if (!r.enter())
      return false;
    if (!r.elements([&] { return Codec<std::uint8_t>::read(r, v.emplace_back()); }))
      return false;
    r.leave();
    return r.end_array();
  }
  static bool from_value(const Value& j, std::vector<std::uint8_t>& v, std::string& err) {
    if (!j.is_array()) {
      err = detail::invalid_type_message(j, "a sequence");
      return false;
    }
    v.clear();
    for (const auto& e : j.as_array())
      if (!Codec<std::uint8_t>::from_value(e, v.emplace_back(), err))
        return false;
    return true;
  }
};

// Writes the members of a record into the innermost open object of `w` (no braces).
template <Described T> void write_members(Writer& w, const T& r) {
  detail::for_each_field(detail::kDesc<T>, [&](const auto& f, std::size_t) {
    const auto& m = r.*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (detail::IsOptional<M>::value) {
      if (f.omit_absent && !m)
        return true;
    }
    w.key(f.key);
    Codec<M>::write(w, m);
    return true;
  });
}

template <Described T> struct Codec<T> {
  static constexpr auto& desc = detail::kDesc<T>;

  static void write(Writer& w, const T& r) {
    w.begin_object();
    write_members(w, r);
    w.end_object();
  }

  static bool read(TextReader& r, T& out) {
    const int c = r.peek();
    if (c == '{')
      return read_object(r, out);
    if (c == '[')
      return read_array(r, out);
    if (c < 0)
      return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type(detail::record_phrase<T>());
  }

  static bool from_value(const Value& j, T& out, std::string& err) {
    if (j.is_object())
      return object_from_value(j.as_object(), out, err);
    if (j.is_array())
      return array_from_value(j.as_array(), out, err);
    err = detail::invalid_type_message(j, detail::record_phrase<T>());
    return false;
  }

private:
  template <class F> static constexpr bool required() {
    return !detail::IsOptional<typename std::remove_cvref_t<F>::member_type>::value;
  }

  static bool read_member(TextReader& r, T& out, std::size_t index) {
    return detail::with_field(desc, index, [&](const auto& f) {
      auto& m = out.*(f.member);
      return Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
    });
  }

  // The first required member not seen, as "missing field `k`"; empty when all are there.
  static std::string missing(const std::bitset<desc.size>& seen) {
    std::string msg;
    detail::for_each_field(desc, [&](const auto& f, std::size_t i) {
      if (required<decltype(f)>() && !seen[i]) {
        msg = "missing field `" + std::string(f.key) + "`";
        return false;
      }
      return true;
    });
    return msg;
  }

  static bool read_object(TextReader& r, T& out) {
    if (!r.enter())
      return false;
    std::bitset<desc.size> seen;
    const bool read = r.members([&](std::string_view key) {
      const std::size_t index = detail::field_index<T>(key);
      if (index == desc.size)
        return r.colon() && r.skip_value();
      if (seen[index])
        return r.fail_here("duplicate field `" + std::string(key) + "`");
      if (!r.colon() || !read_member(r, out, index))
        return false;
      seen[index] = true;
      return true;
    });
    if (!read)
      return false;
    r.leave();
    if (!r.end_object())
      return false;
    if (seen.all())
      return true;
    if (auto msg = missing(seen); !msg.empty())
      return r.fail_here(std::move(msg));
    return true;
  }

  static bool read_array(TextReader& r, T& out) {
    if (!r.enter())
      return false;
    bool first = true;
    for (std::size_t i = 0; i < desc.size; ++i) {
      const auto step = r.next_element(first);
      if (step == TextReader::Step::Fail)
        return false;
      if (step == TextReader::Step::End) {
        r.leave();
        if (!r.end_array())
          return false;
        if (desc.short_array)
          return true;
        return r.fail_here("invalid length " + std::to_string(i) + ", expected " +
                           detail::length_phrase(desc.name, desc.size));
      }
      if (!read_member(r, out, i))
        return false;
    }
    r.leave();
    return r.end_array();
  }

  static bool object_from_value(const Object& o, T& out, std::string& err) {
    std::bitset<desc.size> seen;
    for (const auto& [key, value] : o) {
      const std::size_t index = detail::field_index<T>(key);
      if (index == desc.size)
        continue;
      const bool ok = detail::with_field(desc, index, [&](const auto& f) {
        auto& m = out.*(f.member);
        return Codec<std::remove_cvref_t<decltype(m)>>::from_value(value, m, err);
      });
      if (!ok)
        return false;
      seen[index] = true;
    }
    err = missing(seen);
    return err.empty();
  }

  static bool array_from_value(const Array& a, T& out, std::string& err) {
    for (std::size_t i = 0; i < desc.size; ++i) {
      if (i >= a.size()) {
        if (desc.short_array)
          break;
        err = "invalid length " + std::to_string(i) + ", expected " +
              detail::length_phrase(desc.name, desc.size);
        return false;
      }
      const bool ok = detail::with_field(desc, i, [&](const auto& f) {
        auto& m = out.*(f.member);
        return Codec<std::remove_cvref_t<decltype(m)>>::from_value(a[i], m, err);
      });
      if (!ok)
        return false;
    }
    if (a.size() > desc.size) {
      err = "invalid length " + std::to_string(a.size()) + ", expected fewer elements in array";
      return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T> void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// The compact text of any value of a member kind (record, list, ...), or the writer's error.
template <class T> std::expected<std::string, std::string> to_json(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  if (w.failed())
    return std::unexpected(w.error());
  return w.take();
}

template <class T> std::expected<std::string, std::string> to_json_indented(const T& v) {
  Writer w(Layout::Indented);
  Codec<T>::write(w, v);
  if (w.failed())
    return std::unexpected(w.error());
  return w.take();
}

// Reads a whole text as a T (object or array form for a record); only whitespace may follow.
template <class T> std::expected<T, Error> read_json(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish())
    return std::unexpected(r.take_error());
  return out;
}

// As read_json, with the error as its text ("... at line L column C").
template <class T> std::expected<T, std::string> from_json(std::string_view text) {
  auto r = read_json<T>(text);
  if (!r)
    return std::unexpected(r.error().text());
  return std::move(*r);
}

template <class T> std::expected<T, std::string> from_value(const Value& v) {
  T out{};
  std::string err;
  if (!Codec<T>::from_value(v, out, err))
    return std::unexpected(std::move(err));
  return out;
}

// The member number of `key` in record T (0 for the first member), or the member count when
// the key names no member.
template <Described T> constexpr std::size_t field_id(std::string_view key) {
  return detail::field_index<T>(key);
}

// The texts of an enumeration value and the lookup of a text ("unknown variant" on failure).
template <TextEnum E> constexpr std::string_view enum_text(E v) {
  return EnumTexts<E>::texts[static_cast<std::size_t>(v)];
}

template <TextEnum E> std::expected<E, std::string> enum_from_name(std::string_view text) {
  const auto& t = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] == text)
      return static_cast<E>(i);
  return std::unexpected("unknown variant `" + std::string(text) + "`, expected " +
                         variant_list_phrase(t));
}

} // namespace gridlune::records
