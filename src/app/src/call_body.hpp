#pragma once
// The members of one command call in a request body, shared by the single invoke and the batch.

#include <functional>
#include <string>
#include <string_view>

#include "gridlune/records/text_reader.hpp"

namespace gridlune::app {

// Reads the members of a call object, the reader just inside its "{", up to and including its
// "}": "cmd" (text) and "args" (an object or null, kept as its text; "{}" when absent or null),
// each at most once. `other(key)` reads any further member it knows, after the colon, and
// refuses the rest. False when anything is malformed or "cmd" is missing.
bool read_call_members(records::TextReader& r, std::string_view body, std::string& cmd,
                       std::string& args, const std::function<bool(std::string_view)>& other);

} // namespace gridlune::app
