// The platform's S3 boot script behind EFI_S3_SAVE_STATE_PROTOCOL.
#include <gtest/gtest.h>

#include "platform/core/core.h"
#include "platform/services/s3_save_state.h"

namespace {

class S3SaveStateTest : public testing::Test {
 protected:
  void SetUp() override { service.Install(core); }
  emu::Core core;
  emu::S3SaveState service;
  EFI_S3_SAVE_STATE_PROTOCOL* Protocol() {
    void* p = nullptr;
    EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr, &p), EFI_SUCCESS);
    return static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(p);
  }
};

TEST_F(S3SaveStateTest, IoWritesAreKeptWithWidthAddressAndValues) {
  EFI_S3_SAVE_STATE_PROTOCOL* s3 = Protocol();
  ASSERT_EQ(s3, service.Protocol());
  const UINT32 smiEnable = 0x000000B7;
  const UINT16 pmStatus = 0x0010;
  EXPECT_EQ(
      s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x1830}, UINTN{1}, &smiEnable),
      EFI_SUCCESS);
  EXPECT_EQ(
      s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{0x1800}, UINTN{1}, &pmStatus),
      EFI_SUCCESS);
  const UINT8 bytes[3] = {1, 2, 3};
  EXPECT_EQ(
      s3->Write(s3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0xFED00000}, UINTN{3}, bytes),
      EFI_SUCCESS);
  const auto script = service.Script();
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[0].opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
  EXPECT_EQ(script[0].width, EfiBootScriptWidthUint32);
  EXPECT_EQ(script[0].address, 0x1830u);
  EXPECT_EQ(script[0].values, (std::vector<uint64_t>{0xB7}));
  EXPECT_EQ(script[1].width, EfiBootScriptWidthUint16);
  EXPECT_EQ(script[1].values, (std::vector<uint64_t>{0x10}));
  EXPECT_EQ(script[2].values, (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(S3SaveStateTest, BadArgumentsUnknownOpcodesAndInjectedFailuresAreRefusedAndNotScripted) {
  EFI_S3_SAVE_STATE_PROTOCOL* s3 = Protocol();
  const UINT32 v = 1;
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32{12}, UINT64{0x80}, UINTN{1}, &v),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x80}, UINTN{1},
                      static_cast<const void*>(nullptr)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, UINTN{0x55}), EFI_UNSUPPORTED);
  service.FailNextWrite(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{100}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{100}), EFI_SUCCESS);
  EXPECT_EQ(s3->Label(s3, 1, 1, nullptr, "x"), EFI_UNSUPPORTED);
  EXPECT_EQ(service.Calls().size(), 6u);
  ASSERT_EQ(service.Script().size(), 1u);
  EXPECT_EQ(service.Script()[0].duration, 100u);
}

}  // namespace
