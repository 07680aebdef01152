#include "corvane/install/statusline_original.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "corvane/install/file_bytes.hpp"
#include "corvane/platform/files.hpp"

namespace corvane {
namespace {

// Whitespace and line breaks, Unicode's White_Space set.
bool isBlank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == ' ' || (b >= '\t' && b <= '\r')) {
      ++i;
      continue;
    }
    // The multi-byte ones: U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F,
    // U+3000.
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) {
      i += 2;
      continue;
    }
    if (rest.starts_with("\xE1\x9A\x80") || rest.starts_with("\xE3\x80\x80") || rest.starts_with("\xE2\x81\x9F")) {
      i += 3;
      continue;
    }
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80') {
      const auto b2 = static_cast<unsigned char>(rest[2]);
      if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) {
        i += 3;
        continue;
      }
    }
    return false;
  }
  return true;
}

}  // namespace

std::string StatuslineOriginal::originalURL(const std::string& supportDirectory) {
  std::string path = supportDirectory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(fileName);
  return path;
}

bool StatuslineOriginal::isCorvaneCommand(std::string_view text) {
  const bool names =
      text.find("corvane-hook") != std::string_view::npos || text.find("pelto-hook") != std::string_view::npos;
  return names && text.ends_with(" claude statusline");
}

void StatuslineOriginal::save(const std::string& supportDirectory, const std::optional<LosslessJSON::Value>& value) {
  if (int error = makeDirectories(supportDirectory, 0700); error != 0) {
    throwFileError(error, supportDirectory);
  }
  LosslessJSON::Object root;
  root.emplace("version", LosslessJSON::Value(1));
  root.emplace("statusLine", value ? *value : LosslessJSON::Value(LosslessJSON::Null{}));
  // Only the root's order is recorded: nested members come out ascending.
  const LosslessJSON::Order order{{"p:", {"version", "statusLine"}}};
  std::string text;
  LosslessJSON::write(LosslessJSON::Value(std::move(root)), "", "", "  ", order, text);
  const std::string path = originalURL(supportDirectory);
  if (const Status written = writeFileAtomically(path, text, 0600); !written) throwFileError(written.error().code, path);
}

StatuslineOriginal::Saved StatuslineOriginal::load(const std::string& supportDirectory) {
  Saved saved;
  const FileBytes file = readFileBytes(originalURL(supportDirectory));
  if (file.error != 0) return saved;
  LosslessJSON::Document document;
  try {
    document = LosslessJSON::parse(file.bytes);
  } catch (const LosslessJSON::ParseError&) {
    return saved;
  }
  const auto* root = document.root.getIf<LosslessJSON::Object>();
  if (root == nullptr) return saved;
  auto it = root->find("statusLine");
  if (it == root->end() || it->second.isNull()) {
    saved.kind = Saved::Kind::absent;
    return saved;
  }
  saved.kind = Saved::Kind::value;
  saved.value = it->second;
  return saved;
}

std::optional<std::string> StatuslineOriginal::savedCommand(const std::string& supportDirectory) {
  const FileBytes file = readFileBytes(originalURL(supportDirectory));
  if (file.error != 0) return std::nullopt;
  const nlohmann::json root = nlohmann::json::parse(file.bytes, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  auto line = root.find("statusLine");
  if (line == root.end() || !line->is_object()) return std::nullopt;
  auto type = line->find("type");
  if (type != line->end() && type->is_string() && type->get_ref<const std::string&>() != "command") {
    return std::nullopt;
  }
  auto command = line->find("command");
  if (command == line->end() || !command->is_string()) return std::nullopt;
  const std::string& text = command->get_ref<const std::string&>();
  if (isBlank(text) || isCorvaneCommand(text)) return std::nullopt;
  return text;
}

}  // namespace corvane
