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

  Status<> write(std::string_view text) const {
    // Storing only replaces an item whose attributes match exactly; an item of
    // another client with more attributes would stay beside the new one and keep
    // answering lookups. Clearing first leaves one item.
    if (auto cleared = clear(); !cleared) return cleared;
    g_autoptr(GHashTable) attrs = attributes();
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretValue) value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    std::string label = "Shared sign-in (" + entry.config_.service + ")";
    secret_service_store_sync(service(), vault_schema(), attrs, SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value, nullptr, &error);
    if (error != nullptr) return err(error_text(error, "the keyring item could not be stored"));
    return ok_unit;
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
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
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
