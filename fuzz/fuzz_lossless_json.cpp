// Arbitrary bytes as a settings file: reading must never crash; whatever reads must write, read
// back to the same tree, and write the same bytes a second time. The same bytes as an agent's
// settings file then go through install and uninstall of each layout: errors are fine, crashes
// not.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "corvane/install/antigravity_hook_installer.hpp"
#include "corvane/install/cursor_hook_installer.hpp"
#include "corvane/install/hook_installer.hpp"
#include "corvane/install/lossless_json.hpp"

using corvane::LosslessJSON;

namespace {

const std::string& scratchDirectory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return std::string(pattern);
  }();
  return dir;
}

template <typename Edit>
void tolerate(Edit edit) {
  try {
    edit();
  } catch (const std::exception&) {
    // Malformed files are refused; that is the expected answer.
  }
}

void editAsSettingsFile(std::string_view bytes) {
  const std::string path = scratchDirectory() + "/settings.json";
  const std::string hook = "/opt/corvane/bin/corvane-hook";
  const corvane::HookInstaller claude = corvane::HookInstaller::claude(hook, path);
  const corvane::CursorHookInstaller cursor(hook, path);
  const corvane::AntigravityHookInstaller antigravity(hook, path);
  const corvane::AgentHookInstaller* installers[] = {&claude, &cursor, &antigravity};
  for (const corvane::AgentHookInstaller* installer : installers) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    tolerate([&] { installer->install(); });
    (void)installer->isInstalled();
    tolerate([&] { installer->uninstall(); });
    (void)installer->problems();
    tolerate([&] { installer->fixProblems(); });
  }
  ::unlink((path + ".corvane-backup").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LosslessJSON::Document doc;
  try {
    doc = LosslessJSON::parse(bytes);
  } catch (const LosslessJSON::ParseError&) {
    return 0;
  }
  // Files that do not read are refused before anything is written; the ones that do are edited
  // (each edit writes and syncs, so this is the slow part of a run).
  editAsSettingsFile(bytes);
  const std::string unit = LosslessJSON::indentUnit(bytes);
  try {
    const std::string first = LosslessJSON::serialize(doc.root, doc.order, unit);
    const LosslessJSON::Document again = LosslessJSON::parse(first);
    if (!(again.root == doc.root)) std::abort();
    if (LosslessJSON::serialize(again.root, again.order, unit) != first) std::abort();
  } catch (const LosslessJSON::ParseError&) {
    std::abort();  // a tree that was read always writes and reads back
  }
  return 0;
}
