#pragma once
// A loopback stand-in for the API service and the hub service, for tests and local runs.
//
// In-memory state only. Replies can be scripted per path through POST /__fake/scenario (DELETE
// /__fake/scenario forgets them, and nothing else), and GET /__fake/log tells what arrived
// (secrets as digests, never their values).
//
// The hub also hands out lap files (GET /file/ibt?file=NAME, set with POST /__fake/file?name=NAME
// and the bytes as body; a bearer token is required; with `pieces=N&pauseMs=M` added to that
// query the file goes out slowly, its length announced, in N pieces with a pause of M ms before
// each but the first) and plays the track-assets service: the catalogue at GET
// /data/track/assets (one track, 403) and its SVG layers.
//
// The hub keeps the lap parts it accepts at POST /file/ibt: GET /__fake/ibt-parts lists them
// ({md5, sourceMd5, partIndex, size, kept}, in order of arrival) and GET /__fake/ibt-part?md5=X
// hands out one part's bytes.
//
// The hub keeps the IRM segments it accepts at POST /file/irm/part under their recording
// session and part number (the query's sessionId and partIndex), as the real hub files them: a
// part sent again with the same bytes (its reply was lost, or the sender died before it could
// note the success) is the same upload, answered with the first one's id and kept once; the
// same session and number with other bytes is refused (409). GET /__fake/irm-parts lists them
// ({sessionId, partIndex, md5, size, id, receipts}, in order of first arrival).
//
// The API service answers what the interface and the core ask of it: POST /login (any e-mail
// with a non-empty password), POST /login/logout, POST /login/refresh, GET /user/follow/page
// (with a bearer token), GET /common/error-codes, POST /telemetry (with a bearer token: the
// record as sent, with its id, one per source file, and each part marked `isUpload` 1 when the
// hub already holds a part of that digest). POST /__fake/switches changes its behaviour
// until reset: {"loginRefused": "message"} refuses every sign-in with that message (code 10001),
// {"expireNext": 30019} answers the next request that carries a token with that code (once),
// {"refreshRefused": true} refuses every refresh (code 30020); null or false turns one off.
// The telemetry library's requests (lists, teams, deletion, tracks, cars) and their switches are
// TelemetryCatalog's (fake_telemetry.hpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace gridlune::fake_services {

enum class Service { Api, Hub };

// One scripted reply.
struct Scenario {
  std::optional<std::string> method; // any method when absent
  std::string path;
  std::uint64_t times = 0; // replies left; 0: every request until reset
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::uint64_t delay_ms = 0;
  bool drop = false;    // headers announcing the body, then the connection closes
  bool chunked = false; // the body sent in chunks, its length not announced
  // The request is first handled as without the scenario (the hub keeps what it accepts), then
  // the delay passes and the default reply goes out, or is cut off with `drop`: a slow or lost
  // reply to an upload the hub has taken. The scenario's status and body are not used.
  bool accept = false;
  std::string location; // a Location header, for redirects
  // Percent of the matching requests this scenario answers (drawn from a seeded generator, so a
  // run repeats); the others fall through to later scenarios or the default reply, and only an
  // answered request uses up one of `times`.
  std::uint64_t chance = 100;
};

// What the log keeps of one request.
struct Received {
  Service service = Service::Api;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;   // raw (still encoded) pairs
  std::vector<std::pair<std::string, std::string>> headers; // names as received
  std::uint64_t body_size = 0;
  std::string body_md5; // empty for the throughput sink
  bool complete = true; // the whole announced body arrived
  int status = 0;       // of the reply; 0 until it is sent, and for a dropped connection
  std::uint64_t id = 0; // order of arrival
};

class FakeServices {
public:
  explicit FakeServices(std::string instance);
  ~FakeServices();

  // Binds 127.0.0.1:port (0: any free port) for each service; the bound ports, or nothing.
  std::optional<std::pair<int, int>> bind(int api_port, int hub_port);
  // Serves until stop() or POST /__fake/shutdown, or until no request has come or gone for
  // `idle_limit` (0: no limit), then closes the listeners; blocks.
  void run(std::chrono::seconds idle_limit);
  // Makes run() return: the listeners close and scripted delays end at once. Safe from any
  // thread, also from a signal-waiting one.
  void stop();

  struct State;

private:
  void install_routes(httplib::Server& server, Service service);
  void handle_control(const httplib::Request& req, httplib::Response& res, const std::string& body);
  void default_reply(Service service, const httplib::Request& req, const Received& r,
                     const std::string& body, httplib::Response& res);

  std::unique_ptr<httplib::Server> api_;
  std::unique_ptr<httplib::Server> hub_;
  std::unique_ptr<State> state_;
};

} // namespace gridlune::fake_services
