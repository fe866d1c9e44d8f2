/*
 * Translates between a serial port's bytes and settings and the Telnet stream of a network port.
 * Outgoing bytes are built by start, encodeData and the request helpers; incoming ones go through
 * decode, a state machine that takes one byte at a time and passes commands to command, negotiate
 * and subnegotiation. The state, the partial subnegotiation and the option tables live in the
 * object, so a connection needs its own Codec, fed in the order received. start and negotiate
 * share the tables: an option marked WantYes by the first is not answered again by the second.
 */
#include "link/rfc2217_codec.h"

namespace romwell::rfc2217 {

namespace {

// RFC 2217 numbers parity 1 to 5 (none, odd, even, mark, space) and stop sizes 1, 2 and 1.5.
constexpr std::uint8_t kWireParity[] = {1, 2, 3, 4, 5};
constexpr std::uint8_t kStopOne = 1;
constexpr std::uint8_t kStopTwo = 2;

bool supported_here(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// The COM port option is missing here because we are the side that offers it: DO 44 is agreed to,
// WILL 44 is answered with DONT 44.
bool supported_there(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

void put_option(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

// On a fresh codec this gives five requests of three bytes, 15 in all. WantYes records that a
// request is under way, so the server's consent later needs no reply, and a second call does not
// repeat it.
std::string Codec::start() {
  std::string out;
  // What the server has already asked for and we agreed to is not asked again.
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
    if (us_[option] != Side::No) continue;
    us_[option] = Side::WantYes;
    put_option(out, kWill, option);
  }
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    if (him_[option] != Side::No) continue;
    him_[option] = Side::WantYes;
    put_option(out, kDo, option);
  }
  return out;
}

void Codec::encodeData(std::string_view data, std::string& out) {
  out.reserve(out.size() + data.size());
  for (const char c : data) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
}

// Just the value goes through encodeData. The framing IACs must stay single, and a single 0xFF in
// the value would be read as the start of a command.
std::string Codec::request(Command command, std::string_view value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb),
                  static_cast<char>(kComPortOption), static_cast<char>(command)};
  encodeData(value, out);
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

std::string Codec::setBaudRate(std::uint32_t baud) {
  // Most significant byte first: 9600 is 0x2580 and goes out as 00 00 25 80. The length is passed
  // explicitly because the value contains zero bytes.
  const char value[] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                        static_cast<char>(baud >> 8), static_cast<char>(baud)};
  return request(Command::SetBaudRate, std::string_view(value, sizeof value));
}

std::string Codec::setDataSize(int bits) {
  return request(Command::SetDataSize, std::string(1, static_cast<char>(bits)));
}

// Uses the enum's number as index, so Parity must keep the order of kWireParity. A number outside
// the table is sent as 1, no parity.
std::string Codec::setParity(Parity parity) {
  const auto index = static_cast<std::size_t>(parity);
  const std::uint8_t wire = index < sizeof kWireParity ? kWireParity[index] : kWireParity[0];
  return request(Command::SetParity, std::string(1, static_cast<char>(wire)));
}

// Any count other than 2 is sent as one stop bit.
std::string Codec::setStopSize(int bits) {
  const std::uint8_t wire = bits == 2 ? kStopTwo : kStopOne;
  return request(Command::SetStopSize, std::string(1, static_cast<char>(wire)));
}

std::string Codec::setControl(std::uint8_t value) {
  return request(Command::SetControl, std::string(1, static_cast<char>(value)));
}

std::string Codec::purge(std::uint8_t which) {
  return request(Command::PurgeData, std::string(1, static_cast<char>(which)));
}

void Codec::decode(std::string_view received, std::string& data, std::string& reply) {
  for (const char c : received) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Iac;
        } else {
          data.push_back(c);
        }
        break;
      case State::Iac:
        // A doubled 0xFF is one data byte; any other byte after IAC is a command.
        if (byte == kIac) {
          data.push_back(c);
          state_ = State::Data;
        } else {
          command(byte);
        }
        break;
      case State::Will:
      case State::Wont:
      case State::Do:
      case State::Dont:
        negotiate(state_, byte, reply);
        state_ = State::Data;
        break;
      case State::Sb:
        if (byte == kIac) {
          state_ = State::SbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(c);
        } else {
          sbOverflow_ = true;
        }
        break;
      case State::SbIac:
        // A doubled 0xFF is stored once and counts once towards the limit.
        if (byte == kIac) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(c);
          } else {
            sbOverflow_ = true;
          }
          state_ = State::Sb;
        } else if (byte == kSe) {
          if (!sbOverflow_) subnegotiation();
          state_ = State::Data;
        } else {
          // A subnegotiation cut short by another command: dropped, the command counts.
          command(byte);
        }
        break;
    }
  }
}

// Going back to Data first means a command without an option byte is complete here; the cases
// below choose another state when more bytes must follow.
void Codec::command(std::uint8_t byte) {
  state_ = State::Data;
  switch (byte) {
    case kWill:
      state_ = State::Will;
      break;
    case kWont:
      state_ = State::Wont;
      break;
    case kDo:
      state_ = State::Do;
      break;
    case kDont:
      state_ = State::Dont;
      break;
    case kSb:
      // Cleared at the start, not the end, so remains of a subnegotiation that was cut short or
      // overflowed cannot leak into the next.
      sb_.clear();
      sbOverflow_ = false;
      state_ = State::Sb;
      break;
    default:
      break;  // NOP, go-ahead, data mark and the like carry nothing for a serial line
  }
}

// DO and DONT concern our side, WILL and WONT the server's. After start(), DO 44 finds WantYes and
// moves it to Yes in silence; an unprompted DO 0 finds No and is answered with WILL 0.
void Codec::negotiate(State verb, std::uint8_t option, std::string& reply) {
  Side& side = (verb == State::Do || verb == State::Dont) ? us_[option] : him_[option];
  const bool here = verb == State::Do || verb == State::Dont;
  const bool enable = verb == State::Do || verb == State::Will;
  const bool supported = here ? supported_here(option) : supported_there(option);
  const std::uint8_t yes = here ? kWill : kDo;
  const std::uint8_t no = here ? kWont : kDont;
  if (enable) {
    if (!supported) {
      put_option(reply, no, option);  // refused; its state stays No, so this is said once
      return;
    }
    if (side == Side::No) put_option(reply, yes, option);
    side = Side::Yes;
    return;
  }
  // Switching off is confirmed only if the option was on. From WantYes the refusal is itself the
  // answer to our request, and from No nothing changes.
  if (side == Side::Yes) put_option(reply, no, option);
  // Refused whenever it comes: in answer to our request, before it, or after agreeing.
  if (here && option == kComPortOption) comPortRefused_ = true;
  side = Side::No;
}

void Codec::subnegotiation() {
  // The buffer holds the option, the command code, then the value, so two bytes are the least that
  // can be read.
  if (sb_.size() < 2 || static_cast<std::uint8_t>(sb_[0]) != kComPortOption) return;
  const auto code = static_cast<std::uint8_t>(sb_[1]);
  const std::string_view value = std::string_view(sb_).substr(2);
  // Also guards the subtraction below: code 107 becomes 7, NotifyModemState, while one under 100
  // would go negative.
  if (code < kServerOffset) return;  // a client's command: a server never sends one
  switch (static_cast<Command>(code - kServerOffset)) {
    case Command::NotifyModemState:
      if (value.size() == 1) {
        modemState_ = static_cast<std::uint8_t>(value[0]);
        // Counted even when the state is unchanged, so a caller can tell a new report from an old
        // one.
        ++modemReports_;
      }
      break;
    case Command::SetBaudRate:
      if (value.size() == 4) {
        std::uint32_t baud = 0;
        // The cast to unsigned matters where char is signed: 0x80 in 00 00 25 80 would otherwise
        // extend its sign over the bytes already gathered.
        for (const char c : value) baud = (baud << 8) | static_cast<std::uint8_t>(c);
        serverBaud_ = baud;
      }
      break;
    case Command::FlowControlSuspend:
      // Just recorded: encodeData does not look at it, so holding data back is up to the caller.
      suspended_ = true;
      break;
    case Command::FlowControlResume:
      suspended_ = false;
      break;
    default:
      break;  // confirmations of the other settings, line state: nothing to act on
  }
}

}  // namespace romwell::rfc2217
