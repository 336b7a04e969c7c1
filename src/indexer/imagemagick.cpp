#include "indexer/imagemagick.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/temp_dir.h"

namespace quelvora::indexer {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProbeLimitSeconds = 10;

// Everything is forbidden first; then the coders the indexer reads (the PDF fallback, the
// picture kinds whose size or date it asks for, and what Ghostscript hands back) and PNG for the
// page images it writes. No SVG, MVG, MSL, TEXT, URL or HTTP coder, no "@file" arguments, no
// filter module and no delegate but gs.
constexpr const char* kPolicyXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policymap [
  <!ELEMENT policymap (policy)*>
  <!ATTLIST policymap xmlns CDATA #FIXED ''>
  <!ELEMENT policy EMPTY>
  <!ATTLIST policy xmlns CDATA #FIXED '' domain NMTOKEN #REQUIRED
    name NMTOKEN #IMPLIED pattern CDATA #IMPLIED rights NMTOKEN #IMPLIED
    stealth NMTOKEN #IMPLIED value CDATA #IMPLIED>
]>
<policymap>
  <policy domain="delegate" rights="none" pattern="*" />
  <policy domain="delegate" rights="execute" pattern="gs" />
  <policy domain="coder" rights="none" pattern="*" />
  <policy domain="coder" rights="read" pattern="{PDF,JPEG,GIF,TIFF,BMP,WEBP,PNM,PBM,PGM,PPM,PAM,JP2,J2K}" />
  <policy domain="coder" rights="read|write" pattern="PNG" />
  <policy domain="filter" rights="none" pattern="*" />
  <policy domain="module" rights="none" pattern="{MSL,MVG,SVG,TXT,URL}" />
  <policy domain="path" rights="none" pattern="@*" />
</policymap>
)";

std::string find_in_fixed_dirs(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string candidate = std::string(dir) + program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// The policy folder. The file is looked at before every run and written again when it is gone
// or not whole: ImageMagick without it applies the system's policy alone (which lets SVG and
// text coders read other files). The private folder itself is never made again here.
Result<std::string> policy_folder() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto tmp = platform::process_temp_dir();
  if (!tmp) return tmp.error();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*tmp, ec))) {
    return make_error("the private temporary folder " + tmp->native() + " is gone");
  }
  const fs::path dir = *tmp / kPolicyFolderName;
  const fs::path file = dir / "policy.xml";
  const std::string_view policy = kPolicyXml;
  if (fs::is_regular_file(fs::symlink_status(file, ec)) &&
      fs::file_size(file, ec) == policy.size() && !ec) {
    return dir.native();
  }
  fs::create_directories(dir, ec);
  if (ec) return make_error(ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << policy;
  if (!out.flush()) return make_error("cannot write " + file.native());
  return dir.native();
}

}  // namespace

const ImageMagickPrograms& installed_imagemagick() {
  static const ImageMagickPrograms programs = [] {
    ImageMagickPrograms p;
    p.magick = find_in_fixed_dirs("magick");
    p.convert = find_in_fixed_dirs("convert");
    p.identify = find_in_fixed_dirs("identify");
    return p;
  }();
  return programs;
}

std::string imagemagick_policy_xml() { return kPolicyXml; }

Result<platform::Command> imagemagick_command(const ImageMagickPrograms& programs,
                                              std::string_view tool,
                                              std::vector<std::string> args) {
  auto folder = policy_folder();
  if (!folder) return folder.error();
  platform::Command cmd;
  if (!programs.magick.empty()) {
    cmd.program = programs.magick;
    cmd.args.emplace_back(tool);
  } else {
    cmd.program = tool == "identify" ? programs.identify : programs.convert;
  }
  cmd.args.insert(cmd.args.end(), std::make_move_iterator(args.begin()),
                  std::make_move_iterator(args.end()));
  auto tmp = platform::process_temp_dir();
  cmd.env = {{"MAGICK_CONFIGURE_PATH", *folder}};
  if (tmp) cmd.env.emplace_back("MAGICK_TEMPORARY_PATH", tmp->native());
  return cmd;
}

bool imagemagick_reads_pdf(const ImageMagickPrograms& programs) {
  static std::mutex mutex;
  static std::map<std::string, bool> answers;
  const std::string key = programs.magick + '\n' + programs.identify;
  // Held across the probe, so it runs once however many threads ask.
  std::lock_guard lock(mutex);
  if (auto it = answers.find(key); it != answers.end()) return it->second;
  bool allowed = true;
  if (auto folder = policy_folder()) {
    const fs::path probe = fs::path(*folder) / "probe.pdf";
    std::ofstream(probe, std::ios::binary | std::ios::trunc) << "%PDF-1.4\n%%EOF\n";
    auto cmd = imagemagick_command(programs, "identify", {"-ping", "pdf:" + probe.native()});
    if (cmd) {
      auto run = platform::run_with_timeout(*cmd, kProbeLimitSeconds);
      allowed = !run || run->stderr_text.find("security policy") == std::string::npos;
    }
    std::error_code ec;
    fs::remove(probe, ec);
  }
  answers.emplace(key, allowed);
  return allowed;
}

bool begins_as_pdf(std::string_view head) { return head.substr(0, 5) == "%PDF-"; }

std::string picture_coder(std::string_view h) {
  const auto starts = [&](std::string_view sig) { return h.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG")) return "png";
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  if (starts("GIF8")) return "gif";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  if (starts("BM")) return "bmp";
  if (starts("RIFF") && h.size() >= 12 && h.substr(8, 4) == "WEBP") return "webp";
  if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return "pnm";
  if (starts(std::string_view("\0\0\0\x0CjP  ", 8)) || starts("\xFF\x4F\xFF\x51")) return "jp2";
  return {};
}

}  // namespace quelvora::indexer
