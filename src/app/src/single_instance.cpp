/*
 * Lets one process at a time own an application folder and lets a later start pass its wish to the
 * owner. Each start first tries to lock a file in the folder; the one that gets it can publish a
 * port and token in the channel file and answer on the bridge's instance route. A start that finds
 * the lock taken reads the channel, posts to the loopback port and returns the owner's answer. The
 * lock alone decides ownership; the channel only says how to reach the owner, and may not exist
 * yet.
 */
#include "gridlune/app/single_instance.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/loopback_socket.hpp"
#include "gridlune/platform/owner_only_file.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::app {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kInstancePath = "/__gl/instance";
constexpr std::size_t kMaxReply = 64 * 1024;

struct Channel {
  std::uint16_t port = 0;
  std::string token;
};

// Fails while the owner holds the lock but has not published yet, which claim_application_folder
// takes as a reason to try again. Port 0 and anything above 65535 are refused before the cast to
// 16 bits, which would turn 65537 into 1.
std::expected<Channel, std::string> read_channel(const fs::path& root) {
  GL_TRY_RETURN(bytes, platform::read_whole_file(root / kInstanceChannelFile));
  auto value = records::parse_value(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const records::Value* port = value ? value->find("port") : nullptr;
  const records::Value* token = value ? value->find("token") : nullptr;
  if (!port || port->kind() != records::Value::Kind::Unsigned || port->as_unsigned() == 0 ||
      port->as_unsigned() > 65535 || !token || !token->is_string())
    return std::unexpected(std::string("the running program's channel is not readable yet"));
  return Channel{static_cast<std::uint16_t>(port->as_unsigned()), token->as_string()};
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One POST over a fresh connection: the reply's status and body.
std::expected<std::pair<int, std::string>, std::string> post(const Channel& channel,
                                                             std::string_view body) {
  GL_TRY_RETURN(socket, platform::connect_loopback(channel.port));
  const std::string host = "127.0.0.1:" + std::to_string(channel.port);
  std::string request =
      "POST " + std::string(kInstancePath) + " HTTP/1.1\r\nHost: " + host + "\r\n" +
      std::string(kTokenHeader) + ": " + channel.token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  request += body;
  if (!socket->write_all(request, 5s))
    return std::unexpected(std::string("the running program took no request"));
  // Bringing the window forward waits for the program's main thread: a generous bound.
  std::string reply;
  std::array<char, 4096> buffer{};
  // One deadline covers the whole reply: each read gets only the time that is left, so an owner
  // that sends a byte now and then cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    const auto head_end = reply.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = lower(std::string_view(reply).substr(0, head_end));
      // The head was lowered because HTTP header names ignore case. The leading line break ties
      // the match to the start of a line, so a longer name that ends in content-length is passed
      // over; the 17 below is the length of this search text.
      const auto length_at = head.find("\r\ncontent-length:");
      if (length_at != std::string::npos) {
        const std::size_t length = std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
        if (length > kMaxReply)
          return std::unexpected(std::string("the running program's reply is too long"));
        // The 4 is the blank line that ends the head. With head_end at 80 and a length of 20, the
        // reply is whole at 104 bytes; the loop then ends without waiting for the connection to
        // close.
        if (reply.size() - head_end - 4 >= length) {
          reply.resize(head_end + 4 + length);
          break;
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(std::string("the running program did not answer in time"));
    auto got = socket->read_some(
        buffer, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!got) {
      if (got.error() == platform::SocketStatus::Closed)
        break;
      return std::unexpected(std::string("the running program did not answer"));
    }
    reply.append(buffer.data(), *got);
    if (reply.size() > kMaxReply)
      return std::unexpected(std::string("the running program's reply is too long"));
  }
  const auto head_end = reply.find("\r\n\r\n");
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12 || head_end == std::string::npos)
    return std::unexpected(std::string("the running program's reply is not HTTP"));
  const int status = std::atoi(reply.c_str() + 9);
  return std::make_pair(status, reply.substr(head_end + 4));
}

std::expected<InstanceAnswer, std::string> ask(const fs::path& root, InstanceAsk what) {
  GL_TRY_RETURN(channel, read_channel(root));
  GL_TRY_RETURN(reply, post(*channel, what == InstanceAsk::Show ? R"({"action":"show"})"
                                                                : R"({"action":"address"})"));
  if (reply->first != 200)
    return std::unexpected("the running program refused the request (HTTP " +
                           std::to_string(reply->first) + ")");
  auto value = records::parse_value(reply->second);
  if (!value || !value->is_object())
    return std::unexpected(std::string("the running program's answer is not readable"));
  InstanceAnswer answer;
  if (const records::Value* shown = value->find("shown");
      shown && shown->kind() == records::Value::Kind::Bool)
    answer.shown = shown->as_bool();
  if (const records::Value* address = value->find("address"); address && address->is_string())
    answer.address = address->as_string();
  // An owner that could not show its window sends shown as false along with its address, so either
  // one makes an answer. With neither, the caller would have nothing to act on.
  if (!answer.shown && answer.address.empty())
    return std::unexpected(std::string("the running program's answer is empty"));
  return answer;
}

RouteReply json(int status, std::string body) {
  return RouteReply{status, "application/json", std::move(body)};
}

} // namespace

// Has three outcomes: an error when the lock file cannot be opened, an empty optional when the
// lock is not to be had, and otherwise the lock itself.
struct InstanceClaimer {
  static std::expected<std::optional<InstanceLock>, std::string> try_lock(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    GL_TRY_RETURN(file, platform::LockableFile::open(root / kInstanceLockFile));
    // The lock has to be held before the channel is removed below: without it the file could be
    // the live owner's, and later starts could no longer reach that owner.
    if (!file->try_lock_exclusive())
      return std::optional<InstanceLock>();
    // A channel left by an earlier run that ended without removing it leads nowhere.
    fs::remove(root / kInstanceChannelFile, ec);
    return std::optional<InstanceLock>(InstanceLock(root, std::move(*file)));
  }
};

InstanceLock::~InstanceLock() {
  if (published_) {
    std::error_code ec;
    fs::remove(root_ / kInstanceChannelFile, ec);
  }
}

// Writes the two keys that read_channel looks for. The token is what post sends in its header, so
// the file is readable by its owner only. published_ is set only after a successful write, since
// the destructor goes by it.
std::expected<void, std::string> InstanceLock::publish(std::uint16_t port, std::string_view token) {
  records::Writer w;
  w.begin_object();
  w.key("port");
  w.number(static_cast<std::uint64_t>(port));
  w.key("token");
  w.string(token);
  w.end_object();
  auto written = platform::write_owner_only_file(root_ / kInstanceChannelFile, w.take());
  if (written)
    published_ = true;
  return written;
}

// Each round tries the lock before it asks, so if the owner ends in the meantime, this start takes
// the folder over instead of failing. An error from the lock ends the loop at once, while a failed
// question is repeated after a pause of 100 ms.
std::expected<InstanceClaim, std::string>
claim_application_folder(const fs::path& root, InstanceAsk what,
                         std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last;
  for (;;) {
    auto lock = InstanceClaimer::try_lock(root);
    if (!lock)
      return std::unexpected("cannot lock " + (root / kInstanceLockFile).string() + ": " +
                             lock.error());
    if (*lock)
      return InstanceClaim(std::move(**lock));
    auto answer = ask(root, what);
    if (answer)
      return InstanceClaim(std::move(*answer));
    last = answer.error();
    // Checked after the question, so even a patience of zero gives the owner one chance to answer.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("another copy of the program is running with " + root.string() +
                             " but does not answer: " + last);
    std::this_thread::sleep_for(100ms);
  }
}

// The owner's side of ask, replying with the keys that ask reads. Calls under any label but the
// instance one get a 404. The callbacks move into the handler, so whatever they refer to has to
// live as long as the route.
void add_instance_route(Bridge& bridge, std::function<bool()> show,
                        std::function<std::string()> address) {
  bridge.add_route("POST", "instance",
                   [show = std::move(show), address = std::move(address)](std::string_view window,
                                                                          const std::string& body) {
                     if (window != kInstanceWindowLabel)
                       return json(404, "");
                     auto value = records::parse_value(body);
                     const records::Value* action = value ? value->find("action") : nullptr;
                     if (!action || !action->is_string())
                       return json(400, R"({"err":"invalid action"})");
                     records::Writer w;
                     w.begin_object();
                     if (action->as_string() == "show") {
                       const bool shown = show();
                       w.key("shown");
                       w.boolean(shown);
                       if (!shown) {
                         w.key("address");
                         w.string(address());
                       }
                     } else if (action->as_string() == "address") {
                       w.key("address");
                       w.string(address());
                     } else {
                       return json(400, R"({"err":"invalid action"})");
                     }
                     w.end_object();
                     return json(200, w.take());
                   });
}

} // namespace gridlune::app
