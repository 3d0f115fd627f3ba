// The board file's [smbios], [tpm] and [phat] sections (board_file_firmware_tables.cpp).
#pragma once

#include "platform/boards/board_file_reader.h"

namespace emu::board_file {

// Reads the three sections the root table holds into the board, refusing what is wrong in them.
void ReadFirmwareTables(const Table& root, Board& b);

}  // namespace emu::board_file
