// What code of the shipped images a boot reached, as bootsim --images --image-coverage writes it:
// every function of each image's linker map, the entry points reached, and the emulator's count of
// instructions agreeing with the cost table's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boot/driver_module.h"
#include "tests/scenario/command_run.h"

namespace {

using nlohmann::json;

TEST(ImageCoverage, NamesEveryFunctionOfEachImageAndAgreesWithTheCostTable) {
  if (!std::filesystem::exists(emu::DefaultImageDirectory() + "/KavrelBootDxe.efi"))
    GTEST_SKIP() << "no images in " << emu::DefaultImageDirectory() << ": build the firmware preset";
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("image-coverage-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const scenario::CommandRun run = scenario::Bootsim("--images --blame --json --image-coverage " + dir.string());
  ASSERT_EQ(run.status, 0);
  std::map<std::string, uint64_t> instructions;
  const json report = json::parse(run.out)["boots"][0];  // the report document of one boot
  for (const json& row : report["blame"]["rows"])
    if (row.contains("guest_instructions"))
      instructions[row["agent"].get<std::string>()] = row["guest_instructions"].get<uint64_t>();
  std::ifstream in(dir / "image-coverage.json");
  const json coverage = json::parse(in, nullptr, false);
  ASSERT_TRUE(coverage.is_object());
  ASSERT_EQ(coverage["images"].size(), 3u);
  for (const json& image : coverage["images"]) {
    const std::string name = image["image"];
    SCOPED_TRACE(name);
    const std::string driver = name.substr(0, name.size() - 4);
    EXPECT_EQ(image["instructions"], instructions[driver]);
    EXPECT_GT(image["functions"].get<uint64_t>(), 50u);
    EXPECT_GT(image["functions_reached"].get<uint64_t>(), 10u);
    EXPECT_LT(image["functions_reached"], image["functions"]);  // a boot never reaches every error path
    uint64_t reached = 0, blocks = 0;
    bool entry = false;
    for (const json& f : image["by_function"]) {
      reached += f["blocks"].get<uint64_t>() > 0;
      blocks += f["blocks"].get<uint64_t>();
      if (f["function"] == "EntryPoint") entry = f["blocks"].get<uint64_t>() > 0;
    }
    EXPECT_TRUE(entry);
    EXPECT_EQ(reached, image["functions_reached"]);
    EXPECT_EQ(blocks, image["blocks"]);
    std::ifstream listing(dir / (name + ".txt"));
    const std::string text{std::istreambuf_iterator<char>(listing), {}};
    EXPECT_NE(text.find("EntryPoint\n"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("\nyes "), std::string::npos);
    EXPECT_NE(text.find("\nno  "), std::string::npos);
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(scenario::Bootsim("--image-coverage " + dir.string()).status, 2);  // the modules: scripts/coverage
}

}  // namespace
