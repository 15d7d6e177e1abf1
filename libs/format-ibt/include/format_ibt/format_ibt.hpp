#pragma once
// Everything of the IBT reader in one include.

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/session_info.hpp"
#include "format_ibt/stream_reader.hpp"
#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
