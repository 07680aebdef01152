#include "corvane/phone/phone_link.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "corvane/platform/files.hpp"
#include "corvane/platform/unique_fd.hpp"
#include "corvane/protocol/corvane_paths.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// A link is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxFile = 64 * 1024;

std::optional<std::string> readSmallFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string contents;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return contents;
    contents.append(buffer, static_cast<size_t>(n));
    if (contents.size() > kMaxFile) return std::nullopt;
  }
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; directories it makes get 0700 (they hold the token). 0 or the errno that stopped it.
int makeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (const std::string parent = parentOf(dir); parent != dir) {
    if (const int error = makeDirectories(parent); error != 0) return error;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

std::string PhoneLink::file() {
  std::string dir = CorvanePaths::supportDirectory();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir + "phone.json";
}

std::optional<PhoneLink> PhoneLink::load(const std::string& path) {
  const std::optional<std::string> contents = readSmallFile(path);
  if (!contents) return std::nullopt;
  const json object = json::parse(*contents, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto token = object.find("token");
  const auto bot = object.find("bot");
  if (token == object.end() || !token->is_string() || bot == object.end() || !bot->is_string()) return std::nullopt;
  PhoneLink link{token->get<std::string>(), bot->get<std::string>(), std::nullopt, std::nullopt};
  if (const auto chat = object.find("chat"); chat != object.end() && !chat->is_null()) {
    if (chat->is_number_integer() && !(chat->is_number_unsigned() && chat->get<uint64_t>() > INT64_MAX)) {
      link.chat = chat->get<int64_t>();
    } else {
      return std::nullopt;  // a chat that is no chat id: not a link this program wrote
    }
  }
  if (const auto name = object.find("name"); name != object.end() && !name->is_null()) {
    if (!name->is_string()) return std::nullopt;
    link.name = name->get<std::string>();
  }
  return link;
}

std::string PhoneLink::encoded() const {
  json object = {{"token", token}, {"bot", bot}};
  if (chat) object["chat"] = *chat;
  if (name) object["name"] = *name;
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

void PhoneLink::save(const std::string& path) const {
  const std::string dir = parentOf(path);
  if (const int error = makeDirectories(dir); error != 0) {
    throw PhoneLinkSaveError("Couldn't create the folder " + dir + ": " + errnoText(error));
  }
  if (const Status written = writeFileAtomically(path, encoded(), 0600); !written) {
    throw PhoneLinkSaveError("Couldn't save " + path + ": " + errnoText(written.error().code));
  }
}

void PhoneLink::remove(const std::string& path) {
  ::unlink(path.c_str());
}

}  // namespace corvane
