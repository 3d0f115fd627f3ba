// EFI_PXE_BASE_CODE_PROTOCOL: the network boot agent's PXE services on a network interface.
// The packet and mode structures are opaque here; the revision and the function table are laid out.
#pragma once

#include "support/uefi/guid.h"

// Describes the binary interface of the firmware's PXE service: a revision, a table of twelve
// function pointers and a pointer to the current state. Callers pass the protocol instance back as
// the first argument of each call. Start comes before the network services, and Stop ends their
// use. Dhcp obtains the addresses and packets that Discover and Mtftp build on, and the results
// appear in the state behind Mode. The assertions at the end pin the layout, since the firmware
// supplies the table and a shifted member would call the wrong service.
inline constexpr UINT64 EFI_PXE_BASE_CODE_PROTOCOL_REVISION = 0x00010000;

// Declared ahead of its definition because every function type below takes a pointer to it as
// This.
struct EFI_PXE_BASE_CODE_PROTOCOL;
// Stays incomplete: the table holds just a pointer to it, so its size does not affect the layout,
// but code that reads its fields needs the full definition.
struct EFI_PXE_BASE_CODE_MODE;  // the protocol's current state (addresses, packets, filters)

using EFI_PXE_BASE_CODE_START = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, BOOLEAN UseIpv6);
using EFI_PXE_BASE_CODE_STOP = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This);
using EFI_PXE_BASE_CODE_DHCP = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, BOOLEAN SortOffers);
// Structures of the packet services, opaque here.
union EFI_IP_ADDRESS;
// Used through pointers alone, so an incomplete type is enough for the signatures. A full
// definition elsewhere must also be a union, not a struct.
union EFI_PXE_BASE_CODE_PACKET;
struct EFI_MAC_ADDRESS;
struct EFI_PXE_BASE_CODE_DISCOVER_INFO;
struct EFI_PXE_BASE_CODE_MTFTP_INFO;
struct EFI_PXE_BASE_CODE_IP_FILTER;
using EFI_PXE_BASE_CODE_UDP_PORT = UINT16;
using EFI_PXE_BASE_CODE_TFTP_OPCODE = UINT32;  // enumeration: get/put/read directory ...

using EFI_PXE_BASE_CODE_DISCOVER = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, UINT16 Type, UINT16* Layer,
                                                       BOOLEAN UseBis, EFI_PXE_BASE_CODE_DISCOVER_INFO* Info);
using EFI_PXE_BASE_CODE_MTFTP = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This,
                                                    EFI_PXE_BASE_CODE_TFTP_OPCODE Operation, VOID* BufferPtr,
                                                    BOOLEAN Overwrite, UINT64* BufferSize, UINTN* BlockSize,
                                                    EFI_IP_ADDRESS* ServerIp, UINT8* Filename,
                                                    EFI_PXE_BASE_CODE_MTFTP_INFO* Info, BOOLEAN DontUseBuffer);
using EFI_PXE_BASE_CODE_UDP_WRITE = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, UINT16 OpFlags,
                                                        EFI_IP_ADDRESS* DestIp, EFI_PXE_BASE_CODE_UDP_PORT* DestPort,
                                                        EFI_IP_ADDRESS* GatewayIp, EFI_IP_ADDRESS* SrcIp,
                                                        EFI_PXE_BASE_CODE_UDP_PORT* SrcPort, UINTN* HeaderSize,
                                                        VOID* HeaderPtr, UINTN* BufferSize, VOID* BufferPtr);
using EFI_PXE_BASE_CODE_UDP_READ = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, UINT16 OpFlags,
                                                       EFI_IP_ADDRESS* DestIp, EFI_PXE_BASE_CODE_UDP_PORT* DestPort,
                                                       EFI_IP_ADDRESS* SrcIp, EFI_PXE_BASE_CODE_UDP_PORT* SrcPort,
                                                       UINTN* HeaderSize, VOID* HeaderPtr, UINTN* BufferSize,
                                                       VOID* BufferPtr);
using EFI_PXE_BASE_CODE_SET_IP_FILTER = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This,
                                                            EFI_PXE_BASE_CODE_IP_FILTER* NewFilter);
using EFI_PXE_BASE_CODE_ARP = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, EFI_IP_ADDRESS* IpAddr,
                                                  EFI_MAC_ADDRESS* MacAddr);
using EFI_PXE_BASE_CODE_SET_PARAMETERS = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This, BOOLEAN* NewAutoArp,
                                                             BOOLEAN* NewSendGUID, UINT8* NewTTL, UINT8* NewToS,
                                                             BOOLEAN* NewMakeCallback);
using EFI_PXE_BASE_CODE_SET_STATION_IP = EFI_STATUS(EFIAPI*)(EFI_PXE_BASE_CODE_PROTOCOL* This,
                                                             EFI_IP_ADDRESS* NewStationIp,
                                                             EFI_IP_ADDRESS* NewSubnetMask);
using EFI_PXE_BASE_CODE_SET_PACKETS = EFI_STATUS(EFIAPI*)(
    EFI_PXE_BASE_CODE_PROTOCOL* This, BOOLEAN* NewDhcpDiscoverValid, BOOLEAN* NewDhcpAckReceived,
    BOOLEAN* NewProxyOfferReceived, BOOLEAN* NewPxeDiscoverValid, BOOLEAN* NewPxeReplyReceived,
    BOOLEAN* NewPxeBisReplyReceived, EFI_PXE_BASE_CODE_PACKET* NewDhcpDiscover, EFI_PXE_BASE_CODE_PACKET* NewDhcpAck,
    EFI_PXE_BASE_CODE_PACKET* NewProxyOffer, EFI_PXE_BASE_CODE_PACKET* NewPxeDiscover,
    EFI_PXE_BASE_CODE_PACKET* NewPxeReply, EFI_PXE_BASE_CODE_PACKET* NewPxeBisReply);

struct EFI_PXE_BASE_CODE_PROTOCOL {
  UINT64 Revision;                                 // EFI_PXE_BASE_CODE_PROTOCOL_REVISION
  EFI_PXE_BASE_CODE_START Start;                   // enables the PXE services
  EFI_PXE_BASE_CODE_STOP Stop;                     // disables them
  EFI_PXE_BASE_CODE_DHCP Dhcp;                     // DHCP discover, offer, request, acknowledge
  EFI_PXE_BASE_CODE_DISCOVER Discover;             // boot server discovery
  EFI_PXE_BASE_CODE_MTFTP Mtftp;                   // TFTP and MTFTP transfers
  EFI_PXE_BASE_CODE_UDP_WRITE UdpWrite;            // sends a UDP packet
  EFI_PXE_BASE_CODE_UDP_READ UdpRead;              // receives a UDP packet
  EFI_PXE_BASE_CODE_SET_IP_FILTER SetIpFilter;     // receive filters
  EFI_PXE_BASE_CODE_ARP Arp;                       // ARP resolution
  EFI_PXE_BASE_CODE_SET_PARAMETERS SetParameters;  // mode parameters
  EFI_PXE_BASE_CODE_SET_STATION_IP SetStationIp;   // station address and subnet mask
  EFI_PXE_BASE_CODE_SET_PACKETS SetPackets;        // cached DHCP and PXE packets
  EFI_PXE_BASE_CODE_MODE* Mode;                    // current state
};
// Fourteen members of 8 bytes: Revision, twelve function pointers and Mode give 14 * 8 = 112. This
// holds on 64-bit targets only.
static_assert(sizeof(EFI_PXE_BASE_CODE_PROTOCOL) == 112);
// Spot checks along the table: Dhcp follows Revision, Start and Stop, so it sits at 3 * 8 = 24.
// SetPackets is the twelfth function, at 8 + 11 * 8 = 96.
static_assert(offsetof(EFI_PXE_BASE_CODE_PROTOCOL, Start) == 8 && offsetof(EFI_PXE_BASE_CODE_PROTOCOL, Dhcp) == 24 &&
              offsetof(EFI_PXE_BASE_CODE_PROTOCOL, SetPackets) == 96 &&
              offsetof(EFI_PXE_BASE_CODE_PROTOCOL, Mode) == 104);

inline constexpr EFI_GUID EFI_PXE_BASE_CODE_PROTOCOL_GUID = Guid("03c4e603-ac28-11d3-9a2d-0090273fc14d");
