// The picker commands: status on the event loop, scan and uploads as picker jobs on the pool.
#include "call.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace {

using Slot = std::shared_ptr<Guarded<std::shared_ptr<PickerPort>>>;

// The picker out of its slot; the slot is locked only while the reference is copied.
std::expected<std::shared_ptr<PickerPort>, std::string> take_picker(const Slot& slot) {
  // g holds the lock's result: *g is the guard and **g the stored pointer. A failed lock leaves
  // here with its error.
  GL_TRY_RETURN(g, slot->lock());
  if (!**g)
    return std::unexpected(std::string(kPickerMissing));
  // A copy of the shared pointer: it keeps the picker alive after the guard is released on return,
  // so a long scan or upload does not block the slot.
  return **g;
}

// Decimal digits are already a valid JSON number, so no writer is needed: 12 becomes the text 12.
Outcome count_json(const std::uint64_t& n) {
  return std::to_string(n);
}

} // namespace

// Answers on the dispatching thread; the slot is already unlocked when status() runs.
Outcome cmd_ibt_status(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  GL_TRY_RETURN(picker, take_picker((*state)->ibt_picker));
  return json_of((*picker)->status());
}

// The job captures the slot, not the picker. The picker is looked up when the job starts, so one
// put in the slot while the job was queued is used, and a missing one is reported from the job.
void cmd_ibt_scan(Call& call) {
  GL_TRY(state, take_state(call));
  reply_after_job<records::ScanSummary>(
      call,
      [slot = (*state)->ibt_picker]() -> std::expected<records::ScanSummary, std::string> {
        GL_TRY_RETURN(picker, take_picker(slot));
        return (*picker)->scan();
      },
      [](const records::ScanSummary& s) { return json_of(s); });
}

// The argument is decoded before the job is queued and moved into it, because the call may be gone
// by the time the job runs.
void cmd_ibt_upload_batch(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(md5, call.args.required<std::string>(call.command, "sourceMd5"));
  reply_after_job<std::uint64_t>(
      call,
      [slot = (*state)->ibt_picker,
       md5 = std::move(*md5)]() -> std::expected<std::uint64_t, std::string> {
        GL_TRY_RETURN(picker, take_picker(slot));
        return (*picker)->upload_batch(md5);
      },
      count_json);
}

void cmd_ibt_upload_parts(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(md5, call.args.required<std::string>(call.command, "sourceMd5"));
  GL_TRY(parts, call.args.required<std::vector<std::uint64_t>>(call.command, "partIndices"));
  reply_after_job<std::uint64_t>(
      call,
      [slot = (*state)->ibt_picker, md5 = std::move(*md5),
       parts = std::move(*parts)]() -> std::expected<std::uint64_t, std::string> {
        GL_TRY_RETURN(picker, take_picker(slot));
        return (*picker)->upload_parts(md5, parts);
      },
      count_json);
}

void cmd_ibt_retry_batch(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(md5, call.args.required<std::string>(call.command, "sourceMd5"));
  // Two layers: *part below unwraps only the decoding result. What the job captures is still an
  // optional, so retry_batch itself sees whether partIndex was given.
  GL_TRY(part, call.args.optional<std::uint64_t>(call.command, "partIndex"));
  reply_after_job<std::uint64_t>(
      call,
      [slot = (*state)->ibt_picker, md5 = std::move(*md5),
       part = *part]() -> std::expected<std::uint64_t, std::string> {
        GL_TRY_RETURN(picker, take_picker(slot));
        return (*picker)->retry_batch(md5, part);
      },
      count_json);
}

} // namespace gridlune::commands
