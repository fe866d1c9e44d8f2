// LoaderState: the one record of loader state that every part of the tool shares.
//
// Prompts and the loader-mode command, the prompt wait limit, the port numbers, the script
// being read, the description of the file to upload with its three chain flags, and the
// run-control flags. One instance lives for the whole run; tests build their own.
//
// The texts that the stored formats give fixed widths (prompts, the script rows, the upload
// descriptor) are kept as std::string with their width as a named limit. Nothing is ever
// truncated silently: code that stores into such a field checks the limit first and refuses
// over-long input with a message (see the script commands and the settings reader).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace romwell {

// The bytes of the upload file as its sum was taken (defined by the upload library).
class UploadImage;

// Widths of the formats, written once.
inline constexpr std::size_t kMaxPromptLength = 9;            // PrimaryPrompt, SecondaryPrompt
inline constexpr std::size_t kMaxCommandLineLength = 199;     // one script command line
inline constexpr std::size_t kMaxScriptLines = 300;           // command lines in one run
inline constexpr std::size_t kMaxCommandBufferLength = 399;   // CommandBuffer
inline constexpr std::size_t kMaxAutoScriptPathLength = 199;  // AutoScriptPath
inline constexpr std::size_t kMaxUploadPathLength = 299;      // UploadPath
inline constexpr std::size_t kMaxLoadAddressLength = 49;      // LoadAddress
inline constexpr std::size_t kMaxLoadVersionLength = 89;      // LoadVersion

inline constexpr int kRestingPromptTimeoutTicks = 255;
inline constexpr int kDefaultSettleDelayMs = 3600;

struct LoaderState {
  // Prompts and exchange.
  std::string PrimaryPrompt = "#";
  std::string SecondaryPrompt = ">";
  std::string LoaderModeCommand = "LOADR\r";
  std::string AwaitedPrompt;
  int PromptTimeoutTicks = kRestingPromptTimeoutTicks;
  int Probing = 0;
  int SettleDelayMs = kDefaultSettleDelayMs;

  // Ports.
  int ConfiguredPort = 0;
  int PortUnderTest = 0;
  int LastGoodPort = 0;

  // Run control.
  bool AutomaticMode = false;
  bool UploadIdle = true;
  // Kept beside the progress window in the desktop program; one field here for every host.
  int CancelRequested = 0;
  // Set when an upload step failed while the script went on (a file that does not open or
  // read, an upload that did not complete); the run then ends unsuccessful. Cleared when a
  // script starts.
  bool UploadStepFailed = false;

  // Script.
  std::string AutoScriptPath;
  std::string ScriptPath;
  std::array<std::string, kMaxScriptLines> ScriptLines{};
  int CurrentLine = 0;
  int LinePos = 0;
  // The line of the script file whose command runs now (1 for the first), for reports.
  long long ScriptFileLine = 0;
  std::string LineCopy;

  // Upload descriptor.
  std::string CommandBuffer;
  std::string UploadPath;
  std::string LoadAddress;
  std::string LoadVersion;
  std::uint32_t FileChecksum = 0;
  std::int32_t FileSize = 0;
  // The bytes that FileSize and FileChecksum describe, read once by _LA; the transfer sends
  // exactly these and lets them go. Null until a sum is taken, once they have been sent, and
  // once _LF names another file.
  std::shared_ptr<const UploadImage> UploadBytes;
  std::int32_t BlockCount = 0;
  bool FileReady = false;
  bool AddressReady = false;
  bool VersionReady = false;
  std::string MessageText;
};

}  // namespace romwell
