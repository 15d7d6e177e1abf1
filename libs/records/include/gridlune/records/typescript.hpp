#pragma once
// The TypeScript declarations of records, made from their descriptions, so that the interface's
// types follow the JSON forms the program writes.
//
//   records::TypeScript ts;
//   ts.enumeration<LapFlag>("LapFlag");      // export type LapFlag = "OUT_LAP" | ...;
//   ts.interface<TelemetryLapInfo>();        // export interface TelemetryLapInfo { ... }
//   std::string text = ts.take();
//
// Member types: bool is boolean; every number kind is number (a list of numbers that may hold
// points that are not finite, written as null, says so with .numbers_may_be_null() and becomes
// (number | null)[]); texts and paths are string; Value is unknown; a byte string is number[];
// std::vector<T> is T[]; std::optional<T> is T | null, or an optional key `key?: T` when the
// member is left out when absent. An enumeration or a record declared before is named; any
// other is written in place (its texts as a union, its members as an object type).

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

class TypeScript {
public:
  // export type NAME = "A" | "B" | ...;
  template <TextEnum E> void enumeration(std::string_view name) {
    out_ += "export type " + std::string(name) + " = " + enum_union<E>() + ";\n";
    names_[typeid(E)] = std::string(name);
  }

  // export interface NAME { key: type; ... } under the record's own name. `declared` replaces
  // the written form of the members it names by the interface's own declaration of them
  // ("user: UserModel", "body?: string | null"); naming a key the record lacks is an error.
  template <Described T>
  std::expected<void, std::string>
  interface(std::initializer_list<std::string_view> declared = {}) {
    auto list = members<T>(declared);
    if (!list)
      return std::unexpected(std::move(list.error()));
    const std::string name(detail::kDesc<T>.name);
    out_ += "export interface " + name + " {\n";
    for (const auto& m : *list)
      out_ += "  " + m + ";\n";
    out_ += "}\n";
    names_[typeid(T)] = name;
    return {};
  }

  // The members of a record as the interface declares them ("key: type", "key?: type"), in
  // order; `declared` as for interface().
  template <Described T>
  std::expected<std::vector<std::string>, std::string>
  members(std::initializer_list<std::string_view> declared = {}) const {
    std::vector<std::string> list;
    std::size_t used = 0;
    detail::for_each_field(detail::kDesc<T>, [&](const auto& f, std::size_t) {
      std::string m = member<T>(f);
      for (const auto d : declared) {
        if (declared_key(d) == f.key) {
          m = std::string(d);
          ++used;
        }
      }
      list.push_back(std::move(m));
      return true;
    });
    if (used != declared.size())
      return std::unexpected("record " + std::string(detail::kDesc<T>.name) +
                             " lacks a member declared for it");
    return list;
  }

  // The members of a record as an object type written in place: { key: type; ... }.
  template <Described T> std::string object() const {
    const auto list = members<T>();
    std::string s;
    for (const auto& m : *list)
      s += (s.empty() ? "{ " : "; ") + m;
    return s.empty() ? "{}" : s + " }";
  }

  // The type of a member of type M.
  template <class M> std::string type(bool numbers_may_be_null = false) const {
    if constexpr (std::same_as<M, bool>)
      return "boolean";
    else if constexpr (std::integral<M>)
      return "number";
    else if constexpr (std::same_as<M, double>)
      return numbers_may_be_null ? "number | null" : "number";
    else if constexpr (std::same_as<M, std::string> || std::same_as<M, std::filesystem::path>)
      return "string";
    else if constexpr (std::same_as<M, Value>)
      return "unknown";
    else if constexpr (TextEnum<M>)
      return named<M>().value_or(enum_union<M>());
    else if constexpr (Described<M>)
      return named<M>().value_or(object<M>());
    else if constexpr (detail::IsOptional<M>::value)
      return type<typename M::value_type>(numbers_may_be_null) + " | null";
    else if constexpr (IsVector<M>::value) {
      std::string element = type<typename M::value_type>(numbers_may_be_null);
      if (element.find(' ') != std::string::npos && element.front() != '{')
        element = "(" + element + ")";
      return element + "[]";
    } else
      static_assert(sizeof(M) == 0, "no TypeScript form for this member kind");
  }

  // Text written as it is (comments, declarations of the interface's own).
  void text(std::string_view s) { out_ += s; }

  std::string take() { return std::move(out_); }

private:
  template <class V> struct IsVector : std::false_type {};
  template <class V> struct IsVector<std::vector<V>> : std::true_type {};

  static std::string_view declared_key(std::string_view member) {
    return member.substr(0, member.find_first_of("?:"));
  }

  template <class T> std::optional<std::string> named() const {
    const auto it = names_.find(typeid(T));
    if (it == names_.end())
      return std::nullopt;
    return it->second;
  }

  template <TextEnum E> static std::string enum_union() {
    std::string s;
    for (const auto t : EnumTexts<E>::texts)
      s += (s.empty() ? "\"" : " | \"") + std::string(t) + "\"";
    return s;
  }

  template <class T, class F> std::string member(const F& f) const {
    using M = typename F::member_type;
    if constexpr (detail::IsOptional<M>::value) {
      if (f.omit_absent)
        return std::string(f.key) + "?: " + type<typename M::value_type>(f.null_numbers);
    }
    return std::string(f.key) + ": " + type<M>(f.null_numbers);
  }

  std::map<std::type_index, std::string> names_;
  std::string out_;
};

} // namespace gridlune::records
