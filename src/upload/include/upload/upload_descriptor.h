// The upload descriptor: the size and 16-bit byte sum of the file to upload, its date as a
// version text, and the load command line that announces the file to the unit.
//
// The load command line is "LF <LoadAddress> <FileSize> <FileChecksum> <LoadVersion>\r": the
// size in decimal, the sum in small hexadecimal digits without leading zeros, the two texts
// unchanged (they may be empty or hold blanks). FileSize is a 32-bit count, so files of 2 GiB
// or more cannot be described and are refused.
#pragma once

#include <optional>
#include <string>

#include "core/loader.h"

namespace romwell {

// Largest file that can be uploaded: its size must fit FileSize.
inline constexpr long long kMaxUploadFileSize = 2147483647;  // 2 GiB - 1

// Reads the whole file named by UploadPath once and sets FileSize to its byte count,
// FileChecksum to the sum of its bytes modulo 65536 and UploadBytes to those bytes (what the
// transfer sends). False when the file does not open, a read fails before its end or it is
// 2 GiB or larger: the message has been shown (and left in MessageText) and the three fields
// keep their values.
bool get_file_checksum(Loader& loader);

// Replaces LoadVersion with the modification time of the file named by UploadPath, in local
// time at the precision of a DOS file date ("3/7/2002_9:05:08": seconds rounded down to even,
// years clamped to 1980..2107). False when the file does not open or its time cannot be read:
// the message has been shown (and left in MessageText) and LoadVersion is unchanged.
bool get_date(Loader& loader);

// The version text that _LV DATE gives for the file at `path` (as get_date words it); nothing
// when its time cannot be read. Changes nothing and shows nothing.
std::optional<std::string> file_date_text(const std::string& path);

// The load command line for the descriptor as it stands.
std::string load_command_line(const LoaderState& state);

}  // namespace romwell
