/*
 * Turns one option table into Qt parser options, aligned help text and the completion lines,
 * walking the entries in table order each time. help_for picks the wording for both the parser and
 * the help, and offer_name supplies the last field of each completion line. No state is kept
 * between calls; what help_for and entry return refers to the caller's table, which must outlive
 * it.
 */
#include "cli/option_table.h"

#include <QStringList>
#include <stdexcept>

namespace romwell::cli {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

std::string_view help_for(const Option& option, Platform platform) {
  return platform == Platform::Windows && !option.windowsHelp.empty() ? option.windowsHelp
                                                                       : option.help;
}

QList<QCommandLineOption> parser_options(const Program& program) {
  QList<QCommandLineOption> options;
  for (const Option& o : program.options) {
    QStringList names;
    if (!o.shortName.empty()) names << text(o.shortName);
    names << text(o.longName);
    const std::string_view help = help_for(o);
    // The parser gets only the first line of the help; without a line feed, find gives npos and
    // substr takes it all.
    options << QCommandLineOption(names, text(help.substr(0, help.find('\n'))),
                                  text(o.value));
  }
  QCommandLineOption table(text(kCompletionTable));
  table.setFlags(QCommandLineOption::HiddenFromHelp);
  options << table;
  return options;
}

std::string options_help(const Program& program, Platform platform) {
  const auto column = static_cast<std::size_t>(program.helpColumn);
  std::string out;
  for (const Option& o : program.options) {
    if (!o.heading.empty()) out.append("\n").append(o.heading).append("\n");
    std::string label = "  ";
    if (!o.shortName.empty()) label.append("-").append(o.shortName).append(", ");
    label.append("--").append(o.longName);
    if (!o.value.empty()) label.append(" ").append(o.value);
    out += label;
    // With column 18, "  -q, --quiet" (13 characters) gets 5 blanks; a label of 17 would leave
    // only one, so its help moves down a line.
    if (label.size() + 2 <= column) {
      out.append(column - label.size(), ' ');
    } else {
      out.append("\n").append(column, ' ');
    }
    const std::string_view help = help_for(o, platform);
    // Even an empty help text passes once, so the label's line still gets its line feed. On the
    // last piece end is npos, and substr cuts the oversized count to what remains.
    for (std::size_t at = 0;;) {
      const std::size_t end = help.find('\n', at);
      out.append(help.substr(at, end - at)).append("\n");
      if (end == std::string_view::npos) break;
      at = end + 1;
      out.append(column, ' ');
    }
  }
  return out;
}

std::string_view offer_name(Offer offer) {
  switch (offer) {
    case Offer::Nothing:
      return "nothing";
    case Offer::Files:
      return "files";
    case Offer::SettingsFiles:
      return "settings";
    case Offer::Folders:
      return "folders";
    case Offer::Scripts:
      return "scripts";
    case Offer::Rates:
      return "rates";
    case Offer::Ports:
      return "ports";
  }
  return "nothing";
}

std::string completion_table(const Program& program) {
  std::string out;
  for (const Option& o : program.options) {
    out += "option|";
    if (!o.shortName.empty()) out.append("-").append(o.shortName).append(" ");
    out.append("--").append(o.longName).append("|").append(o.value).append("|");
    // A flag takes no value, so its offer is ignored.
    out.append(o.value.empty() ? "nothing" : offer_name(o.offer)).append("\n");
  }
  if (program.operand != Offer::Nothing) {
    out.append("operand|").append(offer_name(program.operand)).append("\n");
  }
  return out;
}

bool asks_completion_table(std::string_view argument) {
  return argument.starts_with("--") && argument.substr(2) == kCompletionTable;
}

bool is_named(const Option& option, std::string_view argument) {
  // The whole argument must match, so "--port=COM5" does not name "port", and "--q" is never tried
  // as a short name.
  if (argument.starts_with("--")) return argument.substr(2) == option.longName;
  return !option.shortName.empty() && argument.starts_with("-") &&
         argument.substr(1) == option.shortName;
}

const Option& entry(const Program& program, std::string_view longName) {
  for (const Option& o : program.options) {
    if (o.longName == longName) return o;
  }
  throw std::logic_error("no option --" + std::string(longName) + " in the table of " +
                         std::string(program.name));
}

}  // namespace romwell::cli
