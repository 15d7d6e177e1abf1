#include "irsdk/connection.hpp"
#include "gridlune/support/propagate.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace gridlune::irsdk {

using telemetry_layout::kBufEntriesOffset;
using telemetry_layout::kBufEntrySize;
using telemetry_layout::kHeaderSize;
using telemetry_layout::kMaxBufs;
using telemetry_layout::kVarHeaderSize;

namespace {

using Steady = platform::Clock::Steady;

// The last tick of a connection that has not looked at the buffers yet.
constexpr std::int32_t kNoTick = 2147483647;

std::uint64_t sum32(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::expected<void, IrsdkError> check_var_headers(const IrsdkHeader& h, std::size_t size) {
  if (h.num_vars < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 numVars"));
  if (h.var_header_offset < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 varHeaderOffset"));
  const std::uint64_t end = static_cast<std::uint64_t>(h.num_vars) * kVarHeaderSize +
                            static_cast<std::uint64_t>(h.var_header_offset);
  if (end > size)
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "varHeader 数组", static_cast<std::int64_t>(end), static_cast<std::int64_t>(size)));
  return {};
}

std::expected<void, IrsdkError> check_session_info(const IrsdkHeader& h, std::size_t size) {
  if (h.session_info_len < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 sessionInfoLen"));
  if (h.session_info_offset < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 sessionInfoOffset"));
  const std::uint64_t end = sum32(h.session_info_offset, h.session_info_len);
  if (end > size)
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "sessionInfo", static_cast<std::int64_t>(end), static_cast<std::int64_t>(size)));
  return {};
}

std::expected<VarList, IrsdkError> read_var_headers(const SdkMemory& memory, const IrsdkHeader& h) {
  const std::size_t size = memory.size();
  const auto offset = static_cast<std::size_t>(h.var_header_offset);
  const std::size_t len = static_cast<std::size_t>(h.num_vars) * kVarHeaderSize;
  // Copied first: the simulator may write while we parse.
  std::vector<std::uint8_t> copy(std::min(len, size - std::min(offset, size)));
  if (!copy.empty() && !memory.copy_out(offset, copy))
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "varHeader 数组", static_cast<std::int64_t>(offset + copy.size()),
        static_cast<std::int64_t>(size)));
  return VarList::parse(copy, static_cast<std::size_t>(h.num_vars));
}

// Copies the session-info region when its header fields are sound and the memory still holds
// it.
std::expected<void, IrsdkError> copy_session_info(const SdkMemory& memory, const IrsdkHeader& h,
                                                  std::vector<std::uint8_t>& out) {
  if (auto ok = check_session_info(h, memory.size()); !ok)
    return ok;
  out.resize(static_cast<std::size_t>(h.session_info_len));
  if (!out.empty() && !memory.copy_out(static_cast<std::size_t>(h.session_info_offset), out))
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "sessionInfo", static_cast<std::int64_t>(sum32(h.session_info_offset, h.session_info_len)),
        static_cast<std::int64_t>(memory.size())));
  return {};
}

enum class CopyResult { Consistent, Torn };

std::expected<CopyResult, IrsdkError> read_frame_buffer(const SdkMemory& memory,
                                                        const IrsdkHeader& h, std::int32_t index,
                                                        IrsdkFrame& frame) {
  const std::size_t size = memory.size();
  if (h.num_buf < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 numBuf"));
  if (index < 0 || index >= std::min(h.num_buf, kMaxBufs))
    return std::unexpected(IrsdkError::invalid_layout("缓冲索引越界"));
  if (h.buf_len < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 bufLen"));
  const std::size_t entry = kBufEntriesOffset + kBufEntrySize * static_cast<std::size_t>(index);
  if (size < entry + 4)
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "irsdk_header", static_cast<std::int64_t>(entry + 4), static_cast<std::int64_t>(size)));
  const std::int32_t offset = h.buffers[static_cast<std::size_t>(index)].offset;
  if (offset < 0)
    return std::unexpected(IrsdkError::invalid_layout("负帧缓冲偏移"));
  const std::uint64_t end = sum32(offset, h.buf_len);
  if (end > size)
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "帧缓冲", static_cast<std::int64_t>(end), static_cast<std::int64_t>(size)));
  // The tick words are the only synchronisation with the writer: acquire loads, so the copy
  // between them is neither moved before the first nor after the second. The memory may have
  // been cut short since it was opened: then nothing is read.
  const auto cut = [&](const char* what, std::uint64_t needed) {
    return std::unexpected(IrsdkError::shared_mem_truncated(what, static_cast<std::int64_t>(needed),
                                                            static_cast<std::int64_t>(size)));
  };
  const auto t1 = memory.load_i32(entry);
  if (!t1)
    return cut("irsdk_header", entry + 4);
  frame.data.resize(static_cast<std::size_t>(h.buf_len));
  if (!frame.data.empty() && !memory.copy_out(static_cast<std::size_t>(offset), frame.data))
    return cut("帧缓冲", end);
  std::atomic_thread_fence(std::memory_order_acquire);
  const auto t2 = memory.load_i32(entry);
  if (!t2)
    return cut("irsdk_header", entry + 4);
  // The tick must also be the one the snapshot chose: a buffer rewritten in between holds
  // another frame than the one we set out to read.
  if (*t1 != *t2 || *t1 != h.buffers[static_cast<std::size_t>(index)].tick_count)
    return CopyResult::Torn;
  frame.buffer_index = index;
  frame.tick = *t1;
  return CopyResult::Consistent;
}

// The entry with the highest tick count among the first clamp(numBuf, 1, 4); the first of
// equal ones.
std::int32_t newest_buffer(const IrsdkHeader& h) {
  const std::int32_t n = std::clamp(h.num_buf, 1, kMaxBufs);
  std::int32_t best = 0;
  for (std::int32_t i = 1; i < n; ++i)
    if (h.buffers[static_cast<std::size_t>(i)].tick_count >
        h.buffers[static_cast<std::size_t>(best)].tick_count)
      best = i;
  return best;
}

} // namespace

std::expected<void, IrsdkError> validate_layout(const IrsdkHeader& h, std::size_t size) {
  if (auto r = check_var_headers(h, size); !r)
    return r;
  if (auto r = check_session_info(h, size); !r)
    return r;
  if (h.buf_len < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 bufLen"));
  if (h.num_buf < 0)
    return std::unexpected(IrsdkError::invalid_layout("负 numBuf"));
  if (h.num_buf > kMaxBufs)
    return std::unexpected(IrsdkError::invalid_layout("numBuf 超过 IRSDK_MAX_BUFS"));
  for (std::int32_t i = 0; i < h.num_buf; ++i) {
    const std::int32_t offset = h.buffers[static_cast<std::size_t>(i)].offset;
    if (offset < 0)
      return std::unexpected(IrsdkError::invalid_layout("负帧缓冲偏移"));
    const std::uint64_t end = sum32(offset, h.buf_len);
    if (end > size)
      return std::unexpected(IrsdkError::shared_mem_truncated(
          "帧缓冲", static_cast<std::int64_t>(end), static_cast<std::int64_t>(size)));
  }
  return {};
}

IrsdkConnection& IrsdkConnection::operator=(IrsdkConnection&& other) noexcept {
  if (this != &other) {
    close();
    memory_ = std::move(other.memory_);
    event_ = std::move(other.event_);
    system_ = other.system_;
    size_ = other.size_;
    vars_ = std::move(other.vars_);
    session_info_ = std::move(other.session_info_);
    marker_ = other.marker_;
    config_ = other.config_;
    last_frame_time_ = other.last_frame_time_;
    opened_at_ = other.opened_at_;
    header_ = other.header_;
    last_buf_len_ = other.last_buf_len_;
    last_num_vars_ = other.last_num_vars_;
    last_var_header_offset_ = other.last_var_header_offset_;
    generation_ = other.generation_;
    last_tick_ = other.last_tick_;
    disconnected_ = other.disconnected_;
    frame_ = std::move(other.frame_);
  }
  return *this;
}

IrsdkConnection::~IrsdkConnection() {
  close();
}

void IrsdkConnection::close() noexcept {
  event_.reset();
  memory_.reset();
}

std::expected<IrsdkConnection, IrsdkError> open_irsdk(const IrsdkConfig& config,
                                                      SdkSystem& system) {
  GL_TRY_RETURN(memory, system.open_memory());
  GL_TRY_RETURN(event, system.open_data_valid_event());
  const std::size_t size = (*memory)->size();
  std::uint8_t raw[kHeaderSize];
  if (size < kHeaderSize || !(*memory)->copy_out(0, raw))
    return std::unexpected(IrsdkError::shared_mem_truncated(
        "irsdk_header", static_cast<std::int64_t>(kHeaderSize), static_cast<std::int64_t>(size)));
  const IrsdkHeader header = *telemetry_layout::decode_header(raw);
  GL_RETURN_IF_ERROR(validate_layout(header, size));
  GL_TRY_RETURN(vars, read_var_headers(**memory, header));

  IrsdkConnection c;
  GL_RETURN_IF_ERROR(copy_session_info(**memory, header, c.session_info_));
  c.memory_ = std::move(*memory);
  c.event_ = std::move(*event);
  c.system_ = &system;
  c.size_ = size;
  c.vars_ = std::move(*vars);
  c.marker_ = header.session_info_update;
  c.config_ = config;
  c.opened_at_ = system.clock().steady_now();
  c.header_ = header;
  c.last_buf_len_ = header.buf_len;
  c.last_num_vars_ = header.num_vars;
  c.last_var_header_offset_ = header.var_header_offset;
  c.disconnected_ = !header.connected();
  return c;
}

FrameWait wait_for_frame(IrsdkConnection& c, std::uint32_t timeout_ms) {
  const auto disconnected = [&c] {
    c.disconnected_ = true;
    return FrameWait{FrameWaitKind::Disconnected, nullptr};
  };
  if (!c.memory_)
    return disconnected();
  platform::Clock& clock = c.system_->clock();
  // Stale: no new frame for `staleness`, counted from the last one delivered or, before the
  // first, from the opening (the memory a crashed simulator left behind never delivers one).
  if (clock.steady_now() - c.last_frame_time_.value_or(c.opened_at_) >= c.config_.staleness)
    return disconnected();
  const Steady deadline = clock.steady_now() + std::chrono::milliseconds(timeout_ms);
  const SdkMemory& memory = *c.memory_;
  // A wait that saw no new frame: the simulator may have started again under a new memory.
  const auto timed_out = [&] {
    if (memory.replaced())
      return disconnected();
    return FrameWait{FrameWaitKind::Timeout, nullptr};
  };

  for (;;) {
    const std::size_t size = memory.size();
    std::uint8_t raw[kHeaderSize];
    if (size < kHeaderSize || !memory.copy_out(0, raw))
      return disconnected();
    c.header_ = *telemetry_layout::decode_header(raw);
    const IrsdkHeader& h = c.header_;
    if (!h.connected() || h.buf_len < 0)
      return disconnected();

    if (h.buf_len != c.last_buf_len_ || h.num_vars != c.last_num_vars_ ||
        h.var_header_offset != c.last_var_header_offset_) {
      // A new variable layout: stale offsets would silently read wrong values.
      c.last_buf_len_ = h.buf_len;
      c.last_num_vars_ = h.num_vars;
      c.last_var_header_offset_ = h.var_header_offset;
      ++c.generation_;
      if (!check_var_headers(h, size))
        return disconnected();
      auto vars = read_var_headers(memory, h);
      if (!vars)
        return disconnected();
      c.vars_ = std::move(*vars);
      c.session_info_.clear();
      c.marker_ = h.session_info_update;
      if (!copy_session_info(memory, h, c.session_info_))
        c.session_info_.clear();
    } else if (!c.marker_ || *c.marker_ != h.session_info_update) {
      c.marker_ = h.session_info_update;
      std::vector<std::uint8_t> copy;
      if (copy_session_info(memory, h, copy))
        c.session_info_ = std::move(copy);
    }

    // Every buffer newer than the last frame delivered, oldest first: a late look still finds
    // the frames the simulator wrote since, as long as it has not written over them. A torn
    // copy (the writer reached that buffer meanwhile) is passed over for the next newer one.
    std::array<std::int32_t, kMaxBufs> newer{};
    std::size_t count = 0;
    const std::int32_t n = std::clamp(h.num_buf, 1, kMaxBufs);
    const auto tick_of = [&h](std::int32_t i) {
      return h.buffers[static_cast<std::size_t>(i)].tick_count;
    };
    for (std::int32_t i = 0; i < n; ++i) {
      if (tick_of(i) <= c.last_tick_)
        continue;
      // Kept in tick order as they are found (at most four).
      std::size_t at = count++;
      for (; at > 0 && tick_of(newer[at - 1]) > tick_of(i); --at)
        newer[at] = newer[at - 1];
      newer[at] = i;
    }
    for (std::size_t k = 0; k < count; ++k) {
      auto copied = read_frame_buffer(memory, h, newer[k], c.frame_);
      if (!copied)
        return disconnected();
      if (*copied == CopyResult::Consistent) {
        c.last_tick_ = c.frame_.tick;
        c.last_frame_time_ = clock.steady_now();
        c.disconnected_ = false;
        return {FrameWaitKind::Frame, &c.frame_};
      }
    }
    const std::int32_t tick = h.buffers[static_cast<std::size_t>(newest_buffer(h))].tick_count;
    if (count == 0 && tick < c.last_tick_) {
      // The counter went back: follow it. Past the first pass this is a simulator that started
      // again in the memory we hold (Windows keeps a mapping while anyone holds it): its
      // variables and session info are read anew, whatever its update counter says, since a
      // new simulator counts from the start again.
      const bool restarted = c.last_tick_ != kNoTick;
      c.last_tick_ = tick;
      if (restarted) {
        c.last_buf_len_ = -1; // never a valid bufLen: the next look reads the layout again
        continue;
      }
    }

    const Steady now = clock.steady_now();
    if (now >= deadline)
      return timed_out();
    if (c.config_.use_sleep) {
      clock.sleep_for(c.config_.poll_sleep);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto ms = static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), 4294967295));
    switch (c.event_->wait(ms)) {
    case platform::EventWait::Signalled:
      continue;
    case platform::EventWait::TimedOut:
      return timed_out();
    case platform::EventWait::Failed:
      return disconnected();
    }
  }
}

bool is_fresh(const IrsdkConnection& c) {
  if (c.disconnected_ || !c.header_.connected() || !c.last_frame_time_ || c.system_ == nullptr)
    return false;
  return c.system_->clock().steady_now() - *c.last_frame_time_ < c.config_.staleness;
}

std::expected<void, IrsdkError> broadcast_telemetry_command(std::uint32_t argument,
                                                            SdkSystem& system) {
  const std::uint64_t first = 10u + static_cast<std::uint64_t>(argument) * 65536u;
  return system.broadcast(first, 0);
}

} // namespace gridlune::irsdk
