// Names of files and devices as the system hands them over: bytes, which need not be UTF-8
// (a name written on another system, a copy from an old disk). Such a name is never changed on
// its way through the programs: the script opens, the record is made, under exactly the bytes
// given; only where it is shown do its stray bytes appear as replacement characters.
//
// Qt keeps text as UTF-16 and turns every byte that is not UTF-8 into U+FFFD, so a name held
// in a QString keeps each such byte as a lone surrogate, U+DC80 to U+DCFF (no UTF-8 text ever
// decodes to one), and is turned back into its bytes before it reaches a file call.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace romwell {

// The name as a QString: its UTF-8 decoded, every other byte kept as U+DC80 + its value.
// On Windows, where names arrive in the code page, the code page's decoding.
QString name_from_bytes(std::string_view bytes);

// The very bytes of a name that name_from_bytes made, or the UTF-8 of any other text.
std::string name_to_bytes(const QString& name);

// The program's arguments after its name, each through name_from_bytes; on Windows the command
// line as Windows keeps it (UTF-16), so that a name outside the code page arrives whole.
QStringList program_arguments(int argc, char** argv);

}  // namespace romwell
