// The block transfer: streams the described upload file to the unit and checks that the unit
// comes back to its loader prompt.
//
// The file goes out as its raw bytes in whole blocks of 2000 followed by one shorter final
// block (an empty file sends one empty block). After each block the port's output must drain
// and the unit must assert CTS before the next block is read: the unit paces the transfer.
// After the stream, a settle pause of SettleDelayMs, then a carriage return must bring back
// SecondaryPrompt (three tries: 20 ticks, 500 ms later 20 ticks, then 170 ticks).
//
// Every failure shows its message and sets CancelRequested to 1, which stops the remaining
// blocks here and the script afterwards. The progress window shows the transfer and the RS232
// Config menu is hidden while it runs; both are restored on every way out, including a port
// error, which is caught here. UploadIdle is false while the file is being sent. Once the
// program is ending nothing more is sent and no message is shown.
#pragma once

#include <string>

#include "core/loader.h"

namespace romwell {

// Runs a whole upload of UploadPath as FileSize and FileChecksum describe it: the blocks, the
// settle pause and the prompt check. The outcome is CancelRequested: 1 after a failed or
// cut-short transfer or a failed prompt check.
void UploadButtonClick(Loader& loader);

// Sends one block of `length` bytes (at most 2000) and waits for the output to drain (at least
// 900 ms plus twice the block's time on the line) and for CTS (at least 900 ms). On failure it
// has shown its message and set CancelRequested to 1. PortError (a closed port, a device gone)
// passes to the caller.
void SendByte(Loader& loader, int length, const char* buffer);

// "Error opening <path>.\r": the upload file no longer opens.
std::string upload_open_error(const std::string& path);

}  // namespace romwell
