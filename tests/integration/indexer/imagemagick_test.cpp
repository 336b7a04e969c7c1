// The installed ImageMagick under the application's policy: what the indexer does not use is
// refused whatever the system's own policy allows, and what it uses still works.
#include "indexer/imagemagick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {
namespace fs = std::filesystem;

class ImageMagickPolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (installed_imagemagick().convert.empty() && installed_imagemagick().magick.empty()) {
      GTEST_SKIP() << "ImageMagick is not installed";
    }
    std::ofstream(dir_ / "secret.txt") << "db_password=HUNTER2\n";
  }

  // Runs convert under the policy with `input`, writing a PNG; whether the PNG was written.
  bool converts(const std::string& input, std::string* err = nullptr) {
    const fs::path out = dir_ / "out.png";
    fs::remove(out);
    auto cmd = imagemagick_command(installed_imagemagick(), "convert", {input, out.native()});
    EXPECT_TRUE(cmd);
    if (!cmd) return false;
    auto run = platform::run_with_timeout(*cmd, 60);
    if (err != nullptr && run) *err = run->stderr_text;
    return run && run->exit_code == 0 && fs::exists(out);
  }

  test_support::TempDir tmp_{"qv-magick"};
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ImageMagickPolicyTest, CodersTheIndexerDoesNotUseAreRefused) {
  const std::string secret = (dir_ / "secret.txt").native();
  std::ofstream(dir_ / "draw.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                      "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
  std::ofstream(dir_ / "draw.mvg")
      << "viewbox 0 0 10 10\nimage over 0,0 10,10 'text:" << secret << "'\n";
  std::ofstream(dir_ / "list") << (dir_ / "draw.svg").native() << "\n";
  const std::string cases[] = {
      "text:" + secret,
      "txt:" + secret,
      "svg:" + (dir_ / "draw.svg").native(),
      (dir_ / "draw.svg").native(),  // found by its bytes
      "msvg:" + (dir_ / "draw.svg").native(),
      "mvg:" + (dir_ / "draw.mvg").native(),
      "msl:" + (dir_ / "draw.svg").native(),
      "@" + (dir_ / "list").native(),
      "http://127.0.0.1:9/x.png",
      "label:words",
      "xc:white",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    std::string err;
    EXPECT_FALSE(converts(input, &err)) << err;
  }
}

// ImageMagick reads a policy in the user's configuration folders after ours, and there the last
// word wins: one that allows everything must change nothing, wherever the user keeps it.
TEST_F(ImageMagickPolicyTest, AUserPolicyAllowingEverythingStaysWithoutEffect) {
  constexpr const char* kAllowAll = R"(<policymap>
  <policy domain="coder" rights="read|write" pattern="*" />
  <policy domain="module" rights="read|write" pattern="*" />
  <policy domain="delegate" rights="execute" pattern="*" />
  <policy domain="path" rights="read|write" pattern="*" />
</policymap>
)";
  std::ofstream(dir_ / "draw.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                      "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
  std::ofstream(dir_ / "draw.mvg") << "viewbox 0 0 10 10\nfill black rectangle 0,0 10,10\n";
  const fs::path home = dir_ / "home", config = dir_ / "config";
  test_support::ScopedEnv set_home("HOME", home.native());
  test_support::ScopedEnv set_config("XDG_CONFIG_HOME", config.native());
  const fs::path places[] = {home / ".config" / "ImageMagick", home / ".magick",
                             config / "ImageMagick"};
  const std::string inputs[] = {"svg:" + (dir_ / "draw.svg").native(),
                                "mvg:" + (dir_ / "draw.mvg").native(), "xc:white"};
  for (const fs::path& place : places) {
    fs::create_directories(place);
    std::ofstream(place / "policy.xml") << kAllowAll;
    for (const std::string& input : inputs) {
      SCOPED_TRACE(place.native() + " " + input);
      std::string err;
      EXPECT_FALSE(converts(input, &err)) << err;
    }
    fs::remove_all(place);
  }
}

// Something that removes the policy file meanwhile (a cleaner of temporary folders) must not
// leave ImageMagick under the system's policy alone.
TEST_F(ImageMagickPolicyTest, APolicyRemovedMeanwhileIsWrittenAgainBeforeTheNextRun) {
  ASSERT_TRUE(imagemagick_command(installed_imagemagick(), "identify", {}));
  auto tmp = platform::process_temp_dir();
  ASSERT_TRUE(tmp);
  const fs::path file = *tmp / kPolicyFolderName / "policy.xml";
  std::ofstream(dir_ / "draw.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                      "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
  for (const char* damage : {"removed", "cut short"}) {
    SCOPED_TRACE(damage);
    if (std::string_view(damage) == "removed") {
      fs::remove(file);
    } else {
      std::ofstream(file, std::ios::trunc) << "<policymap>";
    }
    EXPECT_FALSE(converts("svg:" + (dir_ / "draw.svg").native()));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), imagemagick_policy_xml());
  }
}

TEST_F(ImageMagickPolicyTest, PicturesTheIndexerAsksAboutStillWork) {
  // Made outside the policy, as any picture would be.
  auto made = platform::run_with_timeout(
      {"/usr/bin/convert", {"-size", "40x20", "xc:white", (dir_ / "in.png").native()}, {}}, 60);
  ASSERT_TRUE(made && made->exit_code == 0);
  EXPECT_TRUE(converts("png:" + (dir_ / "in.png").native()));
  auto cmd =
      imagemagick_command(installed_imagemagick(), "identify",
                          {"-ping", "-format", "%w %h", "png:" + (dir_ / "in.png").native()});
  ASSERT_TRUE(cmd);
  auto run = platform::run_with_timeout(*cmd, 60);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_text, "40 20") << run->stderr_text;
}

}  // namespace
}  // namespace quelvora::indexer
