/*
 * Opens libpq.so.5 at run time and fills a Libpq table with a pointer for each name
 * GRD_LIBPQ_FUNCTIONS lists, looked up with "PQ" before it. Pq loads once, on its first call;
 * after a failed load every call throws PostgresError with the reason.
 */
#include "history/libpq.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "history/postgres_history.h"

namespace grd {
namespace {

struct Loaded {
  std::optional<Libpq> library;
  std::string error;
};

Loaded Load() {
  void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return {std::nullopt, error != nullptr ? error : "libpq.so.5 not found"};
  }
  Libpq library;
#define GRD_LIBPQ_LOAD(name)                                                             \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, "PQ" #name)); \
  if (library.name == nullptr) return {std::nullopt, "libpq.so.5 has no PQ" #name};
  // The first missing symbol ends the load, and the error names it.
  GRD_LIBPQ_FUNCTIONS(GRD_LIBPQ_LOAD)
#undef GRD_LIBPQ_LOAD
  return {library, {}};  // kept loaded for the life of the process
}

}  // namespace

const Libpq& Pq() {
  static const Loaded loaded = Load();
  if (!loaded.library) {
    throw PostgresError("cannot load libpq (" + loaded.error +
                        "); install Debian's libpq5 to send the history to PostgreSQL");
  }
  return *loaded.library;
}

}  // namespace grd
