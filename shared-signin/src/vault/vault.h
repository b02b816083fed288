// The shared record's place in the desktop keyring (the freedesktop Secret
// Service on the session bus): one item whose attributes "service" and
// "username" hold the two coordinates.
//
// Items are found by these two attributes whatever else they carry, so an item
// written by another keyring client with the same coordinates is the same
// item. Operations are serialised inside the process; between processes the
// device lock orders the writers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"
#include "shared-signin/src/record/record.h"

namespace varlo::signin {

struct VaultConfig {
  std::string service;  // the caller's, e.g. "example.varlo.desktop.signin"
  std::string user;     // "shared"
};

// The shared record's coordinates under the keyring service `service`.
VaultConfig vault_config(std::string service);

// A handle on the keyring entry for one pair of coordinates: the connection to
// the Secret Service, not yet any secret.
class VaultEntry {
 public:
  VaultEntry(VaultEntry&&) noexcept;
  VaultEntry& operator=(VaultEntry&&) noexcept;
  ~VaultEntry();

  const VaultConfig& config() const { return config_; }

 private:
  struct Service;
  VaultEntry(VaultConfig config, std::unique_ptr<Service> service);
  friend Result<VaultEntry> open_vault_entry(const VaultConfig&);
  friend struct VaultAccess;

  VaultConfig config_;
  std::unique_ptr<Service> service_;
};

// Connects to the Secret Service. The error is the keyring client's text.
Result<VaultEntry> open_vault_entry(const VaultConfig& config);

// The item's secret text, or nothing when there is no item. A locked keyring
// that stays locked, an unreachable service or a secret that is not UTF-8 is
// an error.
Result<std::optional<std::string>> vault_read(const VaultConfig& config);

// Sets the item's secret text, replacing whatever item holds these coordinates.
Status<> vault_write(const VaultConfig& config, std::string_view text);

// Deletes the item; success when there is none. An item that cannot be removed
// (in a locked keyring) is an error.
Status<> vault_delete(const VaultConfig& config);

// The outcomes of reading the record: the keyring could not be used, it holds
// no valid record, or the record.
struct VaultError {
  std::string text;
};
struct NoRecord {};
using ReadOutcome = std::variant<VaultError, NoRecord, SharedRecord>;

ReadOutcome read_shared_record(const VaultConfig& config);

}  // namespace varlo::signin
