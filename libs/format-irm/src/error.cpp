/*
 * Turns an IrmError into one line of text: the kind picks the wording, and text, a and b are read
 * only for the kinds whose message shows them.
 */
#include "format_irm/error.hpp"

namespace gridlune::format_irm {

std::string IrmError::to_string() const {
  switch (kind) {
  case Kind::Io:
    return "io: " + text;
  case Kind::BadMagic:
    return "not an IRME file (bad magic)";
  case Kind::UnsupportedVersion:
    return "unsupported format version " + std::to_string(a);
  case Kind::Truncated:
    return "truncated data";
  case Kind::InvalidHeader:
    return "invalid header: " + text;
  case Kind::MergeEmptyInput:
    return "merge: empty input list";
  case Kind::MergeOutputOverlapsInput:
    return "merge: output path overlaps input: " + text;
  case Kind::MergeTickRateMismatch:
    return "merge: tick_rate mismatch in " + text + ": " + std::to_string(a) + " vs " +
           std::to_string(b);
  case Kind::MergeVarHeadersMismatch:
    return "merge: var_headers mismatch in " + text;
  // With a = 5 and b = 9 the message ends in "5 after 9".
  case Kind::MergeSeqRegression:
    return "merge: frame seq regression in " + text + ": " + std::to_string(a) + " after " +
           std::to_string(b);
  }
  // Reached only when kind holds a value that no case names.
  return "io: " + text;
}

} // namespace gridlune::format_irm
