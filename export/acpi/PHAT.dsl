/*
 * Intel ACPI Component Architecture
 * AML/ASL+ Disassembler version 20200925 (64-bit version)
 * Copyright (c) 2000 - 2020 Intel Corporation
 * 
 * Disassembly of PHAT.dat, Fri Dec 25 03:26:30 2026
 *
 * ACPI Data Table [PHAT]
 *
 * Format: [HexOffset DecimalOffset ByteLength]  FieldName : FieldValue
 */

[000h 0000   4]                    Signature : "PHAT"    
[004h 0004   4]                 Table Length : 00000109
[008h 0008   1]                     Revision : 01
[009h 0009   1]                     Checksum : E8
[00Ah 0010   6]                       Oem ID : "WSTN01"
[010h 0016   8]                 Oem Table ID : "TWOSOCK1"
[018h 0024   4]                 Oem Revision : 00000005
[01Ch 0028   4]              Asl Compiler ID : "MSFT"
[020h 0032   4]        Asl Compiler Revision : 0100000D


**** Unknown ACPI table signature [PHAT]


Raw Table Data: Length 265 (0x109)

    0000: 50 48 41 54 09 01 00 00 01 E8 57 53 54 4E 30 31  // PHAT......WSTN01
    0010: 54 57 4F 53 4F 43 4B 31 05 00 00 00 4D 53 46 54  // TWOSOCK1....MSFT
    0020: 0D 00 00 01 00 00 44 00 01 00 00 00 02 00 00 00  // ......D.........
    0030: 11 11 11 11 22 22 33 33 44 44 55 55 55 55 55 55  // ....""33DDUUUUUU
    0040: 02 01 00 00 00 00 00 00 54 45 53 54 66 66 66 66  // ........TESTffff
    0050: 77 77 88 88 99 99 AA AA AA AA AA AA 11 00 00 00  // ww..............
    0060: 00 00 00 80 52 41 49 44 01 00 69 00 01 00 00 01  // ....RAID..i.....
    0070: 2F 1C A4 93 9F A0 C2 E7 AC 1F F2 48 8F 03 EE C3  // /..........H....
    0080: 36 00 00 00 50 00 63 00 69 00 52 00 6F 00 6F 00  // 6...P.c.i.R.o.o.
    0090: 74 00 28 00 30 00 78 00 30 00 29 00 00 00 01 00  // t.(.0.x.0.).....
    00A0: 65 CD 1D 00 00 00 00 00 65 CD 1D 00 00 00 00 01  // e.......e.......
    00B0: 00 EA 07 0C 04 12 14 00 00 00 00 00 00 00 00 00  // ................
    00C0: 00 41 6C F0 A2 3B 9E 58 4D B7 A0 1F 64 C2 E9 D8  // .Al..;.XM...d...
    00D0: 03 01 00 38 00 01 00 00 00 3A 8E 0C 5D F4 71 2E  // ...8.....:..].q.
    00E0: 4B 9A 16 C3 8E 0B 7D 4F 52 36 00 00 00 50 00 63  // K.....}OR6...P.c
    00F0: 00 69 00 52 00 6F 00 6F 00 74 00 28 00 30 00 78  // .i.R.o.o.t.(.0.x
    0100: 00 30 00 29 00 00 00 AA BB                       // .0.).....
