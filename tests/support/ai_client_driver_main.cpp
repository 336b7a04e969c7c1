// ai-client-driver BASE_URL: sends the client's four kinds of request (plain chat, JSON mode,
// an image part, an embedding) to BASE_URL, for the node suite that checks what reaches the
// service. Prints one line per request ("ok" or the error text); exits 1 when any failed.
#include <cstdio>
#include <string>
#include <vector>

#include "ai/ai_client.h"
#include "ai/http_client.h"

namespace {

using quelvora::ai::ChatMessage;
using quelvora::ai::ContentPart;

// A 1x1 PNG.
constexpr const char* kTinyPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAE"
    "hQGAhKmMIQAAAABJRU5ErkJggg==";

bool report(const char* what, bool ok, const std::string& error) {
  std::printf("%s: %s\n", what, ok ? "ok" : error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ai-client-driver BASE_URL\n");
    return 2;
  }
  auto client = quelvora::ai::HttpClient::create(30, argv[1]);
  if (!client) return report("client", false, client.error().message) ? 0 : 1;
  const std::string key = "sk-driver-0123456789";
  const std::string model = quelvora::ai::kChatModel;
  bool all = true;

  std::vector<ChatMessage> text = {
      {"system", std::string("You describe files.")},
      {"user", std::string("Describe \"notes.txt\": caf\xC3\xA9 \xE2\x82\xAC 5")}};
  auto r1 = quelvora::ai::chat_completion(**client, key, model, text, false, std::nullopt);
  all &= report("text", r1.has_value(), r1 ? "" : r1.error().message);

  std::vector<ChatMessage> json_mode = {{"system", std::string("Answer with one JSON object.")},
                                        {"user", std::string("User request: find invoices")}};
  auto r2 = quelvora::ai::chat_completion(**client, key, model, json_mode, true, std::nullopt);
  all &= report("json", r2.has_value(), r2 ? "" : r2.error().message);

  ContentPart text_part;
  text_part.text = "Describe this image.";
  ContentPart image_part;
  image_part.kind = ContentPart::Kind::kImageUrl;
  image_part.url = kTinyPng;
  std::vector<ChatMessage> image = {{"user", std::vector<ContentPart>{text_part, image_part}}};
  auto r3 = quelvora::ai::chat_completion(**client, key, model, image, false, std::nullopt);
  all &= report("image", r3.has_value(), r3 ? "" : r3.error().message);

  auto r4 = quelvora::ai::create_embedding(**client, key, "Invoice 2024-03 total 120.00 EUR");
  all &= report("embedding", r4.has_value(), r4 ? "" : r4.error().message);
  return all ? 0 : 1;
}
