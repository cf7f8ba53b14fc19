#include <cstdio>

#include "ctxgen.h"

namespace ctxgen {

int run_acl(const Args& /*args*/) {
  std::fprintf(stderr, "ctxgen acl: not built yet\n");
  return 1;
}

}  // namespace ctxgen
