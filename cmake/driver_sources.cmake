# The sources of each driver image, listed one by one: a file joins a product image only when it
# is named here.

# Support library, linked into every driver.
set(DXE_SUPPORT_SOURCES
    support/debug_trace.cpp
    support/device_path_text.cpp
    support/device_path_text_nodes.cpp
    support/device_path_utilities.cpp
    support/frame/cmos.cpp
    support/frame/configuration_table.cpp
    support/frame/constructors.cpp
    support/frame/events.cpp
    support/frame/globals.cpp
    support/frame/hob_list.cpp
    support/frame/memory_primitives.cpp
    support/frame/pcd.cpp
    support/frame/pci_express.cpp
    support/frame/pm_timer.cpp
    support/frame/pool.cpp
    support/frame/processor.cpp
    support/frame/variables.cpp
    support/print_engine.cpp
    support/status_names.cpp
    support/text_helpers.cpp
    support/trace_channel.cpp
)

# The hardware seam and compiler runtime of the images (never on the host).
set(DXE_SUPPORT_X64_SOURCES
    support/arch/x64/compiler_runtime.cpp
    support/arch/x64/hw_x64.cpp
)

# BoardPlatformDxe.
set(BOARD_PLATFORM_SOURCES
    board/aperture_write_combining.cpp
    board/board_constructors.cpp
    board/board_entry.cpp
    board/controller_registers.cpp
    board/driver_main.cpp
    board/end_of_dxe_measurement.cpp
    board/end_of_dxe_s3.cpp
    board/link_controller_security.cpp
    board/memory_population_prompt.cpp
    board/mtrr/mtrr_layout.cpp
    board/mtrr/mtrr_settings.cpp
    board/mtrr/ready_to_boot_mtrr.cpp
    board/pci_express_window.cpp
    board/phat/acpi_root_table.cpp
    board/phat/boot_time_health.cpp
    board/phat/cper_header.cpp
    board/phat/error_record_purge.cpp
    board/phat/error_record_reserve.cpp
    board/phat/error_records.cpp
    board/phat/firmware_update_times.cpp
    board/phat/health_records.cpp
    board/phat/phat_initialize.cpp
    board/phat/phat_publication.cpp
    board/phat/phat_status_code_handler.cpp
    board/phat/version_elements.cpp
    board/setup_variables.cpp
    board/smbios/firmware_version_record.cpp
    board/smbios/lan_phy_sequence.cpp
    board/smbios/smbios_records.cpp
)

# ImageSecurityDxe.
set(IMAGE_SECURITY_SOURCES
    security/authenticode_digest.cpp
    security/deferred_images.cpp
    security/device_admission.cpp
    security/driver_main.cpp
    security/image_execution_info.cpp
    security/image_origin.cpp
    security/measure_image.cpp
    security/pe_image_reader.cpp
    security/runtime_reserve.cpp
    security/secure_boot_verify.cpp
    security/security_entry.cpp
    security/security_handlers.cpp
    security/security_lifecycle.cpp
    security/security_protocols.cpp
    security/signature_database.cpp
    security/trusted_volumes.cpp
    security/verifier_arming.cpp
)

# KavrelBootDxe.
set(KAVREL_BOOT_SOURCES
    provisioning/console_input.cpp
    provisioning/display_mode.cpp
    provisioning/driver_main.cpp
    provisioning/load_option_store.cpp
    provisioning/provisioning_entry.cpp
    provisioning/provisioning_lifecycle.cpp
    provisioning/provisioning_option.cpp
    provisioning/provisioning_policy.cpp
    provisioning/provisioning_request.cpp
    provisioning/provisioning_services.cpp
    provisioning/ready_to_boot_cleanup.cpp
)
