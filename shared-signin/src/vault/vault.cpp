#include "shared-signin/src/vault/vault.h"

#include <libsecret/secret.h>

#include <mutex>

#include "platform/text/text.h"

namespace varlo::signin {

namespace {

// Items match on these two attributes only, whoever wrote them: the flag keeps
// the schema's own name out of lookups and clears.
const SecretSchema* vault_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "io.varlo.desktop.signin";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// libsecret fails when two threads work on the same item at once.
std::mutex& vault_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace

struct VaultEntry::Service {
  SecretService* service = nullptr;
  explicit Service(SecretService* s) : service(s) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    if (service != nullptr) g_object_unref(service);
  }
};

// The operations on an open entry.
struct VaultAccess {
  const VaultEntry& entry;

  SecretService* service() const { return entry.service_->service; }

  GHashTable* attributes() const {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"),
                        const_cast<char*>(entry.config_.service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("username"),
                        const_cast<char*>(entry.config_.user.c_str()));
    return attrs;
  }

  Result<std::optional<std::string>> read() const {
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    // With UNLOCK a locked item is offered to the keyring's unlock prompt; when it
    // stays locked it comes back locked, which must not pass for a missing item.
    g_autolist(SecretItem) items = secret_service_search_sync(
        service(), vault_schema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error != nullptr) return err(error_text(error, "the keyring could not be searched"));
    if (items == nullptr) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return err("the keyring is locked");
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (value == nullptr) return err("the keyring gave no secret for the item");
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!text::is_utf8(text)) return err("the keyring item's secret is not UTF-8 text");
    return std::optional<std::string>(std::move(text));
  }

  // True when an item with these coordinates is still there (a locked one
  // included).
  Result<bool> any_left() const {
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    g_autolist(SecretItem) items = secret_service_search_sync(service(), vault_schema(), attrs,
                                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) return err(error_text(error, "the keyring could not be searched"));
    return items != nullptr;
  }

  Status<> clear() const {
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    secret_service_clear_sync(service(), vault_schema(), attrs, nullptr, &error);
    if (error != nullptr) return err(error_text(error, "the keyring item could not be deleted"));
    return ok_unit;
  }

  Status<> remove() const {
    if (auto cleared = clear(); !cleared) return cleared;
    // A clear passes over items of a locked collection without an error.
    auto left = any_left();
    if (!left) return err(left.error());
    if (*left) return err("the keyring item could not be deleted: the keyring is locked");
    return ok_unit;
  }

  // True for an item as this library stores it: the two coordinates and the
  // schema's name, nothing else.
  bool is_own_item(SecretItem* item) const {
    g_autoptr(GHashTable) found = secret_item_get_attributes(item);
    if (found == nullptr || g_hash_table_size(found) != 3) return false;
    auto has = [&found](const char* key, const std::string& value) {
      const auto* v = static_cast<const char*>(g_hash_table_lookup(found, key));
      return v != nullptr && value == v;
    };
    return has("service", entry.config_.service) && has("username", entry.config_.user) &&
           has("xdg:schema", vault_schema()->name);
  }

  // Deletes the items with these coordinates that are not this library's own,
  // such as one stored by another keyring client with more attributes.
  Status<> remove_others() const {
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    g_autolist(SecretItem) items = secret_service_search_sync(service(), vault_schema(), attrs,
                                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) return err(error_text(error, "the keyring could not be searched"));
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (is_own_item(item)) continue;
      if (!secret_item_delete_sync(item, nullptr, &error)) {
        return err(error_text(error, "another keyring item could not be deleted"));
      }
    }
    return ok_unit;
  }

  Status<> write(std::string_view text) const {
    // Storing replaces this library's own item in place, so that a reader in
    // another process sees the old text or the new one and never none. Only an
    // item whose attributes match exactly is replaced: one of another client
    // with more attributes would stay beside the new one and keep answering
    // lookups, so such items go afterwards.
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretValue) value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    std::string label = "Shared sign-in (" + entry.config_.service + ")";
    secret_service_store_sync(service(), vault_schema(), attrs, SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value, nullptr, &error);
    if (error != nullptr) return err(error_text(error, "the keyring item could not be stored"));
    return remove_others();
  }
};

VaultEntry::VaultEntry(VaultConfig config, std::unique_ptr<Service> service)
    : config_(std::move(config)), service_(std::move(service)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

VaultConfig vault_config(std::string service) { return {std::move(service), "shared"}; }

Result<VaultEntry> open_vault_entry(const VaultConfig& config) {
  g_autoptr(GError) error = nullptr;
  // A connection of its own each time, not the process-wide one: that one keeps
  // the bus name of the keyring daemon it first met, and in a process without a
  // main loop it never learns that a restarted daemon has another.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return err(error_text(error, "the keyring service is not available"));
  return VaultEntry(config, std::make_unique<VaultEntry::Service>(service));
}

Result<std::optional<std::string>> vault_read(const VaultConfig& config) {
  std::lock_guard lock(vault_mutex());
  auto entry = open_vault_entry(config);
  if (!entry) return err(entry.error());
  return VaultAccess{*entry}.read();
}

Status<> vault_write(const VaultConfig& config, std::string_view text) {
  std::lock_guard lock(vault_mutex());
  auto entry = open_vault_entry(config);
  if (!entry) return err(entry.error());
  return VaultAccess{*entry}.write(text);
}

Status<> vault_delete(const VaultConfig& config) {
  std::lock_guard lock(vault_mutex());
  auto entry = open_vault_entry(config);
  if (!entry) return err(entry.error());
  return VaultAccess{*entry}.remove();
}

ReadOutcome read_shared_record(const VaultConfig& config) {
  auto text = vault_read(config);
  if (!text) return VaultError{text.error()};
  if (!*text) return NoRecord{};
  if (auto record = parse_shared_record(**text)) return *std::move(record);
  return NoRecord{};
}

}  // namespace varlo::signin
