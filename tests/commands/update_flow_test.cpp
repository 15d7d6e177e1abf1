// The update flow against the fake hub: the manifest check, the offered update held by handle,
// and the download, signature check and install over a temporary copy of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "command_fixture.hpp"
#include "gridlune/commands/update.hpp"
#include "gridlune/platform/base64.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "gridlune/testkit/release_signing.hpp"

namespace gridlune::commands {
namespace {

using test::CommandFixture;

// Binary mode keeps the bytes as they are, so the text compares exactly with what was written. A
// file that cannot be opened reads as an empty string, which differs from each program text
// expected here.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins a fake hub, a signing key, the update service and a command fixture whose folder holds the
// program to replace. Members are destroyed in reverse order, so the fixture goes before the
// service and the hub it talks to.
struct UpdateRig {
  std::unique_ptr<testkit::FakeServices> fake;
  testkit::TestSigningKey key = testkit::make_test_signing_key();
  std::shared_ptr<UpdateService> service;
  std::unique_ptr<CommandFixture> f;
  std::filesystem::path exe;

  // The service is made twice because of a circular need: the fixture wants its services when it
  // is built, but the program's path lies in the fixture's own folder. Failures throw, which gtest
  // reports as a failed test, since ASSERT cannot be used in a constructor.
  UpdateRig() {
    auto started = testkit::FakeServices::start();
    if (!started)
      throw std::runtime_error(started.error());
    fake = std::move(*started);
    core::update::UpdaterSettings settings;
    settings.pubkey = key.public_key_setting();
    settings.current_version = "1.0.1";
    service = std::make_shared<UpdateService>(settings);
    AppServices services;
    services.updates = service;
    f = std::make_unique<CommandFixture>(std::move(services));
    exe = f->dir / "gridlune-pc";
    std::ofstream(exe, std::ios::binary) << "old program";
    // The service under test installs over the temporary copy, never over the test itself.
    settings.executable = exe;
    // The first service has no path to the copy, so this one takes its place both here and in the
    // fixture's state. Changing `settings` alone would not be enough if the service keeps its own
    // copy.
    service = std::make_shared<UpdateService>(settings);
    f->state->updates = service;
    records::AppConfigPatch patch;
    // Points the configured server at the fake hub, so the manifest request and the package
    // download go there.
    patch.fs_server = fake->hub_base();
    f->state->app_config->store_settings(patch);
  }

  // The JSON is put together from raw text without escaping, so the arguments must not contain
  // quotes or backslashes. `extra` lands after the last member and has to begin with its own
  // comma, as in ,"platforms":true.
  void offer(const std::string& version, const std::vector<std::uint8_t>& package,
             const std::string& signature, const std::string& extra = "") {
    const std::string release =
        R"({"version":")" + version + R"(","notes":"Faster laps","signature":")" + signature +
        R"(","packageBase64":")" + platform::base64_encode(package) + "\"" + extra + "}";
    auto r = fake->offer_release(release);
    if (!r)
      throw std::runtime_error(r.error());
  }

  // check_update's reply as a value (null when none is offered).
  records::Value check() {
    // An error is thrown rather than returned, so tests that expect the check to fail call the
    // command directly instead.
    auto o = f->call("check_update");
    if (!o)
      throw std::runtime_error(o.error());
    return records::parse_value(*o).value();
  }

  Outcome install(std::uint32_t rid, std::string window = "main", std::string channel = {}) {
    if (channel.empty())
      channel = "updater://progress/" + std::to_string(rid);
    // The callback holds a reference to this local promise, which is sound because get() does not
    // return until the callback has set the value.
    std::promise<Outcome> done;
    download_and_install(f->runtime, f->state, std::move(window), rid, std::move(channel),
                         [&done](Outcome o) { done.set_value(std::move(o)); });
    return done.get_future().get();
  }
};

// First checks the query the manifest request carries, then that versions which are not newer are
// turned down.
TEST(UpdateFlow, NoUpdateOffered) {
  UpdateRig rig;
  EXPECT_TRUE(rig.check().is_null());
  auto log = rig.fake->requests().value();
  // Read before any release is offered, so the log holds the one request of the first check.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/file/pc-client/manifest");
  EXPECT_EQ(log[0].query_value("target"), "linux");
  EXPECT_EQ(log[0].query_value("arch"), "x86_64");
  EXPECT_EQ(log[0].query_value("current_version"), "1.0.1");
  EXPECT_EQ(log[0].query_value("channel"), "stable");

  // The running version, or an older one, is no offer.
  const auto pkg = testkit::make_tar_gz({{"gridlune-pc", "same"}});
  // Each release is signed correctly, so the version is the one reason to refuse it. A pre-release
  // sorts before its release, which makes 1.0.1-beta.1 older than the running 1.0.1.
  for (const char* version : {"1.0.1", "1.0.0", "1.0.1-beta.1"}) {
    rig.offer(version, pkg, rig.key.sign(pkg));
    EXPECT_TRUE(rig.check().is_null()) << version;
  }
  // A release that is not offered must not leave a handle behind.
  EXPECT_EQ(rig.service->held_count(), 0u);
}

TEST(UpdateFlow, OfferedUpdateIsDescribedAndHeldOncePerWindow) {
  UpdateRig rig;
  const auto pkg = testkit::make_tar_gz({{"gridlune-pc", "new program"}});
  rig.offer("1.0.2", pkg, rig.key.sign(pkg), R"(,"pubDate":"2026-12-01t08:30:00z")");
  const records::Value meta = rig.check();
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta.find("currentVersion")->as_string(), "1.0.1");
  EXPECT_EQ(meta.find("version")->as_string(), "1.0.2");
  // The date was sent with a small t and z and comes back in its normal form with capitals.
  EXPECT_EQ(meta.find("date")->as_string(), "2026-12-01T08:30:00Z");
  EXPECT_EQ(meta.find("body")->as_string(), "Faster laps");
  EXPECT_EQ(meta.find("rawJson")->find("version")->as_string(), "1.0.2");
  const std::uint64_t rid = meta.find("rid")->as_unsigned();

  // A second check replaces the window's earlier offer.
  rig.offer("1.0.2", pkg, rig.key.sign(pkg), R"(,"platforms":true)");
  const records::Value again = rig.check();
  // This release has no pubDate; the member is still in the reply, with a null value.
  EXPECT_TRUE(again.find("date")->is_null());
  // A new handle is given out although the version is the same, so the earlier one can be told
  // apart and refused.
  EXPECT_NE(again.find("rid")->as_unsigned(), rid);
  EXPECT_EQ(rig.service->held_count(), 1u);
  // The replaced handle no longer installs anything, and the current one is refused to a window
  // that did not make the check. The program must be unchanged after both.
  EXPECT_FALSE(rig.install(static_cast<std::uint32_t>(rid)));
  EXPECT_FALSE(rig.install(static_cast<std::uint32_t>(again.find("rid")->as_unsigned()), "other"));
  EXPECT_EQ(read_text(rig.exe), "old program");
}

TEST(UpdateFlow, VerifiedPackageIsInstalledWithProgress) {
  UpdateRig rig;
  // Large enough to show that the whole program is written, and not just a first block of it.
  const std::string program(300'000, 'N');
  const auto pkg = testkit::make_tar_gz({{"gridlune-pc", program}});
  rig.offer("1.1.0", pkg, rig.key.sign(pkg));
  const auto rid = static_cast<std::uint32_t>(rig.check().find("rid")->as_unsigned());
  auto done = rig.install(rid);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  EXPECT_EQ(read_text(rig.exe), program);

  const auto events = rig.f->shell->events();
  // At least a start, one piece of progress and the end. The count is asserted because front() and
  // back() need events to look at.
  ASSERT_GE(events.size(), 3u);
  const std::string channel = "updater://progress/" + std::to_string(rid);
  EXPECT_EQ(events.front().name, channel);
  EXPECT_EQ(events.front().payload,
            R"({"event":"Started","data":{"contentLength":)" + std::to_string(pkg.size()) + "}}");
  EXPECT_EQ(events.back().payload, R"({"event":"Finished"})");
  std::uint64_t received = 0;
  // Skips the first and last event, which were checked above. Writing the bound as i + 1 keeps the
  // unsigned arithmetic from wrapping.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    auto v = records::parse_value(events[i].payload).value();
    ASSERT_EQ(v.find("event")->as_string(), "Progress");
    received += v.find("data")->find("chunkLength")->as_unsigned();
  }
  // The chunks count the bytes of the compressed package as downloaded, not the 300,000 of the
  // program inside it, and must add up to the length announced at the start.
  EXPECT_EQ(received, pkg.size());
}

TEST(UpdateFlow, ProgressGoesOnlyToAnUpdaterChannel) {
  UpdateRig rig;
  const auto pkg = testkit::make_tar_gz({{"gridlune-pc", "new program"}});
  rig.offer("1.1.0", pkg, rig.key.sign(pkg));
  const auto rid = static_cast<std::uint32_t>(rig.check().find("rid")->as_unsigned());
  // An unrelated event name, the right prefix with nothing after it, and a prefix with a letter
  // missing. The second shows that something has to follow the slash.
  for (const char* channel : {"iracing://status", "updater://progress/", "updater://progres/1"}) {
    auto done = rig.install(rid, "main", channel);
    ASSERT_FALSE(done) << channel;
    EXPECT_EQ(done.error(), "the progress channel must start with updater://progress/") << channel;
  }
  // The channel is checked before anything is sent, so a refused name receives no event at all.
  EXPECT_TRUE(rig.f->shell->events().empty());
  EXPECT_EQ(read_text(rig.exe), "old program");
  // The update is still held: a proper channel installs it.
  auto done = rig.install(rid);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(rig.exe), "new program");
}

// Two ways to fail: the package arrives but its signature does not fit, or the download itself
// breaks. In both the old program must stay in place.
TEST(UpdateFlow, UnverifiedPackagesAreRefusedAndTheProgramIsUntouched) {
  const auto pkg = testkit::make_tar_gz({{"gridlune-pc", "evil program"}});
  const auto other_pkg = testkit::make_tar_gz({{"gridlune-pc", "the signed one"}});
  struct Case {
    const char* name;
    // A function rather than a string, since every rig makes its own key and the signature can be
    // produced only once that rig exists.
    std::function<std::string(UpdateRig&)> signature;
    const char* scenario; // scripted reply of the package download
    const char* error_part;
  };
  // The download cases are signed correctly, so their failure cannot come from the signature. The
  // case of another key signs the very package offered, so the key is the one thing wrong. The
  // scripted paths contain 1.0.2 and must follow the version offered in the loop.
  const Case cases[] = {
      {"unsigned", [](UpdateRig&) { return std::string(); }, nullptr, "signature did not verify"},
      {"signature of another package", [&](UpdateRig& r) { return r.key.sign(other_pkg); }, nullptr,
       "signature did not verify"},
      {"signed by another key",
       [&](UpdateRig&) { return testkit::make_test_signing_key().sign(pkg); }, nullptr,
       "signature did not verify"},
      {"truncated download", [&](UpdateRig& r) { return r.key.sign(pkg); },
       R"({"path":"/file/pc-client/package/gridlune-pc-1.0.2.tar.gz","drop":true,"body":"x"})",
       "could not be downloaded"},
      {"server error", [&](UpdateRig& r) { return r.key.sign(pkg); },
       R"({"path":"/file/pc-client/package/gridlune-pc-1.0.2.tar.gz","status":500,"body":"x"})",
       "status 500"},
  };
  for (const Case& c : cases) {
    // A new rig per case gives a fresh hub and program copy, so a scripted reply does not carry
    // over to the next case.
    UpdateRig rig;
    rig.offer("1.0.2", pkg, c.signature(rig));
    if (c.scenario != nullptr) {
      ASSERT_TRUE(rig.fake->script(c.scenario));
    }
    // The check succeeds even for a badly signed package: the signature is judged during the
    // install, not when the update is offered.
    const auto rid = static_cast<std::uint32_t>(rig.check().find("rid")->as_unsigned());
    auto done = rig.install(rid);
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.error_part), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(read_text(rig.exe), "old program") << c.name;
  }
}

// Goes through three causes in turn: a server error, a reply that is not JSON and an unusable
// public key. The last has a different prefix, as it fails while the updater is being set up.
TEST(UpdateFlow, CheckFailures) {
  UpdateRig rig;
  ASSERT_TRUE(
      rig.fake->script(R"({"path":"/file/pc-client/manifest","status":500,"body":"x","times":1})"));
  auto o = rig.f->call("check_update");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "检查更新失败: the manifest server replied with status 500");
  // The first script was limited to one use and is spent by now, so this reply answers the second
  // check.
  ASSERT_TRUE(rig.fake->script(R"({"path":"/file/pc-client/manifest","body":"not json"})"));
  o = rig.f->call("check_update");
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("检查更新失败: the manifest is not JSON")) << o.error();

  // A key that is no key: the updater cannot be built.
  core::update::UpdaterSettings bad;
  bad.pubkey = "not a key";
  bad.current_version = "1.0.1";
  // Creating the service with a bad key does not fail by itself; the error appears when the
  // command runs.
  rig.f->state->updates = std::make_shared<UpdateService>(bad);
  o = rig.f->call("check_update");
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("初始化更新器失败: the updater's public key is invalid"))
      << o.error();
}

} // namespace
} // namespace gridlune::commands
