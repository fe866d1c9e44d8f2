#include "script/script_check.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "core/loader_state.h"
#include "script/script_commands.h"
#include "script/script_lines.h"
#include "core/text_file.h"
#include "core/text_rules.h"
#include "upload/upload_descriptor.h"
#include "upload/upload_file.h"
#include "upload/upload_image.h"

namespace romwell {

namespace {

// A relative upload path is found from the working folder: a refusal says where that was.
std::string looked_at(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path given(path);
  if (given.is_absolute()) return {};
  const std::filesystem::path tried = std::filesystem::absolute(given, ec);
  if (ec) return {};
  return " (looked for " + tried.lexically_normal().string() + ")";
}


// The command that `name` spells in another case ("_lf" for "_LF"); empty when none.
std::string command_in_other_case(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return find_script_command(upper) != nullptr ? upper : std::string();
}

// The commands of the chain steps before `step`, as a list: "_LF, _LA and _LV".
std::string steps_before(ChainStep step) {
  std::vector<std::string_view> names;
  for (const ScriptCommand& command : script_commands()) {
    if (command.chain != ChainStep::None && command.chain < step) names.push_back(command.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// A field's name as a finding names it, within a sentence ("load address").
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 32) {
      out += "\\x" + std::string(1, "0123456789abcdef"[(c >> 4) & 15]) + "0123456789abcdef"[c & 15];
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Size of a file that opens as a regular file for reading, and with `withSum` its 16-bit sum
// (read to its end); nothing when it does not open or cannot be read to its end. Without the
// sum nothing is read: the run reads the file once, when _LA takes its sum.
std::optional<std::pair<std::int64_t, std::uint32_t>> size_and_sum(const std::string& path,
                                                                   bool withSum) {
  RawFile file(path);
  if (!file.isOpen()) return std::nullopt;
  if (!withSum) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_path(path), ec);
    if (ec) return std::nullopt;
    return std::make_pair(static_cast<std::int64_t>(size), std::uint32_t{0});
  }
  file.close();
  const UploadImage::Taken taken =
      UploadImage::take(path, std::numeric_limits<std::uint64_t>::max());
  if (!taken.image) return std::nullopt;
  return std::make_pair(static_cast<std::int64_t>(taken.image->size()), taken.image->sum());
}

// Follows one script through its command lines.
class Checker {
 public:
  explicit Checker(const CheckInput& in) : in_(in), flags_(std::make_unique<LoaderState>()) {}

  CheckReport run() {
    checkSettings();
    // Opened as the reader opens it: regular files only, a UTF-8 mark skipped, UTF-16 and
    // UTF-32 refused by name.
    OpenedFile opened = open_regular_file(in_.scriptPath);
    if (!opened.file) return fileError("the script " + refusal_phrase(opened.refusal));
    if (const std::string wide = skip_byte_order_mark(opened.file.get()); !wide.empty()) {
      return fileError("the script is saved as " + wide + " text. Save it as ANSI or UTF-8.");
    }
    ScriptLineSource source(opened.file.get());
    bool readOn = true;
    while (const auto line = source.next()) {
      if (!checkLine(*line)) {
        readOn = false;
        break;
      }
      // A NUL byte makes it no text file: nothing further is worth reading (a sparse file of
      // gigabytes ends here, not after all of them).
      if (source.firstNulLine() != 0) {
        readOn = false;
        break;
      }
    }
    if (source.failed()) fileError("the script could not be read to its end");
    if (source.firstNulLine() != 0) {
      add(source.firstNulLine(), true, "the script is not a text file: it holds a NUL byte");
    }
    if (readOn && !source.failed()) checkWhole(source);
    if (in_.strict) {
      for (auto& finding : report_.findings) finding.error = !finding.note;
    }
    return std::move(report_);
  }

 private:
  void add(long long line, bool error, std::string text, std::string file = {}) {
    report_.findings.push_back(
        {file.empty() ? in_.scriptPath : std::move(file), line, error, std::move(text)});
  }
  void addNote(long long line, std::string text) {
    add(line, false, std::move(text));
    report_.findings.back().note = true;
  }
  CheckReport fileError(const std::string& text) {
    add(0, true, text);
    return std::move(report_);
  }

  void checkSettings() {
    if (in_.settingsPath.empty()) return;
    const auto warn = [&](const char* which, int position) {
      add(0, false,
          std::string("the ") + which + " prompt (position " + std::to_string(position) +
              ") is empty: every wait for it succeeds at once",
          in_.settingsPath);
    };
    if (in_.primaryPrompt.empty()) warn("primary", 14);
    if (in_.secondaryPrompt.empty()) warn("secondary", 15);
  }

  // What only the whole script shows: a script that loads or sends nothing.
  void checkWhole(const ScriptLineSource& source) {
    if (source.lineFeeds() == 0 && source.carriageReturns() > 0) {
      add(0, false,
          "the lines end in carriage returns without line feeds: the whole script reads as one "
          "line");
    }
    if (commandLines_ == 0) {
      add(0, false, "the script holds no command line: it sends nothing and loads nothing");
    }
    if (flags_->FileReady || flags_->AddressReady || flags_->VersionReady) {
      add(chain_.line, false,
          "upload file " + quote(chain_.file) +
              " is never loaded: no _LA, _LV and _LD complete its chain after this line");
    }
  }

  // False when the reader would stop reading here.
  bool checkLine(const ScriptLine& line) {
    if (line.length > kMaxCommandLineLength) {
      add(line.number, true,
          "command line of " + decimal(static_cast<long long>(line.length)) +
              " characters, over the limit of " + decimal(kMaxCommandLineLength) +
              ": the script stops here");
      return false;
    }
    if (++commandLines_ > kMaxScriptLines) {
      add(line.number, true,
          "command line " + decimal(static_cast<long long>(commandLines_)) +
              ", over the limit of " + decimal(kMaxScriptLines) +
              " in one run: the script stops here");
      return false;
    }
    const std::string name = line.text.substr(0, 3);
    const ScriptCommand* command = find_script_command(name);
    if (command == nullptr) {
      const std::string meant = command_in_other_case(name);
      add(line.number, false,
          meant.empty()
              ? quote(name) + " starts like a command but matches none: the line does nothing"
              : quote(name) + " is " + meant +
                    " in another case: commands are matched as written, so the line does "
                    "nothing");
      return true;
    }
    at_ = line.number;
    text_ = line.text;
    checkCommand(*command);
    return true;
  }

  // One command line, taken as the dispatch takes it: the chain step enabled by the one
  // before, the argument by its form, the width of its field; then what it would do.
  void checkCommand(const ScriptCommand& command) {
    const std::string name(command.name);
    // A tab after the name is never what the language means (a command is followed by a
    // space), whatever the command: a value command without a space then does nothing, and
    // any other command runs on a line its author may have meant otherwise.
    const bool tab = text_.size() > 3 && text_[3] == '\t';
    const bool noValue =
        command.argument == ArgumentForm::BlankSeparatedValue && !blank_separated_value(text_);
    if (tab) {
      add(at_, false,
          "a tab follows " + name +
              (noValue ? ": its value must follow a space, so the line does nothing"
                       : ": a command is followed by a space; the line still runs, check that "
                         "it does what was meant"));
    } else if (noValue) {
      add(at_, false, name + " has no value after a space: the line does nothing");
    }
    // Each step is taken to succeed: a failing one stops the run or is an error found here.
    if (bool* enabled = enabling_flag(*flags_, command.chain)) {
      if (!*enabled) {
        return add(at_, false,
                   name + " has no complete chain before it in this script (" +
                       steps_before(command.chain) +
                       " first): it does nothing unless an earlier run of the same program "
                       "left one ready");
      }
      *enabled = false;
    }
    const auto argument = command_argument(command, text_);
    if (!argument) return;
    if (command.field != nullptr && argument->size() > command.width) {
      return add(at_, true,
                 lower_first(command.field) + " of " +
                     decimal(static_cast<long long>(argument->size())) +
                     " characters, over its width of " + decimal(command.width) +
                     ": the script stops here");
    }
    switch (command.chain) {
      case ChainStep::File:
        checkFile(*argument);
        break;
      case ChainStep::Address:
        checkAddress(*argument);
        break;
      case ChainStep::Version:
        checkVersion(*argument);
        break;
      case ChainStep::Load:
        checkUpload();
        break;
      case ChainStep::None:
        break;
    }
    switch (command.note) {
      case PreflightNote::EmptyPrompt:
        if (argument->empty()) {
          add(at_, false, "the secondary prompt becomes empty: every wait for it succeeds at once");
        }
        break;
      case PreflightNote::UnreadMessage:
        if (in_.messagesUnattended) {
          addNote(at_,
              name + " does not wait: nobody is asked to read the message before the script "
                     "goes on");
        }
        break;
      case PreflightNote::None:
        break;
    }
  }

  void checkFile(const std::string& path) {
    const auto named = "upload file " + quote(path);
    report_.files.push_back(path);
    OpenedFile opened = open_regular_file(path);
    if (!opened.file) {
      return add(at_, true, named + " " + refusal_phrase(opened.refusal) + looked_at(path));
    }
    opened.file.reset();
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_path(path), ec);
    if (!ec && size > static_cast<std::uintmax_t>(kMaxUploadFileSize)) {
      return add(at_, true, named + " is 2 GiB or larger, too large to upload");
    }
    chain_ = Chain{};
    chain_.file = path;
    chain_.line = at_;
    *chain_flag(*flags_, ChainStep::File) = true;
  }

  void checkAddress(const std::string& address) {
    const auto figures = size_and_sum(chain_.file, in_.takeSums);
    if (!figures) {
      return add(at_, true,
                 "upload file " + quote(chain_.file) +
                     (in_.takeSums ? " cannot be read to its end" : " cannot be opened for reading"));
    }
    chain_.address = address;
    chain_.size = figures->first;
    chain_.sum = figures->second;
    *chain_flag(*flags_, ChainStep::Address) = true;
  }

  void checkVersion(const std::string& version) {
    std::string capitals = version;
    for (char& c : capitals) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (capitals == "DATE") {
      if (const auto date = file_date_text(chain_.file)) capitals = *date;
    }
    chain_.version = capitals;
    *chain_flag(*flags_, ChainStep::Version) = true;
  }

  void checkUpload() {
    auto state = std::make_unique<LoaderState>();
    state->LoadAddress = chain_.address;
    state->LoadVersion = chain_.version;
    state->FileSize = static_cast<std::int32_t>(chain_.size);
    state->FileChecksum = chain_.sum;
    report_.uploads.push_back({at_, chain_.file, chain_.size, chain_.sum, chain_.address,
                               chain_.version, load_command_line(*state)});
  }

  struct Chain {
    long long line = 0;  // the _LF line
    std::string file;
    std::string address;
    std::string version;
    std::int64_t size = 0;
    std::uint32_t sum = 0;
  };

  const CheckInput& in_;
  CheckReport report_;
  std::size_t commandLines_ = 0;
  long long at_ = 0;
  std::string text_;
  Chain chain_;
  // The chain flags as the loader keeps them (the rest of this state is unused).
  std::unique_ptr<LoaderState> flags_;
};

}  // namespace

bool CheckReport::hasError() const {
  for (const auto& finding : findings) {
    if (finding.error) return true;
  }
  return false;
}

CheckReport check_script(const CheckInput& input) {
  return Checker(input).run();
}

std::string format_finding(const CheckFinding& f) {
  std::string where = f.file;
  if (f.line > 0) where += ":" + decimal(f.line);
  return where + ": " + (f.error ? "error: " : f.note ? "note: " : "warning: ") + f.text;
}

std::string format_planned_upload(const std::string& script, const PlannedUpload& u) {
  char sum[8];
  std::snprintf(sum, sizeof sum, "%04x", static_cast<unsigned>(u.sum));
  std::string command = u.commandLine;
  if (!command.empty() && command.back() == '\r') command.pop_back();
  return script + ":" + decimal(u.line) + ": upload: " + u.file + "\n" + "  size " +
         decimal(u.size) + " bytes, sum " + sum + ", address " + u.address + ", version " +
         u.version + "\n" + "  load command line: " + command + "\\r\n";
}

}  // namespace romwell
