// stretch-ibt REAL OUT [FRAMES [LAP_FRAMES]]: writes a long recording made of a short real one
// (one hour at 60 Hz with 90 s laps by default), for measuring the heavy jobs by hand.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gridlune/testkit/stretched_recording.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: stretch-ibt REAL OUT [FRAMES [LAP_FRAMES]]\n");
    return 2;
  }
  gridlune::testkit::StretchOptions options;
  if (argc > 3)
    options.frames = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4)
    options.lap_frames = std::strtoull(argv[4], nullptr, 10);
  const std::string error = gridlune::testkit::write_stretched_recording(argv[1], argv[2], options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
