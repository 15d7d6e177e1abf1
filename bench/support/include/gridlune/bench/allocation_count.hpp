// Heap allocations of the benchmark process, for "allocations per frame" counters. A benchmark
// that calls allocation_count() links the replaced global operator new and delete with it; the
// others keep the library's own.
#pragma once

namespace gridlune::bench {

// Every operator new (plain and array) since the process started.
long long allocation_count();

} // namespace gridlune::bench
