// The Telnet side of a port on the network: option negotiation, the COM-PORT-OPTION requests
// of RFC 2217 and the byte stuffing of data, as bytes in and bytes out. No sockets, no Qt: the
// network port feeds it what the socket received and writes what it returns.
//
// Contract:
// - start() is the opening request: binary mode both ways, suppress-go-ahead both ways, and
//   the COM port option on our side. Requests for the COM port option may be sent once
//   comPortAccepted() is true.
// - decode() splits received bytes into data (appended to `data`, 0xFF 0xFF undone) and
//   protocol; answers to the server's option requests are appended to `reply`, which the
//   caller must send. Options we do not support are refused once; an answer that changes
//   nothing is not answered (no negotiation loops). Decoding may stop anywhere, also inside
//   a command: the next call goes on from there.
// - A subnegotiation longer than kMaxSubnegotiation bytes is dropped whole; the stream goes on.
// - encodeData() doubles every 0xFF byte; nothing else in data is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/com_port.h"

namespace romwell::rfc2217 {

// Telnet commands and options (RFC 854, 856, 858) and the COM port option (RFC 2217).
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// Client-to-server command codes; the server answers with the code plus 100.
enum class Command : std::uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values and PURGE-DATA values used here.
inline constexpr std::uint8_t kControlHardwareFlow = 3;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kPurgeReceive = 1;
inline constexpr std::uint8_t kPurgeTransmit = 2;

// Modem-state bits of NOTIFY-MODEMSTATE.
inline constexpr std::uint8_t kModemCts = 0x10;
inline constexpr std::uint8_t kModemDcd = 0x80;

inline constexpr std::size_t kMaxSubnegotiation = 64;

class Codec {
 public:
  // The opening option requests.
  std::string start();

  // Splits received bytes into data and protocol; see the contract above.
  void decode(std::string_view received, std::string& data, std::string& reply);

  // Data as it goes on the wire: every 0xFF doubled, appended to `out`.
  static void encodeData(std::string_view data, std::string& out);

  // One COM-PORT-OPTION request: IAC SB 44 command value IAC SE, 0xFF in the value doubled.
  static std::string request(Command command, std::string_view value = {});
  static std::string setBaudRate(std::uint32_t baud);
  static std::string setDataSize(int bits);
  static std::string setParity(Parity parity);
  static std::string setStopSize(int bits);
  static std::string setControl(std::uint8_t value);
  static std::string purge(std::uint8_t which);

  // The server has agreed to (refused) the COM port option.
  bool comPortAccepted() const { return us_[kComPortOption] == Side::Yes; }
  bool comPortRefused() const { return comPortRefused_; }
  bool binaryBothWays() const { return us_[kBinary] == Side::Yes && him_[kBinary] == Side::Yes; }
  // The last modem state the server reported, and how many reports came so far.
  std::optional<std::uint8_t> modemState() const { return modemState_; }
  unsigned modemReports() const { return modemReports_; }
  // The baud rate the server last confirmed.
  std::optional<std::uint32_t> serverBaud() const { return serverBaud_; }
  // The server asked us to stop sending data (FLOWCONTROL-SUSPEND) and has not resumed.
  bool suspended() const { return suspended_; }

 private:
  enum class State { Data, Iac, Will, Wont, Do, Dont, Sb, SbIac };
  enum class Side : std::uint8_t { No, WantYes, Yes };

  void command(std::uint8_t byte);
  void negotiate(State verb, std::uint8_t option, std::string& reply);
  void subnegotiation();

  State state_ = State::Data;
  Side us_[256] = {};   // options on our side (WILL / WONT)
  Side him_[256] = {};  // options on the server's side (DO / DONT)
  bool comPortRefused_ = false;
  std::string sb_;
  bool sbOverflow_ = false;
  std::optional<std::uint8_t> modemState_;
  unsigned modemReports_ = 0;
  std::optional<std::uint32_t> serverBaud_;
  bool suspended_ = false;
};

}  // namespace romwell::rfc2217
