// The reply of check_update.
#include <gtest/gtest.h>

#include "gridlune/core/records/update.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {
namespace {

TEST(UpdateMetadataForm, WritesTheManifestEntryAsParsed) {
  auto raw = parse_value(R"({"version":"1.0.2","platforms":{"windows-x86_64":)"
                         R"({"url":"https://u/x.zip","signature":"s"}},"notes":"x","n":1e-6})");
  // The entry is dereferenced on the next line, so a failed parse has to end the test here.
  ASSERT_TRUE(raw.has_value());
  // The body holds a real line feed, which comes out as the two characters \n in the JSON text.
  UpdateMetadata m{7, "1.0.1", "1.0.2", "2026-12-01T10:00:00Z", "修复若干问题\n- faster", *raw};
  // The entry's object keys come out in byte order.
  EXPECT_EQ(m.to_json(),
            R"({"rid":7,"currentVersion":"1.0.1","version":"1.0.2","date":"2026-12-01T10:00:00Z",)"
            R"("body":"修复若干问题\n- faster","rawJson":{"n":1e-6,"notes":"x","platforms":)"
            R"({"windows-x86_64":{"signature":"s","url":"https://u/x.zip"}},"version":"1.0.2"}})");
  // A default record still writes all of its keys: absent date and body become null, and so does
  // an empty raw value.
  EXPECT_EQ(UpdateMetadata{}.to_json(),
            R"({"rid":0,"currentVersion":"","version":"","date":null,"body":null,"rawJson":null})");
}

} // namespace
} // namespace gridlune::records
