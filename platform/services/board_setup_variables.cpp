#include "platform/services/board_setup_variables.h"

#include "platform/core/hob_list_builder.h"
#include "platform/core/variable_store.h"

namespace emu {

std::vector<uint8_t> DefaultBoardSetup() {
  std::vector<uint8_t> setup(kBoardSetupSize, 0);
  // A few option bytes of a configured board, so that a dump shows more than zeros.
  for (size_t i = 0; i < 64; ++i) setup[i] = static_cast<uint8_t>(i % 3 == 0 ? 1 : 0);
  setup[kSetupByteForcedFlag] = 0;
  setup[kSetupByteSaSelector] = 3;
  setup[kSetupByteFlagSelector] = 1;
  return setup;
}

std::vector<uint8_t> DefaultBoardSaSetup() {
  std::vector<uint8_t> saSetup(kBoardSaSetupSize, 0);
  for (size_t i = 0; i < 32; ++i) saSetup[i] = static_cast<uint8_t>(i % 4 == 1 ? 1 : 0);
  saSetup[kSaSetupByteDmaProtection] = 1;
  saSetup[kSaSetupByteClearedFlag] = 1;
  return saSetup;
}

void PutBoardSetupVariables(VariableStore& variables) {
  if (!variables.Find(u"Setup", kBoardSetupGuid))
    variables.Put(u"Setup", kBoardSetupGuid, kBoardSetupAttributes, DefaultBoardSetup());
  if (!variables.Find(u"SaSetup", kBoardSaSetupGuid))
    variables.Put(u"SaSetup", kBoardSaSetupGuid, kBoardSetupAttributes, DefaultBoardSaSetup());
}

void AddSetupRewriteHob(HobListBuilder& hobs) { hobs.AddGuid(kBoardSetupRewriteHobGuid, nullptr, 0); }

}  // namespace emu
