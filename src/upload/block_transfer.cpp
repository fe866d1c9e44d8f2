#include "upload/block_transfer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>

#include "core/test_time_scale.h"
#include "core/text_rules.h"
#include "link/prompt_exchange.h"
#include "upload/byte_sum.h"
#include "upload/upload_file.h"
#include "upload/upload_descriptor.h"
#include "upload/upload_image.h"

namespace romwell {

namespace {

using namespace std::chrono_literals;

constexpr auto kBeforeFirstBlock = 50ms;
constexpr auto kBeforeCancelledMessage = 500ms;
constexpr auto kBetweenPromptTries = 500ms;
// The drain wait and the CTS wait each give the unit at least this long.
constexpr auto kMinLineWait = 900ms;
constexpr int kPromptCheckTicks = 20;
constexpr int kLastPromptCheckTicks = 170;

constexpr char kOverflow[] = "Error! Communications Port Output Buffer Overflow. Cancel upload.";
constexpr char kNeverEmpties[] =
    "Error! Output Buffer never empties. Check RS232 connection. Cancel upload.";
constexpr char kNoCts[] = "Error! CTS line not set. Check RS232 connection. Cancel upload.";
constexpr char kPortFailure[] =
    "Timeout error! RS232 connection failure! Please check RS232 connection. Exiting script.";
constexpr char kNoPromptAfterUpload[] =
    "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.";

// A fixed pause of the loader's (the tests may shorten it; never a wait for the line).
void sleep_for(Loader& l, std::chrono::milliseconds pause) {
  if (!l.stopping()) l.desk.sleepMs(static_cast<int>(scaled_pause_ms(pause.count())));
}

// A failure of the transfer: the operator is told, and the blocks and the script stop.
void cancel(Loader& l, const ShownText& text) {
  l.state.MessageText = text.whole();
  l.message(text);
  l.state.CancelRequested = 1;
  l.state.UploadStepFailed = true;
}

// How long `length` bytes take on the line at the port's rate and framing: a start bit, the
// data bits, a parity bit if any and the stop bits per byte. Rounded up.
std::int64_t line_time_ms(const ComPort& port, int length) {
  const int baud = port.baud();
  if (baud <= 0) return 0;
  const int bits_per_byte = line_bits_per_byte(port.dataBits(), port.parity(), port.stopBits());
  return (std::int64_t{length} * bits_per_byte * 1000 + baud - 1) / baud;
}

// Why a port that should be open is not: the device that went away says so itself.
PortError closed_port_error(const ComPort& port, const char* otherwise) {
  return port.lostReason().empty() ? PortError(otherwise, PortError::Kind::NotOpen)
                                    : port.lostError();
}

enum class WaitEnd { Ready, TimedOut, Stopping };

// Waits until `ready` holds or `limit_ms` have passed. Window messages are handled on every
// pass; the port wakes the wait when output goes out or a line changes.
template <class Ready>
WaitEnd wait_until(Loader& l, std::int64_t limit_ms, Ready ready) {
  const std::int64_t deadline = l.desk.nowMs() + limit_ms;
  for (;;) {
    // A device that goes away while a block waits is a port failure, not a slow line.
    if (!l.port.isOpen()) {
      throw closed_port_error(l.port, "the port closed during the transfer");
    }
    if (ready()) return WaitEnd::Ready;
    if (l.desk.nowMs() >= deadline) return WaitEnd::TimedOut;
    l.desk.processMessages();
    if (l.stopping()) return WaitEnd::Stopping;
    if (!ready()) l.desk.waitForPort(l.port, deadline);
  }
}

// A running transfer as its host shows it (a progress window, the line settings out of reach),
// ended exactly once on whichever way the transfer ends.
class TransferWindows {
 public:
  explicit TransferWindows(Loader& l) : l_(l) {}
  void open() {
    const LoaderState& st = l_.state;
    // A new transfer starts with a clean stop flag, whatever an earlier one left.
    l_.state.CancelRequested = 0;
    l_.desk.showProgress(
        ProgressFacts{st.UploadPath, st.FileSize, st.FileChecksum, st.LoadAddress, st.BlockCount});
    progressShown_ = true;
  }
  void close() {
    if (progressShown_) l_.desk.hideProgress();
    progressShown_ = false;
  }

 private:
  Loader& l_;
  bool progressShown_ = false;
};

// Copies the next `length` bytes of the image at `offset`. A file that has shrunk since its sum
// was taken, or that fails to read, ends the transfer: nothing stands in for the missing bytes.
bool read_block(Loader& l, const UploadImage& image, std::uint64_t offset, char* block,
                int length) {
  const auto copied = image.copy(offset, block, static_cast<std::size_t>(length));
  if (copied == UploadImage::Copy::Whole) {
    image.release(offset + static_cast<std::uint64_t>(length));
    return true;
  }
  const std::string& path = l.state.UploadPath;
  if (copied == UploadImage::Copy::ReadFailed) {
    cancel(l, "Error reading file " + path + ". Cancel upload.");
  } else {
    cancel(l, "Error! File " + path + " is shorter than the " + std::to_string(l.state.FileSize) +
                  " bytes announced to the unit. Cancel upload.");
  }
  return false;
}

// The count and 16-bit sum of the bytes handed to the port so far in one transfer.
struct SentBytes {
  std::int64_t count = 0;
  std::uint64_t sum = 0;
  void add(const char* data, int length) {
    sum += byte_sum(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(length));
    count += length;
  }
  std::uint32_t sum16() const { return static_cast<std::uint32_t>(sum % 65536); }
};

// The bytes about to complete the image must be the bytes the load command line announced: a
// file replaced or rewritten after its sum was taken is caught before its last block goes
// out, so the unit never holds a whole image under the wrong sum.
bool matches_announcement(Loader& l, const SentBytes& sent) {
  const LoaderState& st = l.state;
  if (sent.count == st.FileSize && sent.sum16() == (st.FileChecksum & 0xFFFF)) return true;
  char announced[8];
  char actual[8];
  std::snprintf(announced, sizeof announced, "%04x", static_cast<unsigned>(st.FileChecksum));
  std::snprintf(actual, sizeof actual, "%04x", static_cast<unsigned>(sent.sum16()));
  cancel(l, "Error! File " + st.UploadPath + " changed after its sum was taken: its bytes sum to " +
                actual + ", not the " + announced +
                " announced to the unit. The last block was not sent. Cancel upload.");
  return false;
}

void send_blocks(Loader& l, const UploadImage& image) {
  LoaderState& st = l.state;
  const int rest = st.FileSize % kBlockSize;
  std::array<char, kBlockSize> block{};
  SentBytes sent;
  auto send = [&](int length) {
    if (!read_block(l, image, static_cast<std::uint64_t>(sent.count), block.data(), length)) {
      return false;
    }
    sent.add(block.data(), length);
    if (sent.count == st.FileSize && !matches_announcement(l, sent)) return false;
    SendByte(l, length, block.data());
    if (l.stopping()) return false;
    l.desk.stepProgress();
    return true;
  };
  for (int k = 0; k < st.BlockCount && st.CancelRequested == 0; ++k) {
    if (!send(kBlockSize)) return;
    l.desk.processMessages();
    if (l.stopping()) return;
  }
  if (st.CancelRequested != 0) return;
  // An empty file still sends its one empty block through the waits; a file of whole blocks
  // has no final block.
  if (st.BlockCount > 0 && rest == 0) return;
  send(rest);
}

void check_prompt_after_upload(Loader& l) {
  LoaderState& st = l.state;
  st.AwaitedPrompt = st.SecondaryPrompt;
  st.PromptTimeoutTicks = kPromptCheckTicks;
  if (SendCOMCmd_GetPrompt(l, "\r") || l.stopping()) return;
  sleep_for(l, kBetweenPromptTries);
  if (SendCOMCmd_GetPrompt(l, "\r") || l.stopping()) return;
  st.PromptTimeoutTicks = kLastPromptCheckTicks;
  const bool arrived = SendCOMCmd_GetPrompt(l, "\r");
  st.PromptTimeoutTicks = kRestingPromptTimeoutTicks;
  if (arrived || l.stopping()) return;
  cancel(l, kNoPromptAfterUpload);
}

void transfer_and_check(Loader& l, TransferWindows& windows) {
  LoaderState& st = l.state;
  ComPort& port = l.port;
  // The bytes go out from the image whose sum was taken, let go once they have (the file is not
  // held open between uploads: a build may write it anew). A second upload of the same
  // descriptor reads the file again; its last block is checked against the announced sum like
  // any other. A file that no longer opens (deleted since) is not sent all the same.
  std::shared_ptr<const UploadImage> image = std::move(st.UploadBytes);
  st.UploadBytes.reset();
  if (!image || image->path() != st.UploadPath) {
    image = UploadImage::take(st.UploadPath, static_cast<std::uint64_t>(kMaxUploadFileSize),
                              [&] { return l.stopping(); })
                .image;
  }
  if (!image || !file_opens(st.UploadPath)) {
    // The load command line has gone out already: the unit waits for data that will not come.
    cancel(l, upload_open_error(st.UploadPath));
    st.UploadIdle = true;
    return;
  }
  if (!port.isOpen()) {
    cancel(l, no_port_open_message());
  } else {
    st.BlockCount = st.FileSize / kBlockSize;
    port.flushInBuffer();
    port.flushOutBuffer();
    windows.open();
    sleep_for(l, kBeforeFirstBlock);
    send_blocks(l, *image);
    windows.close();
  }
  st.UploadIdle = true;
  if (l.stopping()) return;

  if (st.CancelRequested != 0) {
    sleep_for(l, kBeforeCancelledMessage);
    l.desk.processMessages();
    st.MessageText =
        "Upload cancelled/incomplete!!! Upload for " + st.UploadPath + " section was incomplete.";
    l.message(st.MessageText);
  } else if (st.SettleDelayMs > 0) {
    l.desk.waitStarting(Desk::WaitKind::SettlePause, "the settle pause after the upload",
                        st.SettleDelayMs);
    l.desk.sleepMs(static_cast<int>(scaled_pause_ms(st.SettleDelayMs)));
    l.desk.waitEnded();
  }
  l.desk.processMessages();
  if (port.isOpen() && !l.stopping()) check_prompt_after_upload(l);
  l.desk.processMessages();
}

}  // namespace

std::string upload_open_error(const std::string& path) {
  return "Error opening " + path + ".\r";
}

void SendByte(Loader& l, int length, const char* buffer) {
  ComPort& port = l.port;
  if (l.stopping()) return;
  if (length < 0) length = 0;
  // A port that closed under the transfer is a port failure, like the hand-over on it would be.
  if (!port.isOpen()) throw closed_port_error(port, "the port is not open");
  // Only the low 16 bits count, as the port reports them.
  if (static_cast<std::uint16_t>(port.outBuffFree()) < length) {
    cancel(l, kOverflow);
    return;
  }
  // The hand-over only queues the bytes and returns at once; a failing device raises PortError
  // here, which the upload catches.
  port.putBlock(buffer, length);
  // What went to the port, for hosts that keep a record of it (a hash of the image sent).
  l.desk.blockHandedOver(std::string_view(buffer, static_cast<std::size_t>(length)));

  const std::int64_t drain_limit = kMinLineWait.count() + 2 * line_time_ms(port, length);
  switch (wait_until(l, drain_limit,
                     [&] { return static_cast<std::uint16_t>(port.outBuffUsed()) == 0; })) {
    case WaitEnd::Ready:
      break;
    case WaitEnd::TimedOut:
      // What is still pending stays queued.
      cancel(l, kNeverEmpties);
      return;
    case WaitEnd::Stopping:
      return;
  }
  switch (wait_until(l, kMinLineWait.count(), [&] { return port.cts(); })) {
    case WaitEnd::Ready:
      port.flushOutBuffer();
      return;
    case WaitEnd::TimedOut:
      cancel(l, kNoCts);
      return;
    case WaitEnd::Stopping:
      return;
  }
}

void UploadButtonClick(Loader& l) {
  if (l.stopping()) return;
  LoaderState& st = l.state;
  st.UploadIdle = false;
  TransferWindows windows(l);
  try {
    transfer_and_check(l, windows);
    l.desk.uploadEnded(st.CancelRequested == 0 && !l.stopping() && l.port.isOpen());
  } catch (const PortError& error) {
    if (error.kind() == PortError::Kind::Lost) l.desk.portLost(error);
    l.desk.uploadEnded(false);
    // The device went away (a USB adapter pulled out): put the windows back and stop the
    // script, with one message.
    windows.close();
    st.UploadIdle = true;
    if (l.stopping()) return;
    // The operator learns why: the device that went away, the write that failed.
    ShownText text(std::string(kPortFailure) + " (");
    text.append(port_error_text(error, l.port.comNumber()));
    cancel(l, text.add(")"));
    l.desk.processMessages();
  }
}

}  // namespace romwell
