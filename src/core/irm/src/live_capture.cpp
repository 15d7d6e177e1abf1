/*
 * Joins the simulator source, the recording engine and the capture pass into one session that the
 * service can drive. The source supplies the pass, the pass works on the engine, and parts the
 * engine hands to its sink are forwarded to the uploader. The SDK and the uploader are borrowed,
 * so both must outlive the session.
 */
#include "gridlune/core/irm/live_capture.hpp"

#include <memory>
#include <utility>

#include "gridlune/core/irm/capture_loop.hpp"

namespace gridlune::core::irm {

namespace {

// Closed segments go to the upload queue.
class UploaderSink final : public IrmPartSink {
public:
  explicit UploaderSink(IrmUploader& uploader) : uploader_(&uploader) {}
  void enqueue_part(const std::filesystem::path& path, const records::IrmPartMeta& meta,
                    std::uint32_t part_index) override {
    (void)uploader_->enqueue_part(path, meta, part_index);
  }
  void reset_uploaded_parts() override { uploader_->reset_uploaded_parts(); }

private:
  // Not owned: the engine shares ownership of this sink, but that does not keep the uploader
  // alive.
  IrmUploader* uploader_;
};

class LiveCapture final : public CaptureSession {
public:
  LiveCapture(irsdk::SdkSystem& sdk, const std::filesystem::path& recordings_dir,
              IrmUploader& uploader, CredentialProvider user_id, std::uint64_t max_bytes)
      : source_(irsdk::IrsdkConfig{}, sdk),
        engine_(recordings_dir, std::make_shared<UploaderSink>(uploader), std::move(user_id),
                max_bytes),
        pass_(engine_, source_) {}

  bool pass() override { return pass_.run(kPollTimeoutMs); }
  bool recording() const override { return pass_.recording(); }
  void end_session() override { pass_.end_session(); }

private:
  static constexpr std::uint32_t kPollTimeoutMs = 1000;
  // Declaration order matters: pass_ is built from references to the engine and the source, so it
  // must be constructed after both and destroyed before them.
  irsdk::IrmSource source_;
  IrmEngine engine_;
  CapturePass pass_;
};

} // namespace

CaptureFactory live_capture_factory(irsdk::SdkSystem& sdk) {
  // The SDK is captured by reference, so it must also outlive the returned factory and its copies.
  return [&sdk](const std::filesystem::path& recordings_dir, IrmUploader& uploader,
                std::function<std::optional<std::string>()> user_id,
                std::uint64_t max_segment_bytes) -> std::unique_ptr<CaptureSession> {
    return std::make_unique<LiveCapture>(sdk, recordings_dir, uploader, std::move(user_id),
                                         max_segment_bytes);
  };
}

} // namespace gridlune::core::irm
