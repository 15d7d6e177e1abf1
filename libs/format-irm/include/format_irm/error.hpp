#pragma once
// The IRM format's error, with its English display texts. This program only writes IRM; the
// reading and merging variants exist so that the texts are the same wherever the format is read.

#include <cstdint>
#include <string>

namespace gridlune::format_irm {

struct IrmError {
  enum class Kind {
    Io,                       // text: the system's text
    BadMagic,                 //
    UnsupportedVersion,       // a: the version
    Truncated,                //
    InvalidHeader,            // text: the reason
    MergeEmptyInput,          //
    MergeOutputOverlapsInput, // text: path
    MergeTickRateMismatch,    // text: path, a, b
    MergeVarHeadersMismatch,  // text: path
    MergeSeqRegression,       // text: path, a, b
  };

  Kind kind = Kind::Io;
  std::string text;
  std::uint64_t a = 0;
  std::uint64_t b = 0;

  static IrmError io(std::string system_text) { return {Kind::Io, std::move(system_text), 0, 0}; }
  static IrmError bad_magic() { return {Kind::BadMagic, {}, 0, 0}; }
  static IrmError unsupported_version(std::uint16_t v) {
    return {Kind::UnsupportedVersion, {}, v, 0};
  }
  static IrmError truncated() { return {Kind::Truncated, {}, 0, 0}; }
  static IrmError invalid_header(std::string reason) {
    return {Kind::InvalidHeader, std::move(reason), 0, 0};
  }

  // "io: {}", "not an IRME file (bad magic)", "unsupported format version {}", "truncated data",
  // "invalid header: {}", and the merge texts.
  std::string to_string() const;

  bool operator==(const IrmError&) const = default;
};

} // namespace gridlune::format_irm
