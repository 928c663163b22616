// The readers of database_roles.json and object_permissions.json on an
// arbitrary file in a scratch data root: no crash, every lookup on a readable
// file works, and an accepted file written back reads back the same.
#include "fuzz_check.h"
#include "server/security/roles_permissions.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& root = fuzz::scratch_dir();
  std::string_view text = fuzz::as_text(data, size);
  fuzz::write_file(root / "database_roles.json", text);
  fuzz::write_file(root / "object_permissions.json", text);

  auto roles = server::load_database_roles(root);
  auto role_rows = server::database_role_rows(root);
  auto role = server::database_role(root, "master", "someone");
  FUZZ_CHECK(roles.ok() == role_rows.ok() && roles.ok() == role.ok(), "role readers disagree");
  if (roles.ok()) {
    fuzz::write_file(root / "database_roles.json", server::encode_database_roles(roles.value()));
    auto again = server::load_database_roles(root);
    FUZZ_CHECK(again.ok() && again.value() == roles.value(), "roles changed in a round trip");
  }

  auto perms = server::load_object_permissions(root);
  auto perm_rows = server::object_permission_rows(root);
  FUZZ_CHECK(perms.ok() == perm_rows.ok(), "permission readers disagree");
  if (perms.ok()) {
    fuzz::write_file(root / "object_permissions.json",
                     server::encode_object_permissions(perms.value()));
    auto again = server::load_object_permissions(root);
    FUZZ_CHECK(again.ok() && again.value() == perms.value(), "permissions changed in a round trip");
  }
  return 0;
}
