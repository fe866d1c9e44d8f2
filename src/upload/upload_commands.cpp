#include "upload/upload_commands.h"

#include <chrono>

#include "core/test_time_scale.h"
#include "core/text_rules.h"
#include "link/prompt_exchange.h"
#include "upload/block_transfer.h"
#include "upload/upload_descriptor.h"
#include "upload/upload_file.h"

namespace romwell {

namespace {

using namespace std::chrono_literals;

constexpr auto kBeforeUploadPause = 500ms;
constexpr int kPromptTicks = 20;
constexpr char kNoPromptBeforeUpload[] =
    "Error! Unable to receive prompt before upload.... Exiting script.";

std::string to_capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool cmd_LF(Loader& l, const std::string& path) {
  LoaderState& st = l.state;
  st.UploadPath = path;
  // The bytes of an earlier file are not this file's.
  st.UploadBytes.reset();
  const OpenRefusal refusal = file_refusal(st.UploadPath);
  if (refusal == OpenRefusal::None) {
    st.FileReady = true;
    return true;
  }
  st.MessageText = "Error! Unable to open file " + st.UploadPath + ". Cannot upload file.";
  if (refusal == OpenRefusal::Folder || refusal == OpenRefusal::NotRegular) {
    st.MessageText += " It " + refusal_phrase(refusal) + ".";
  }
  l.message(st.MessageText);
  // The script goes on, but the run has not loaded what it was meant to.
  st.UploadStepFailed = true;
  return true;
}

bool cmd_LA(Loader& l, const std::string& address) {
  LoaderState& st = l.state;
  st.LoadAddress = address;
  if (get_file_checksum(l)) {
    st.AddressReady = true;
  } else if (!l.stopping()) {
    st.UploadStepFailed = true;
  }
  return true;
}

bool cmd_LV(Loader& l, const std::string& version) {
  LoaderState& st = l.state;
  st.LoadVersion = to_capitals(version);
  // A failed date leaves the text as it is; the upload goes ahead all the same.
  if (st.LoadVersion == "DATE") get_date(l);
  st.VersionReady = true;
  return true;
}

bool cmd_LD(Loader& l) {
  LoaderState& st = l.state;
  // No ladder of waits against a closed port; a lost one is a port failure.
  throw_if_lost(l.port);
  if (!l.port.isOpen()) {
    l.message(no_port_open_message());
    return false;
  }
  // The prompt is whatever the last assignment left awaited (normally SecondaryPrompt).
  st.PromptTimeoutTicks = kPromptTicks;
  if (!SendCOMCmd_GetPrompt(l, "\r")) {
    if (l.stopping() || !SendCOMCmd_GetPrompt(l, "\r")) {
      st.PromptTimeoutTicks = kRestingPromptTimeoutTicks;
      l.message(kNoPromptBeforeUpload);
      return false;
    }
  }
  st.PromptTimeoutTicks = kRestingPromptTimeoutTicks;
  // The unit must never get a load command line without the data it announces.
  if (!file_opens(st.UploadPath)) {
    st.MessageText = upload_open_error(st.UploadPath);
    l.message(st.MessageText);
    st.CancelRequested = 1;
    st.UploadStepFailed = true;
    return false;
  }
  st.CommandBuffer = load_command_line(st);
  send_command(l);
  if (l.stopping()) return false;
  l.desk.sleepMs(static_cast<int>(scaled_pause_ms(kBeforeUploadPause.count())));
  l.desk.processMessages();
  UploadButtonClick(l);
  st.VersionReady = false;
  return true;
}

}  // namespace romwell
