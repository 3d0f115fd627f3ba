// The platform's own copy of every GUID it installs, signals or looks up on the drivers' behalf:
// protocols, configuration tables, event groups, variable namespaces, HOB names, device-path
// vendor GUIDs. Each standard one is written from the published document named beside it, not
// taken from the drivers' headers, so that a wrong digit on either side is a boot that fails
// (the drivers find nothing under the platform's GUID) instead of two copies wrong in the same
// way. The names are those of the drivers' declarations, so that a test can pair the two.
#pragma once

#include "support/uefi/guid.h"

namespace emu::published {

// ---- UEFI 2.10 ----

// Section 3.3, globally defined variables.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = Guid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// Section 4.6.1, industry standard configuration tables.
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = Guid("8868E871-E4F1-11D3-BC22-0080C73C8881");
inline constexpr EFI_GUID ACPI_TABLE_GUID = Guid("EB9D2D30-2D88-11D3-9A16-0090273FC14D");
inline constexpr EFI_GUID SMBIOS_TABLE_GUID = Guid("EB9D2D31-2D88-11D3-9A16-0090273FC14D");
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = Guid("F2FD1544-9794-4A2C-992E-E5BBCF20E394");

// Section 7.1.2 (CreateEventEx), the standard event groups.
inline constexpr EFI_GUID EFI_EVENT_GROUP_EXIT_BOOT_SERVICES = Guid("27ABF055-B1B8-4C26-8048-748F37BAA2DF");
inline constexpr EFI_GUID EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE = Guid("13FA7698-C831-49C7-87EA-8F43FCC25196");
inline constexpr EFI_GUID EFI_EVENT_GROUP_MEMORY_MAP_CHANGE = Guid("78BEE926-692F-48FD-9EDB-01422EF0D7AB");
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = Guid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");

// Section 8.2 (hardware error record persistence), the namespace of the "HwErrRec####" variables.
inline constexpr EFI_GUID EFI_HARDWARE_ERROR_VARIABLE_GUID = Guid("414E6BDD-E47B-47CC-B244-BB61020CF516");
// Section 8.5.6, the namespace of "CapsuleLast" and the "Capsule####" result variables.
inline constexpr EFI_GUID EFI_CAPSULE_REPORT_GUID = Guid("39B68C46-F7FB-441B-B6EC-16B0F69821F3");

// Section 9.1, loaded image protocol; section 9.2, loaded image device path protocol.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = Guid("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
inline constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = Guid("BC62157E-3E33-4FEC-9920-2D3B36D750DF");

// Section 10.2, device path protocol.
inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = Guid("09576E91-6D3F-11D2-8E39-00A0C969723B");
// Section 10.3.4, vendor-defined messaging nodes: terminal types, UART flow control, SAS.
inline constexpr EFI_GUID EFI_PC_ANSI_GUID = Guid("E0C14753-F9BE-11D2-9A0C-0090273FC14D");
inline constexpr EFI_GUID EFI_VT_100_GUID = Guid("DFA66065-B419-11D3-9A2D-0090273FC14D");
inline constexpr EFI_GUID EFI_VT_100_PLUS_GUID = Guid("7BAEC70B-57E0-4C76-8E87-2F9E28088343");
inline constexpr EFI_GUID EFI_VT_UTF8_GUID = Guid("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88");
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL = Guid("37499A9D-542F-4C89-A026-35DA142094E4");
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_SAS = Guid("D487DDB4-008B-11D9-AFDC-001083FFCA4D");
// Section 10.3.5.9, RAM disk node: the disk types.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = Guid("77AB535A-45FC-624B-5560-F7B281D1F96E");
inline constexpr EFI_GUID EFI_VIRTUAL_CD_GUID = Guid("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB");
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_DISK_GUID = Guid("5CEA02C9-4D07-69D3-269F-4496FBE096F9");
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_CD_GUID = Guid("08018188-42CD-BB48-100F-5387D53DED3D");

// Section 11.1, driver binding protocol; section 11.12, adapter information protocol.
inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = Guid("18A031AB-B443-4D1A-A5C0-0C09261E9F71");
inline constexpr EFI_GUID EFI_ADAPTER_INFORMATION_PROTOCOL_GUID = Guid("E5DD1403-D622-C24E-8488-C71B17F5E802");

// Section 12.2, 12.3 and 12.4, console protocols; section 12.9, graphics output protocol.
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = Guid("DD9E7534-7762-4698-8C14-F58517A625AA");
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = Guid("387477C1-69C7-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = Guid("387477C2-69C7-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = Guid("9042A9DE-23DC-4A38-96FB-7ADED080516A");

// Section 13.1, load file protocol; sections 13.9 and 13.10, block I/O protocols.
inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = Guid("56EC3091-954C-11D2-8E3F-00A0C969723B");
inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = Guid("964E5B21-6459-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = Guid("A77B2472-E282-4E9F-A245-C2C0E27BBCC1");

// Section 13.4, simple file system protocol; section 13.5, file protocol: the information type
// of EFI_FILE_INFO.
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = Guid("964E5B22-6459-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID EFI_FILE_INFO_ID = Guid("09576E92-6D3F-11D2-8E39-00A0C969723B");

// Section 14.4, PCI I/O protocol.
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = Guid("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");

// Section 17.2.4, USB I/O protocol.
inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = Guid("2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75");

// Section 18.3, debug port protocol (also the vendor GUID of the debug port's device-path node).
inline constexpr EFI_GUID EFI_DEBUGPORT_PROTOCOL_GUID = Guid("EBA4E8D2-3858-41EC-A281-2647BA9660D0");

// Section 20.2, ACPI table protocol.
inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = Guid("FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C");

// Section 23.1, firmware management protocol.
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID = Guid("86C77A67-0B97-4633-A187-49104D0685C7");

// Section 24.3, PXE base code protocol.
inline constexpr EFI_GUID EFI_PXE_BASE_CODE_PROTOCOL_GUID = Guid("03C4E603-AC28-11D3-9A2D-0090273FC14D");

// Section 32.2.4, the certificate type of a WIN_CERTIFICATE_UEFI_GUID holding PKCS#7 signed data.
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = Guid("4AAFD29D-68DF-49EE-8AA9-347D375665A7");
// Section 32.4.1, signature database: the signature types.
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = Guid("C1C41626-504C-4092-ACA9-41F936934328");
inline constexpr EFI_GUID EFI_CERT_X509_GUID = Guid("A5C059A1-94E4-4AA7-87B5-AB155C2BF072");
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = Guid("826CA512-CF10-4AC9-B187-BE01496631BD");
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = Guid("FF3E5307-9FD0-48C9-85F1-8AD56C701E01");
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = Guid("093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A");
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = Guid("3BD2A492-96C0-4079-B420-FCF98EF103ED");
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = Guid("7076876E-80C2-4EE6-AAD2-28B349A6865B");
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = Guid("446DBF63-2502-4CDA-BCFA-2465D2B0FE9D");
// Section 32.5.1, the namespace of "db", "dbx" and "dbt", and of the image execution
// information table.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = Guid("D719B2CB-3D3A-4596-A3BC-DAD00E67656F");

// Section 37.1, hash protocol: the algorithm GUIDs.
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA1_GUID = Guid("2AE9D80F-3FB2-4095-B7B1-E93157B946B6");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = Guid("51AA59DE-FDF2-4EA3-BC63-875FB7842EE9");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = Guid("EFA96432-DE33-4DD2-AEE6-328C33DF777A");
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = Guid("CAA4381E-750C-4770-B870-7A23B4E42130");

// Appendix N.2.1, common platform error record header: the notification type of boot errors.
inline constexpr EFI_GUID EFI_EVENT_NOTIFICATION_TYPE_BOOT_GUID = Guid("3D61A466-AB40-409A-A698-F362D464B38F");

// ---- UEFI Platform Initialization (PI) 1.8 ----

// Volume 2 section 4.5, the DXE services table; volume 2 section 4.6, the HOB list table.
inline constexpr EFI_GUID EFI_DXE_SERVICES_TABLE_GUID = Guid("05AD34BA-6F02-4214-952E-4DA0398E2BB9");
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = Guid("7739F24C-93D7-11D4-9A3A-0090273FC14D");

// Volume 2 section 5.1.2.1, the end-of-DXE event group.
inline constexpr EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID = Guid("02CE967A-DD7E-4FFC-9EE7-810CF0470880");

// Volume 2 sections 12.3, 12.9 and 12.10, architectural protocols: CPU, security, security 2.
inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = Guid("26BACCB1-6F42-11D4-BCE7-0080C73C8881");
inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = Guid("A46423E3-4617-49F1-B9FF-D1BFA9115839");
inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = Guid("94AB2F58-1438-4EF1-9152-18941A3A0E68");

// Volume 2 section 13.2, deferred image load protocol; section 13.4, MP services protocol.
inline constexpr EFI_GUID EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID = Guid("15853D7C-3DDF-43E0-A1CB-EBF85B8F872C");
inline constexpr EFI_GUID EFI_MP_SERVICES_PROTOCOL_GUID = Guid("3FDDA605-A76E-4F46-AD29-12F4531B3D08");

// Volume 2 section 14.2, status code runtime protocol.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = Guid("D2B2B828-0826-48A7-B3DF-983C006024F0");

// Volume 3 section 2.1.1, firmware volume header: the file system GUIDs.
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = Guid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = Guid("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
// Volume 3 sections 3.4.1 and 3.4.2, firmware volume 2 and firmware volume block 2 protocols.
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = Guid("220E73B6-6BDB-4413-8405-B974B108619A");
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID = Guid("8F644FA9-E850-4DB1-9CE2-0B44698E8DA4");

// Volume 3 section 7.2, report status code handler protocol.
inline constexpr EFI_GUID EFI_RSC_HANDLER_PROTOCOL_GUID = Guid("86212936-0E76-41C8-A03A-2AF2FC1C39E2");

// Volume 3 section 8.4, the PCD protocol.
inline constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID = Guid("13A3F0F6-264A-3EF0-F2E0-DEC512342F34");

// Volume 4 section 6.2, DXE SMM ready-to-lock protocol.
inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = Guid("60FF8964-E906-41D0-AFED-F241E974E08E");

// Volume 5 section 6.2, SMBIOS protocol.
inline constexpr EFI_GUID EFI_SMBIOS_PROTOCOL_GUID = Guid("03583FF6-CB36-4940-947E-B9B39F4AFAF7");
// Volume 5 section 8.3, S3 save state protocol.
inline constexpr EFI_GUID EFI_S3_SAVE_STATE_PROTOCOL_GUID = Guid("E857CAF6-C046-45DC-BE3F-EE0765FBA887");
// Volume 5 section 10.10, PCI enumeration complete protocol.
inline constexpr EFI_GUID EFI_PCI_ENUMERATION_COMPLETE_GUID = Guid("30CFE3E7-3DE1-4586-BE20-DEABA1B3B793");

// ---- TCG EFI Protocol ----

// TPM family 2.0 (revision 00.13), section 6.1: the TCG2 protocol.
inline constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = Guid("607F766C-7455-42BE-930B-E4D76DB2720F");
// TPM family 1.1 and 1.2 (version 1.22), section 6.1: the TCG protocol.
inline constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID = Guid("F541796D-A62E-4954-A775-9584F61B9CDD");

// ---- Protocols OS loaders look for that the board does not provide ----
// Named so that the boot manager's report can say what a loader asked for.

// UEFI 2.10 section 10.6: the device path to text protocol.
inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = Guid("8B843E20-8132-4852-90CC-551A4E4A7F1C");
// EFI 1.10 section 14.1: the Unicode collation protocol of ISO 639-2 language codes, which
// loaders still try after UEFI's EFI_UNICODE_COLLATION_PROTOCOL2.
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = Guid("1D85CD7F-F43D-11D2-9A0C-0090273FC14D");
// UEFI 2.10 section 19.1: the Unicode collation protocol of RFC 4646 language codes.
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL2_GUID = Guid("A4C751FC-23AE-4C3E-92E9-4964CF63F349");

// ---- This board's own interfaces ----
// Not in any published document: the values are those the board's firmware components and
// these drivers agreed on, kept here too so that the platform does not take them from the
// drivers either.

// Protocols of other firmware components of the board.
inline constexpr EFI_GUID ALL_DRIVERS_CONNECTED_PROTOCOL_GUID = Guid("DBC9FD21-FAD8-45B0-9E78-27158867CC93");
inline constexpr EFI_GUID GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID = Guid("651B7EBD-CE13-41D0-82E5-A063ABBE9BB6");
inline constexpr EFI_GUID PLATFORM_DATA_AREA_PROTOCOL_GUID = Guid("C77AE556-40A3-41C0-ACE6-71438C60F871");
inline constexpr EFI_GUID SIGNATURE_SERVICE_PROTOCOL_GUID = Guid("5F87BA17-957D-433D-9E15-C0E7C8798899");
inline constexpr EFI_GUID MEASUREMENT_SERVICE_PROTOCOL_GUID = Guid("8C4C9A41-BF56-4627-9E0A-C8386D66115C");
inline constexpr EFI_GUID DEVICE_ADMISSION_PROTOCOL_GUID = Guid("38D65EC3-8F39-4660-B8A6-F36AA3925475");
inline constexpr EFI_GUID VERIFIER_TRIGGER_PROTOCOL_GUID = Guid("3AA83745-9454-4F7A-A7C0-90DBD02FAB8E");
inline constexpr EFI_GUID PROVISIONING_POLICY_PROTOCOL_GUID = Guid("45DE9920-CD54-446A-A03C-22E6FBB451E4");
// The core's token-numbered PCD protocol (beside the PI one above).
inline constexpr EFI_GUID TOKEN_PCD_PROTOCOL_GUID = Guid("11B34006-D85B-4D0A-A290-D5A571310EF7");

// The configuration table in which the Secure Boot verification names the "db" entry that
// admitted the last image it admitted.
inline constexpr EFI_GUID DB_MATCH_RECORD_TABLE_GUID = Guid("6683D10C-CF6E-4914-B5B4-AB8ED7370ED7");

// Protocols, file and variable of the provisioning boot.
inline constexpr EFI_GUID PROVISIONING_REQUEST_PROTOCOL_GUID = Guid("6801ACDD-0EB2-48F7-BED9-8FABA3066E9D");
inline constexpr EFI_GUID PROVISIONING_SERVICES_PROTOCOL_GUID = Guid("855A45B1-36B7-42C5-8997-ECECF81A479C");
inline constexpr EFI_GUID PROVISIONING_APPLICATION_FILE_GUID = Guid("658D56F0-4364-4721-B70E-732DDC8A2771");
inline constexpr EFI_GUID PROVISIONING_TOGGLE_STATE_VARIABLE_GUID = Guid("1D5E9BBE-47BD-4C80-9956-938AAD65DC7E");

// The platform health table's inputs: the version HOB, the adapter information types, the
// refresh event group and the board health variable.
inline constexpr EFI_GUID PHAT_VERSION_HOB_GUID = Guid("02700400-7D50-493B-8637-B6801EEEE305");
inline constexpr EFI_GUID PHAT_VERSION_INFO_TYPE_GUID = Guid("3FA018A3-CDAE-A0F9-A01F-E5AA331BBFC3");
inline constexpr EFI_GUID BOARD_HEALTH_INFO_TYPE_GUID = Guid("93A41C2F-A09F-E7C2-AC1F-F2488F03EEC3");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_A_GUID = Guid("A30DFF09-56BF-4622-A9E7-399B0A79E7C7");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_B_GUID = Guid("46B29808-06F0-4CA0-9F92-5C4967829278");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_C_GUID = Guid("24721FC5-2760-4391-AA5A-5C0324BE9419");
inline constexpr EFI_GUID PHAT_REFRESH_GROUP_GUID = Guid("9D9F8319-31B9-1328-DB8F-698DB215C67C");
inline constexpr EFI_GUID MOTHER_BOARD_HEALTH_VARIABLE_GUID = Guid("EA1FCAEE-3A77-4BB8-9B98-518E75D29A99");

}  // namespace emu::published
