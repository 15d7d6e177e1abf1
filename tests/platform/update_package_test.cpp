// Update packages: minisign signatures and the install over a copy of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "gridlune/platform/base64.hpp"
#include "gridlune/platform/child_process.hpp"
#include "gridlune/platform/minisign.hpp"
#include "gridlune/platform/self_update.hpp"
#include "gridlune/testkit/release_signing.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

using testkit::bytes_of;

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison in
// the caller.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Minisign, AcceptsEveryFormOfKeyAndSignature) {
  const auto key = testkit::make_test_signing_key();
  const auto data = bytes_of("the new program");
  // Drops the first line of the key text and keeps what follows it, so the key must also parse
  // without its comment line.
  const std::string key_line = key.public_key_text().substr(key.public_key_text().find('\n') + 1);
  for (const std::string& key_text : {key.public_key_text(), key.public_key_setting(), key_line}) {
    auto parsed = parse_minisign_public_key(key_text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->key, key.public_key);
    EXPECT_EQ(parsed->key_id, key.key_id);
    struct Form {
      bool wrapped, legacy;
    };
    // Each form of the key is tried with three forms of signature; wrapped and legacy together is
    // not among them.
    for (const Form f : {Form{true, false}, Form{false, false}, Form{false, true}}) {
      auto ok = verify_minisign(*parsed, data, key.sign(data, f.wrapped, f.legacy));
      EXPECT_TRUE(ok) << f.wrapped << f.legacy << ": " << ok.error();
    }
  }
}

TEST(Minisign, RefusesEverythingElse) {
  const auto key = testkit::make_test_signing_key();
  const auto other = testkit::make_test_signing_key();
  const auto data = bytes_of("the new program");
  const auto pk = parse_minisign_public_key(key.public_key_text()).value();
  // Signed unwrapped so that the comment lines can be searched and edited as plain text below.
  const std::string good = key.sign(data, false);

  std::string altered_comment = good;
  // The replacement has the same length and leaves the layout intact, so the signature still
  // parses and the check of the trusted comment is what fails.
  altered_comment.replace(altered_comment.find("timestamp:"), 10, "timestamp;");
  auto flipped = data;
  flipped[3] ^= 1;
  const auto truncated = std::vector<std::uint8_t>(data.begin(), data.end() - 1);

  // Each case changes either the data or the signature and names the exact message, which also
  // shows at which check the verification stopped.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"one bit of the data", flipped, good, "the signature does not match the data"},
      {"truncated data", truncated, good, "the signature does not match the data"},
      {"altered trusted comment", data, altered_comment,
       "the signature's trusted comment was altered"},
      {"another key", data, other.sign(data), "the signature was made with another key"},
      {"empty", data, "", "the signature is not in the minisign format"},
      {"garbage", data, "not a signature", "the signature is not in the minisign format"},
      {"two lines", data, good.substr(0, good.find("trusted comment")),
       "the signature is not in the minisign format"},
  };
  for (const Case& c : cases) {
    auto r = verify_minisign(pk, c.data, c.signature);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The other key's own id does not make its signature acceptable under this key's id.
  auto forged = other;
  // The copy keeps the other key's signing secret and takes only this key's id. That gets it past
  // the comparison of ids, so the error is the mismatch with the data and not "another key".
  forged.key_id = key.key_id;
  EXPECT_EQ(verify_minisign(pk, data, forged.sign(data)).error(),
            "the signature does not match the data");

  // An empty text, a text too short for a key, and a comment line followed by something that does
  // not decode.
  for (const char* bad : {"", "RWQ", "untrusted comment: x\nnot base64\n"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

TEST(UpdatePackage, TheExecutableIsTakenFromTheArchive) {
  // The program sits in a subfolder between two other files, so it has to be found by its last
  // path component and not by its position.
  const auto archive = testkit::make_tar_gz(
      {{"README", "notes"}, {"bin/gridlune-pc", "new program"}, {"LICENSE", "text"}});
  EXPECT_EQ(file_from_tar_gz(archive, "gridlune-pc", 1 << 20).value(), bytes_of("new program"));
  // One file: whatever its name.
  const auto single = testkit::make_tar_gz({{"gridlune-pc-1.0.2", "only"}});
  EXPECT_EQ(file_from_tar_gz(single, "gridlune-pc", 1 << 20).value(), bytes_of("only"));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    std::uint64_t limit;
  };
  auto cut = archive;
  // Half of the compressed stream is gone, so the archive begins validly but cannot be read to its
  // end.
  cut.resize(cut.size() / 2);
  const Case refused[] = {
      {"no such file among several", testkit::make_tar_gz({{"a", "1"}, {"b", "2"}}), 1 << 20},
      {"truncated", cut, 1 << 20},
      {"not gzip", bytes_of("plain text, no archive"), 1 << 20},
      {"past the limit", testkit::make_tar_gz({{"gridlune-pc", std::string(4096, 'x')}}), 2048},
  };
  // The last case holds 4096 bytes of content against a limit of 2048; without the limit the same
  // archive would be accepted, since it has the right name and a single file.
  for (const Case& c : refused)
    EXPECT_FALSE(file_from_tar_gz(c.archive, "gridlune-pc", c.limit)) << c.name;
}

TEST(UpdatePackage, InstallReplacesTheProgramAndKeepsItsMode) {
  testkit::TempDir dir("gridlune-install");
  const auto exe = dir / "gridlune-pc";
  std::ofstream(exe, std::ios::binary) << "old program";
  // 0750 has execute bits that a newly created file does not get by itself, so finding it after
  // the install shows that the mode was carried over.
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);

  // A package without the program leaves it untouched.
  EXPECT_FALSE(install_update_package(testkit::make_tar_gz({{"a", "1"}, {"b", "2"}}), exe, {}));
  EXPECT_FALSE(install_update_package(bytes_of("garbage"), exe, {}));
  // Both refusals must come before the program file is touched; a half-done install would show
  // here as changed or empty content.
  EXPECT_EQ(read_text(exe), "old program");

  auto done =
      install_update_package(testkit::make_tar_gz({{"gridlune-pc", "new program"}}), exe, {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, UpdateInstalled::RestartToUse);
  EXPECT_EQ(read_text(exe), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and sticky
  // bits. The count after it expects the program as the folder's sole entry, so a leftover
  // temporary or backup file would make it 2.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UpdatePackage, CurrentExecutable) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error();
  // This is the name of the running test program, so renaming its build target means changing this
  // text too.
  EXPECT_EQ(exe->filename(), "platform_update_test");
}

TEST(UpdatePackage, RestartRunsTheProgramAgainWithNothingOfTheOldRunOpen) {
  testkit::TempDir dir("gridlune-restart");
  const auto out = dir / "second-run";
  // GRIDLUNE_RESTART_PROBE is a macro naming the program to start. It receives the path of the
  // output file as its argument, and the test judges it by its exit code and by what that file
  // holds afterwards.
  auto child = ChildProcess::start(GRIDLUNE_RESTART_PROBE, {out.string()});
  ASSERT_TRUE(child) << child.error();
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(read_text(out), "closed");
}

} // namespace
} // namespace gridlune::platform
