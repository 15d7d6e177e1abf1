#pragma once
// The fake API and hub services (tools/fake-services) as a process of one test: started on two
// free loopback ports, scripted and read through its control paths, stopped when the object
// goes.
//
// The program is the native build's, also for the Windows tests under Wine. Its path comes
// from the environment variable GRIDLUNE_FAKE_SERVICES, else from the build.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::platform {
class ChildProcess;
} // namespace gridlune::platform

namespace gridlune::testkit {

// One request as the fake logged it. Secret query values (keys containing "token") and the
// values of Authorization/Cookie headers appear as "md5:" and the MD5 of the value as sent.
struct FakeRequest {
  std::string service; // "api" or "hub"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;   // as sent, still encoded
  std::vector<std::pair<std::string, std::string>> headers; // sorted by name
  std::uint64_t body_size = 0;
  std::string body_md5;
  bool complete = true; // the whole announced body arrived
  int status = 0;       // of the fake's reply; 0 before it was sent or when the connection dropped

  // The value of the first header of that name (case-insensitive) or of the query key.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view key) const;
};

// One IRM segment the hub keeps: sent under this session and part number, with these bytes.
struct FakeIrmPart {
  std::string session_id; // as sent, still encoded
  std::string part_index;
  std::string md5;
  std::uint64_t size = 0;
  std::string id;             // the hub's id, the same in every reply for this part
  std::uint64_t receipts = 0; // complete uploads of it; above 1 when it was sent again
};

class FakeServices {
public:
  // Starts the program and waits until it answers.
  static std::expected<std::unique_ptr<FakeServices>, std::string> start();
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int api_port() const noexcept { return api_port_; }
  int hub_port() const noexcept { return hub_port_; }
  // "http://127.0.0.1:<port>": the base URLs to configure as bizServer and fsServer.
  std::string api_base() const;
  std::string hub_base() const;

  // Adds scripted replies: one scenario object or an array of them, in the fake's JSON form:
  // {"path": "/login/refresh", "method": "POST", "times": 1, "status": 500,
  //  "json": {...} | "body": "text", "contentType": "...", "bodyBytes": N,
  //  "delayMs": 25000, "drop": true, "location": "/elsewhere", "chance": 30, "accept": true}
  // `times` 0 or absent: every request until reset. `drop`: the status line and headers go
  // out announcing a body, then the connection closes. `chance`: the percent of matching
  // requests the scenario answers (a seeded draw); the others go on to the default reply.
  // `accept`: the hub first takes the request as it would unscripted, then `delayMs` passes and
  // its own reply goes out, or is cut off with `drop` (a reply lost after the upload was taken).
  std::expected<void, std::string> script(std::string_view scenario_json);
  // Forgets the scenarios only: what the hub keeps and the log stay.
  std::expected<void, std::string> clear_scenarios();
  // Makes the hub's manifest (GET /file/pc-client/manifest) offer a release:
  // {"version": "1.0.2", "notes": "...", "pubDate": "...", "signature": "...",
  //  "packageBase64": "...", "platforms": false}. The manifest's url then serves the package.
  std::expected<void, std::string> offer_release(std::string_view release_json);
  // Forgets the scenarios, the release and the log.
  std::expected<void, std::string> reset();
  // Every request received since start or reset, in order of arrival (control paths aside).
  std::expected<std::vector<FakeRequest>, std::string> requests();
  // The IRM segments the hub keeps, in order of first arrival.
  std::expected<std::vector<FakeIrmPart>, std::string> irm_parts();

  // Ends the program now (also done by the destructor).
  void stop();

private:
  FakeServices();
  int api_port_ = 0;
  int hub_port_ = 0;
  std::unique_ptr<platform::ChildProcess> child_;
  bool stopped_ = false;
};

// The MD5 as the fake logs a secret: "md5:" and 32 lower-case hex digits.
std::string fake_secret_digest(std::string_view secret);

} // namespace gridlune::testkit
