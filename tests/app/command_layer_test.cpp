// The program's command layer behind the bridge: the updater facility reaches the commands'
// updater, which the layer sets up with the program's key, version and installer arguments.
#include "gridlune/app/command_layer.hpp"

#include <gtest/gtest.h>

#include "gridlune/app/app_context.hpp"
#include "gridlune/app/facilities.hpp"
#include "gridlune/app/headless_shell.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "src/platform_upstream.hpp"

namespace gridlune::app {
namespace {

constexpr std::uint8_t kPage[] = {'<', 'p', '>'};
const AssetEntry kEntries[] = {{"/index.html", kPage, sizeof kPage}};

// The bridge is built before the layer that answers its commands.
class Forward final : public CommandInvoker {
public:
  bool invoke(InvokeCall call, InvokeReply reply) override {
    return inner && inner->invoke(std::move(call), std::move(reply));
  }
  CommandInvoker* inner = nullptr;
};

class CommandLayerTest : public ::testing::Test {
protected:
  CommandLayerTest()
      : context_(build_app_context(InterfaceAssets(kEntries, false), BuildKind::Test)),
        upstream_(make_platform_upstream()), bridge_(context_, forward_, *upstream_) {
    install_facilities(bridge_, host_);
    layer_ = std::make_unique<CommandLayer>(
        bridge_, host_,
        CommandLayerSetup{dir_.path(), {}, dir_ / "gridlune-pc", /*start_uploader=*/false});
    forward_.inner = layer_.get();
  }
  ~CommandLayerTest() override {
    layer_->shutdown();
    forward_.inner = nullptr;
  }

  InvokeResult call(std::string_view window, std::string_view command, std::string args) {
    return bridge_.call_and_wait(window, command, std::move(args));
  }

  testkit::TempDir dir_{"gridlune-command-layer"};
  AppContext context_;
  std::unique_ptr<UpstreamClient> upstream_;
  Forward forward_;
  HeadlessShell host_;
  Bridge bridge_;
  std::unique_ptr<CommandLayer> layer_;
};

TEST_F(CommandLayerTest, DownloadAndInstallReachesTheUpdater) {
  struct Case {
    const char* window;
    const char* args;
    const char* error; // what the answer's error text holds
  };
  const Case cases[] = {
      // The updater is set up (with the program's key), so a handle it does not hold is its
      // own error, not a missing updater or facility.
      {"main", R"({"rid":7,"channel":"updater://progress/7"})",
       "no update is held under the handle 7"},
      {"main", R"({"channel":"updater://progress/7"})", "rid"},
      {"main", R"({"rid":7})", "channel"},
      {"main", R"({"rid":"seven","channel":"c"})", "rid"},
      // The updater is the main window's only.
      {"inspect", R"({"rid":7,"channel":"c"})", "not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.args);
    auto r = call(c.window, "plugin:updater|download_and_install", c.args);
    ASSERT_FALSE(r) << *r;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("plugin updater not found"), std::string::npos);
  }
}

TEST_F(CommandLayerTest, SimulatorConnectionAnswersFromTheLink) {
  // No simulator here (or a stand-in of another test): either way the link answers.
  auto r = call("main", "get_iracing_connection", "{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"supported\":true"), std::string::npos) << *r;
}

TEST_F(CommandLayerTest, IrmStatusAnswersFromTheService) {
  auto r = call("main", "get_irm_status", "{}");
  ASSERT_TRUE(r) << r.error();
}

TEST(InstallerArguments, ByInstallMode) {
  EXPECT_EQ(installer_arguments("passive"), (std::vector<std::string>{"/P", "/R"}));
  EXPECT_EQ(installer_arguments("quiet"), (std::vector<std::string>{"/S", "/R"}));
  EXPECT_EQ(installer_arguments("basicUi"), (std::vector<std::string>{"/R"}));
}

} // namespace
} // namespace gridlune::app
