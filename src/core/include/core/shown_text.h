// ShownText: a message or status text as the loader composes it, kept in its pieces.
//
// The desktop shows the whole text. A host that names ports its own way (the console names
// the device behind a COM number) or has no RS232 Config menu to point at reads the pieces
// instead of searching the text: a mention of a port carries its COM number, the hint at the
// menu is a piece of its own. Plain strings convert to a text of one plain piece.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace romwell {

// The hint some messages carry; only a host with the RS232 Config menu has use for it.
inline constexpr char kMenuHint[] = " Select a COM port from the RS232 Config menu.";

class ShownText {
 public:
  struct Piece {
    enum class Kind {
      Text,      // plain text
      Port,      // a mention of COM `com` ("COM 1", "COM Port #1", "COM1 (/dev/ttyUSB0)")
      MenuHint,  // kMenuHint
    };
    Kind kind = Kind::Text;
    std::string text;  // as the desktop shows it
    int com = 0;       // a Port piece's COM number
    // A Port piece's words for COM n without a device ("COM 1", "COM Port #1", "COM1"): what
    // a host that names the device its own way puts it after.
    std::string mention;
  };

  ShownText() = default;
  ShownText(std::string text) { add(std::move(text)); }  // NOLINT: plain texts convert
  ShownText(const char* text) : ShownText(std::string(text)) {}  // NOLINT

  ShownText& add(std::string text) {
    if (!text.empty()) pieces_.push_back({Piece::Kind::Text, std::move(text), 0, {}});
    return *this;
  }
  // A mention of COM `com` in the words `mention` ("COM 1", "COM Port #1").
  ShownText& port(int com, std::string mention) {
    std::string text = mention;
    pieces_.push_back({Piece::Kind::Port, std::move(text), com, std::move(mention)});
    return *this;
  }
  // A port's own label ("COM1 (/dev/ttyUSB0)"), shown as it is, that names COM `com`.
  ShownText& portLabel(int com, std::string label) {
    pieces_.push_back({Piece::Kind::Port, std::move(label), com, "COM" + std::to_string(com)});
    return *this;
  }
  ShownText& menuHint() {
    pieces_.push_back({Piece::Kind::MenuHint, kMenuHint, 0, {}});
    return *this;
  }

  ShownText& append(const ShownText& more) {
    pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
    return *this;
  }

  const std::vector<Piece>& pieces() const { return pieces_; }

  // The text as the desktop shows it.
  std::string whole() const {
    std::string text;
    for (const Piece& piece : pieces_) text += piece.text;
    return text;
  }
  // The COM number the text names (the first, if it named several); 0 when it names none.
  int com() const {
    for (const Piece& piece : pieces_) {
      if (piece.kind == Piece::Kind::Port) return piece.com;
    }
    return 0;
  }
  bool hasMenuHint() const {
    for (const Piece& piece : pieces_) {
      if (piece.kind == Piece::Kind::MenuHint) return true;
    }
    return false;
  }

 private:
  std::vector<Piece> pieces_;
};

}  // namespace romwell
