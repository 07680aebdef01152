// PhoneLink: which bot and which Telegram chat the user linked, kept in "phone.json" in the
// support directory.
//
//   PhoneLink link{token, "corvane_bot", chat, "Ada"};
//   link.save(PhoneLink::file());                 // 0600, replaced in one step
//   if (std::optional<PhoneLink> saved = PhoneLink::load(PhoneLink::file())) ...
//   PhoneLink::remove(PhoneLink::file());         // unlink
//
// The file holds the bot token: it is created 0600 inside a 0700 directory and never printed.
// A plain value; `load` reads the file afresh each time.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane {

// Saving the link failed; what() names the file and the system's reason.
class PhoneLinkSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PhoneLink {
  std::string token;                // the bot token
  std::string bot;                  // the bot's user name
  std::optional<int64_t> chat;      // the linked chat, absent until one is linked
  std::optional<std::string> name;  // the linked user's first name, for display

  // The support directory joined with "phone.json".
  static std::string file();

  // Absent when the file is missing or unreadable, is not JSON, or lacks a string "token" or
  // "bot"; a missing or null "chat" or "name" is absent, unknown keys are ignored. Never throws.
  static std::optional<PhoneLink> load(const std::string& path);

  // The compact JSON object of the file ("chat" and "name" only when present).
  std::string encoded() const;

  // Creates the missing directories (0700), then replaces `path` atomically with a 0600 file. On
  // failure throws PhoneLinkSaveError and leaves any previous file as it was.
  void save(const std::string& path) const;

  // Deletes the file; a missing file or any other error is ignored.
  static void remove(const std::string& path);

  bool operator==(const PhoneLink&) const = default;
};

}  // namespace corvane
